/*
 * Finds skins on disk, reads their text styles, and hands out shared fonts and images. The list
 * scans its folder into skins, and each skin parses its style file as it is constructed, so the
 * list's folder must be set before the scan. Images load on first request and stay cached per
 * skin, with failed loads kept as entries without pixels; fonts go through one small cache shared
 * by the styles. Drawing code selects a style into a device context, which saves the old settings
 * first, and puts them back with Restore.
 */
#include "panels/skin.h"

#include "common/app_services.h"
#include "platform/framework/disk_file.h"
#include "platform/framework/text.h"
#include "platform/framework/user_services.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string_view>
#include <system_error>

namespace kv {

namespace {

// No style file comes near this; a larger one is not read at all.
constexpr std::streamsize max_style_file = 1 << 20;

// Alignment bits are left out, so a centred and a left-aligned style of the same face share one
// cached font.
constexpr int32_t face_flags = skin_font_underline | skin_font_bold | skin_font_light | skin_font_italic;

bool is_blank(char c) noexcept {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

// The result points into the caller's characters, so it must not outlive them.
std::string_view trim(std::string_view s) noexcept {
    while (!s.empty() && is_blank(s.front())) s.remove_prefix(1);
    while (!s.empty() && is_blank(s.back())) s.remove_suffix(1);
    return s;
}

// False means the file could not be read, which sends the skin's constructor on to the default
// skin's file. An oversized file returns true with empty text, so that skin gets no styles instead
// of the default ones.
bool read_small_file(const std::string& path, std::string& out) {
    // Through the disk file, which refuses at once what is not a regular file (a named pipe would
    // hold the skin's reader for ever).
    try {
        platform::DiskFile in(path, platform::DiskFile::Mode::read);
        if (in.GetLength() > static_cast<uint64_t>(max_style_file)) {
            out.clear();
            return true; // opened, but not a style file: no styles
        }
        out.assign(static_cast<size_t>(in.GetLength()), '\0');
        // Shrinks the buffer to the bytes really read, so a short read leaves no trailing zeros in
        // the text.
        out.resize(in.Read(out.data(), out.size()));
        return true;
    } catch (const platform::FileException&) {
        return false;
    }
}

// Reads an optional sign and the digits after it and ignores the rest: "14px" gives 14, and text
// without leading digits gives 0.
int32_t leading_decimal(std::string_view s) {
    size_t i = 0;
    bool negative = false;
    if (i < s.size() && (s[i] == '-' || s[i] == '+')) negative = s[i++] == '-';
    int64_t v = 0;
    // Capping at INT32_MAX + 1 after each digit keeps the 64-bit value from overflowing on long
    // input, yet still lets "-2147483648" reach INT32_MIN exactly; the positive case is cut to
    // INT32_MAX at the end.
    for (; i < s.size() && std::isdigit(static_cast<unsigned char>(s[i])) != 0; ++i)
        v = std::min<int64_t>(v * 10 + (s[i] - '0'), int64_t{INT32_MAX} + 1);
    if (negative) v = -v;
    return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
}

// "#" and hex digits, or a decimal number; used as it stands (red in the lowest byte).
int32_t colour_value(std::string_view s) {
    if (!s.empty() && s[0] == '#') {
        // Digits are not reordered: "#0000FF" becomes 255, which is red here. Longer values stop
        // at 0xFFFFFFFF, which turns into -1 below, the same value as no background.
        uint64_t v = 0;
        for (size_t i = 1; i < s.size() && std::isxdigit(static_cast<unsigned char>(s[i])) != 0; ++i) {
            const char c = static_cast<char>(std::tolower(static_cast<unsigned char>(s[i])));
            v = std::min<uint64_t>(v * 16 + static_cast<uint64_t>(c <= '9' ? c - '0' : c - 'a' + 10),
                                   0xFFFFFFFFu);
        }
        return static_cast<int32_t>(static_cast<uint32_t>(v));
    }
    return leading_decimal(s);
}

// An empty value gives '\0', which matches none of the letters the parser tests for.
char first_lower(const std::string& s) {
    return s.empty() ? '\0' : static_cast<char>(std::tolower(static_cast<unsigned char>(s[0])));
}

std::string strip_extension(const std::string& name) {
    const size_t dot = name.find_last_of('.');
    const size_t slash = name.find_last_of("/\\");
    // A dot before the last slash belongs to a folder, so "v1.2/knob" is returned whole while
    // "knob.old.png" becomes "knob.old".
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return name;
    return name.substr(0, dot);
}

bool has_extension(const std::string& path) {
    return strip_extension(path).size() != path.size();
}

// The face a family names: the generic families map to the faces stored documents expect.
std::string face_for(const std::string& family) {
    std::string face = family;
    if (family == "serif")
        face = "Times New Roman";
    else if (family == "sans-serif")
        face = "Arial";
    else if (family == "cursive")
        face = "Zapf-Chancery";
    else if (family == "fantasy")
        face = "Western";
    else if (family == "monospace")
        face = "Courier New";
    // Font requests hold 31 characters; never cut inside a character.
    if (face.size() > 31) {
        // Steps back while the byte at the cut continues a UTF-8 character. If a three-byte
        // character fills bytes 30 to 32, the cut moves from 31 to 30 and the whole character is
        // dropped.
        size_t cut = 31;
        while (cut > 0 && (static_cast<unsigned char>(face[cut]) & 0xC0) == 0x80) --cut;
        face.resize(cut);
    }
    return face;
}

} // namespace

// --- Styles -------------------------------------------------------------------------------------

const SkinFontInfo& fallback_skin_font() {
    // Lives until the program ends, so look-ups can return its address as they do that of a skin's
    // own style.
    static const SkinFontInfo style;
    return style;
}

std::shared_ptr<const platform::Font> SkinFontInfo::GetFont() const {
    return skin_fonts().GetFont(*this).font;
}

platform::Size SkinFontInfo::GetCharSize() const {
    // The reference is into the cache and is used at once, before another GetFont could drop the
    // entry.
    const FontCache& f = skin_fonts().GetFont(*this);
    return {f.average_width, f.average_height};
}

// Returns a reference that a later miss can invalidate by dropping the entry. To keep a font, copy
// its shared pointer.
const FontCache& skin_font_cache::GetFont(const SkinFontInfo& style) {
    const int32_t flags = style.flags & face_flags;
    for (const FontCache& f : fonts_)
        if (f.family == style.family && f.size == style.size && f.flags == flags) return f;
    // New entries go to the front, so the back is the oldest made. With 11 fonts held, a twelfth
    // pushes that one out first.
    if (fonts_.size() >= max_fonts) fonts_.pop_back();

    FontCache entry;
    // Stores the family as requested, not the mapped face, because the search above compares
    // requests: "serif" must find its entry again although it draws with Times New Roman.
    entry.family = style.family;
    entry.size = style.size;
    entry.flags = flags;
    platform::FontSpec spec;
    spec.face = face_for(style.family);
    // By the Windows font convention a negative height asks for the character height without
    // internal leading.
    spec.height = -style.size;
    spec.weight = platform::fw_normal;
    if ((flags & skin_font_bold) != 0) spec.weight = platform::fw_bold;
    // Tested after bold, so light wins when a style carries both bits.
    if ((flags & skin_font_light) != 0) spec.weight = 300;
    spec.italic = (flags & skin_font_italic) != 0;
    spec.underline = (flags & skin_font_underline) != 0;
    entry.font = platform::Font::get(spec);
    // The average cell is the mean of a digit and a wide capital: an "8" 7 pixels wide and an "M"
    // 11 wide give 9.
    const platform::Size eight = entry.font->text_extent("8");
    const platform::Size em = entry.font->text_extent("M");
    entry.average_width = (eight.cx + em.cx) / 2;
    entry.average_height = (eight.cy + em.cy) / 2;
    fonts_.push_front(std::move(entry));
    return fonts_.front();
}

skin_font_cache& skin_fonts() {
    static skin_font_cache cache;
    return cache;
}

const std::vector<std::string>& installed_skin_families() {
    // Initialised on the first call only, so fonts installed while the program runs do not appear.
    static const std::vector<std::string> families = platform::installed_font_families();
    return families;
}

// Repeatedly cuts the front of the line at the next separator. The line font-family "Courier New",
// Arial gives three tokens: font-family, Courier New and Arial.
std::vector<std::string> tokenize_style_line(const std::string& line) {
    std::vector<std::string> tokens;
    std::string_view rest = line;
    while (!rest.empty()) {
        size_t f = 0;
        if (rest[0] == '"' || rest[0] == '\'') {
            // The separator search starts at the closing quote, so spaces and commas inside a
            // quoted value do not split it. Without a closing quote the rest of the line is one
            // token.
            f = rest.find(rest[0], 1);
            if (f == std::string_view::npos) f = rest.size();
        }
        f = rest.find_first_of(" ,", f);
        if (f == std::string_view::npos) f = rest.size();
        std::string_view token = trim(rest.substr(0, f));
        // Quotes are still on the token here, so a quoted value that begins with ';' is kept and
        // does not end the line.
        if (f > 0 && !token.empty() && token[0] == ';') break;
        rest.remove_prefix(std::min(f + 1, rest.size()));
        while (!rest.empty() && is_blank(rest.front())) rest.remove_prefix(1);
        // Neighbouring separators, such as a comma followed by another, leave empty pieces that
        // must not count as values. An explicit "" does count: it still has its quotes at this
        // point and becomes an empty token.
        if (token.empty()) continue;
        if (token[0] == '"' || token[0] == '\'') {
            token.remove_prefix(1);
            if (!token.empty() && (token.back() == '"' || token.back() == '\'')) token.remove_suffix(1);
        }
        tokens.emplace_back(token);
    }
    return tokens;
}

std::vector<SkinFontInfo> parse_skin_styles(const std::string& bytes,
                                            const std::vector<std::string>& installed_families) {
    std::vector<SkinFontInfo> styles;
    // Settings that come before the first FONT_CATEGORY land in this throwaway style and are lost.
    SkinFontInfo scratch;
    bool have_style = false;
    std::istringstream in(bytes);
    std::string raw;
    bool first = true;
    while (std::getline(in, raw)) {
        // A UTF-8 byte order mark would otherwise become part of the first key and keep it from
        // matching.
        if (first && raw.starts_with("\xEF\xBB\xBF")) raw.erase(0, 3);
        first = false;
        // Decided line by line, so one line in Windows-1252 does not change how the UTF-8 lines
        // around it are read.
        const std::string line = platform::is_valid_utf8(raw) ? raw : platform::cp1252_to_utf8(raw);
        const std::vector<std::string> t = tokenize_style_line(line);
        if (t.empty()) continue;
        const std::string& key = t[0];
        const bool has_value = t.size() >= 2;
        // The reference is into the vector, and adding a style may move its elements; the category
        // branch therefore continues at once after push_back.
        SkinFontInfo& style = have_style ? styles.back() : scratch;
        if (key == "FONT_CATEGORY" && has_value) {
            SkinFontInfo fresh;
            fresh.name = platform::to_lower(t[1]);
            styles.push_back(std::move(fresh));
            have_style = true;
            continue;
        }
        if (!has_value) continue;
        const std::string& v = t[1];
        if (key == "font-family") {
            // The values are an order of preference: the first installed family wins. If none is
            // installed the style keeps the family it has, "Arial" unless an earlier line set
            // another.
            for (size_t i = 1; i < t.size(); ++i) {
                const auto match =
                    std::find_if(installed_families.begin(), installed_families.end(),
                                 [&](const std::string& f) { return platform::equal_no_case(f, t[i]); });
                if (match != installed_families.end()) {
                    style.family = *match;
                    break;
                }
            }
        } else if (key == "font-size") {
            style.size = leading_decimal(v);
        } else if (key == "font-color") {
            style.colour = colour_value(v);
        } else if (key == "background-color") {
            style.background = colour_value(v);
        } else if (key == "text-align") {
            // The first letter alone decides, and flags are only ever added: "left" or "none" does
            // not undo an earlier line of the same category.
            if (first_lower(v) == 'r')
                style.flags |= skin_font_right;
            else if (first_lower(v) == 'c')
                style.flags |= skin_font_centre;
        } else if (key == "text-decoration") {
            if (first_lower(v) == 'u') style.flags |= skin_font_underline;
        } else if (key == "font-style") {
            if (first_lower(v) == 'i') style.flags |= skin_font_italic;
        } else if (key == "font-weight") {
            if (first_lower(v) == 'b') {
                style.flags |= skin_font_bold;
            } else if (first_lower(v) == 'l') {
                style.flags |= skin_font_light;
            } else {
                const int32_t weight = leading_decimal(v);
                // Numeric weights fall into three bands: 300 is light, 301 to 550 stay normal, 551
                // and up are bold. A word such as "normal" reads as 0 and sets nothing.
                if (weight != 0 && weight < 301)
                    style.flags |= skin_font_light;
                else if (weight > 550)
                    style.flags |= skin_font_bold;
            }
        }
    }
    return styles;
}

// --- One skin -----------------------------------------------------------------------------------

SkinInfo::SkinInfo(SkinList& owner, std::string name, int32_t index)
    : name_(std::move(name)), index_(index), owner_(owner) {
    const std::string folder = owner.GetSkinsFolder();
    std::string text;
    // An empty name reads the skins folder's own file ("skins//global.txt" is that file).
    if (read_small_file(folder + name_ + "/global.txt", text) ||
        read_small_file(folder + "default/global.txt", text)) {
        for (SkinFontInfo& s : parse_skin_styles(text, installed_skin_families()))
            styles_.push_back(std::move(s));
    }
}

SkinInfo::~SkinInfo() = default;

// Compares with case, and styles from a file have lower-case names, so callers must ask for
// "heading 1", not "Heading 1".
const SkinFontInfo* SkinInfo::GetFontInfo(const std::string& style_name) const {
    for (const SkinFontInfo& s : styles_)
        if (s.name == style_name) return &s;
    return &fallback_skin_font();
}

const SkinFontInfo* SkinInfo::GetFontInfoByIndex(int index) const {
    static const char* const names[] = {"normal", "heading 1", "heading 2", "heading 3",
                                        "user 1", "user 2",    "user 3"};
    // Index 0 and anything beyond 6 use "normal"; 4, for example, gives "user 1".
    return GetFontInfo(index >= 1 && index <= 6 ? names[index] : names[0]);
}

std::shared_ptr<const platform::Font> SkinInfo::GetFontByName(const std::string& style_name) const {
    return GetFontInfo(style_name)->GetFont();
}

void SkinInfo::PurgeUnusedImages() {
    // A count of 1 is the cache's own reference. Entries without pixels stay, because they record
    // a failed load and stop it from being tried and reported again.
    cache_.remove_if([](const skin_image_ref& r) {
        return r->HasPixels() && r->GetReferenceCount() == 1 && !r->IsFromDocument();
    });
}

void SkinInfo::AddImage(CAnimBitmap* image) {
    if (image != nullptr) cache_.emplace_back(image);
}

// The cache key is the name without extension plus the format, so "knob.png" and "knob.bmp" share
// one entry. A cached entry without pixels answers empty without going to the disk.
skin_image_ref SkinInfo::GetImage(const std::string& name, skin_image_fallback* asker, int32_t format) {
    const std::string stripped = strip_extension(name);
    for (const skin_image_ref& r : cache_)
        if (r->GetName() == stripped && r->GetFormat() == format)
            return r->HasPixels() ? r : skin_image_ref{};

    // Only a miss purges, so unused images go just before a new one is loaded.
    PurgeUnusedImages();
    skin_image_ref image(new CAnimBitmap(stripped, format));
    std::string skin_name = name_;
    const std::string skins = owner_.GetSkinsFolder();
    for (;;) {
        // "global" has no folder of its own, so its images come straight from the skins folder. A
        // name starting with '/' is taken below as a full path, whichever skin is being tried.
        const std::string folder = skin_name == "global" ? skins : skins + skin_name + "/";
        std::string path = !name.empty() && name[0] == '/' ? name : folder + name;
        // When the name has no extension or that file cannot be read, a .png of the same stem is
        // preferred and .bmp is the last resort: a request for "knob.bmp" can load "knob.png".
        if (!has_extension(path) || !skin_file_readable(path)) {
            const std::string stem = strip_extension(path);
            path = skin_file_readable(stem + ".png") ? stem + ".png" : stem + ".bmp";
        }
        // A false result ends the search; a true one moves on, first to "default", then to the
        // asker's skin, then to the message. A skin that is itself "default" skips the second try.
        if (!image->LoadFromFile(path)) break;
        if (skin_name != "default") {
            skin_name = "default";
            continue;
        }
        if (asker != nullptr) {
            // Passing a null asker limits this to one hop, so two skins cannot send a request back
            // and forth. The result is not cached here, so the next request asks again.
            if (SkinInfo* other = asker->GetFallbackSkin()) return other->GetImage(name, nullptr, format);
        }
        platform::MessageBox("Error Loading Image.  Check this file exists: " + path, {}, platform::mb_ok);
        break;
    }
    // Cached even without pixels, which is what keeps the message from appearing again for this
    // name and format.
    cache_.push_back(image);
    return image->HasPixels() ? image : skin_image_ref{};
}

// --- The list -----------------------------------------------------------------------------------

SkinList::SkinList(std::string skins_folder) : folder_(std::move(skins_folder)) {
    // Paths are made by joining strings, so the folder must end in a slash.
    if (!folder_.empty() && folder_.back() != '/') folder_ += '/';
    ScanSkins();
}

SkinList::~SkinList() = default;

void SkinList::UseFolder(std::string skins_folder) {
    if (!skins_folder.empty() && skins_folder.back() != '/') skins_folder += '/';
    // Compared after the slash is added, so the same folder written without one does not trigger a
    // rescan.
    if (skins_folder == folder_) return;
    folder_ = std::move(skins_folder);
    // Destroys the skins, so pointers obtained from the list before this call must not be used
    // afterwards. found_ is one of them and is reset for that reason.
    skins_.clear();
    found_ = nullptr;
    last_missing_.clear();
    ScanSkins();
}

void SkinList::ScanSkins() {
    // Must come first: position 0 is "global", and FindSkin starts with the front entry as its
    // fallback.
    skins_.push_back(std::make_unique<SkinInfo>(*this, "global", 0));
    std::vector<std::string> names;
    std::error_code ec;
    // The error_code forms do not throw: a missing folder simply yields no names and leads to the
    // warning below. The separate dir_ec lets one unreadable entry be skipped without ending the
    // scan.
    for (std::filesystem::directory_iterator it(folder_, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code dir_ec;
        if (it->is_directory(dir_ec)) names.push_back(it->path().filename().string());
    }
    // Sorted, so that the skin menu and the skins' numbers are the same on every machine.
    std::sort(names.begin(), names.end());
    // The size before each addition is the new skin's index: "blue" and "default" become 1 and 2
    // behind "global".
    for (const std::string& n : names)
        skins_.push_back(std::make_unique<SkinInfo>(*this, n, static_cast<int32_t>(skins_.size())));
    if (names.empty())
        platform::MessageBox("Error: Can't find the default skin directory.  You may need to re-install "
                             "Korvantis.  " +
                                 folder_ + "*.*",
                             {}, platform::mb_ok | platform::mb_icon_warning);
}

SkinInfo* SkinList::FindSkin(const std::string& name) {
    // The shortcut needs the exact spelling; another case of the same name falls through to the
    // scan, which then remembers that spelling.
    if (found_ != nullptr && name == found_name_) return found_;
    SkinInfo* fallback = skins_.front().get();
    for (const auto& s : skins_) {
        if (platform::equal_no_case(s->GetName(), name)) {
            found_name_ = name;
            found_ = s.get();
            return found_;
        }
        if (platform::equal_no_case(s->GetName(), "default")) fallback = s.get();
    }
    // Only the latest missing name is remembered, so asking for A, B and A again warns three
    // times.
    if (platform::equal_no_case(name, last_missing_)) return fallback;
    platform::MessageBox("Can't find skin '" + name + "'. Using " + fallback->GetName(), {},
                         platform::mb_ok | platform::mb_icon_warning);
    last_missing_ = name;
    return fallback;
}

SkinInfo* SkinList::GetSkin(int32_t index) {
    if (index >= 0 && index < GetCount()) return skins_[static_cast<size_t>(index)].get();
    return FindSkin("default");
}

void SkinList::ClearMarks() {
    for (const auto& s : skins_) s->SetMark(false);
}

void SkinList::PurgeUnusedImages() {
    for (const auto& s : skins_) s->PurgeUnusedImages();
}

// The skin must not be null. On a name clash, compared without case, the list refuses it and it is
// destroyed when the call ends; otherwise it goes to the end, leaving existing positions
// unchanged.
bool SkinList::AddSkin(std::unique_ptr<SkinInfo> skin) {
    for (const auto& s : skins_)
        if (platform::equal_no_case(s->GetName(), skin->GetName())) return false;
    skins_.push_back(std::move(skin));
    return true;
}

void SkinList::MarkSkin(const std::string& name) {
    // FindSkin does not return null, so a missing name marks the fallback skin and may show its
    // warning.
    FindSkin(name)->SetMark(true);
}

std::vector<std::string> SkinList::GetSkinNames() {
    std::vector<std::string> names;
    names.reserve(skins_.size());
    for (const auto& s : skins_) names.push_back(s->GetName());
    return names;
}

SkinList& skin_list() {
    // The first call scans the disk and asks the application for its folder, so the application
    // must be available by then.
    static SkinList list(application().get_program_folder() + "skins/");
    return list;
}

// --- Selecting a style --------------------------------------------------------------------------

void SkinFontSelection::Remember(platform::DeviceContext& dc) {
    // Overwrites what was remembered before, so selecting twice without a Restore between loses
    // the original settings. Holding font_ as a shared pointer keeps the old font alive meanwhile.
    dc_ = &dc;
    font_ = dc.GetFont();
    text_colour_ = dc.GetTextColor();
    background_colour_ = dc.GetBkColor();
    background_mode_ = dc.GetBkMode();
    text_align_ = dc.GetTextAlign();
}

void SkinFontSelection::Select(const SkinInfo& skin, platform::DeviceContext& dc,
                               const std::string& style_name, int text_align) {
    const SkinFontInfo* style = skin.GetFontInfo(style_name);
    // Has to run before the first change, or Restore would bring back the style itself.
    Remember(dc);
    dc.SelectFont(style->GetFont());
    dc.SetTextAlign(text_align == -1 ? platform::ta_left : static_cast<unsigned>(text_align));
    dc.SetTextColor(static_cast<platform::ColorRef>(style->colour));
    dc.SetBkMode(platform::BkMode::transparent);
}

void SkinFontSelection::SelectByIndex(const SkinInfo& skin, platform::DeviceContext& dc, int index,
                                      int text_align) {
    const SkinFontInfo* style = skin.GetFontInfoByIndex(index);
    Remember(dc);
    dc.SelectFont(style->GetFont());
    unsigned align = static_cast<unsigned>(text_align);
    // Centre is tested first and wins when a style carries both alignment bits.
    if (text_align == -1)
        align = (style->flags & skin_font_centre) != 0  ? platform::ta_center
                : (style->flags & skin_font_right) != 0 ? platform::ta_right
                                                        : platform::ta_left;
    dc.SetTextAlign(align);
    dc.SetTextColor(static_cast<platform::ColorRef>(style->colour));
    // Black, colour 0, counts as a background; a negative value means none.
    if (style->background >= 0) {
        dc.SetBkColor(static_cast<platform::ColorRef>(style->background));
        dc.SetBkMode(platform::BkMode::opaque);
    } else {
        dc.SetBkColor(0xFFFFFF);
        dc.SetBkMode(platform::BkMode::transparent);
    }
}

void SkinFontSelection::Restore() {
    // Does nothing if no style was ever selected. The device context is held by plain pointer and
    // must still exist here.
    if (dc_ == nullptr) return;
    dc_->SetBkMode(background_mode_);
    dc_->SetTextColor(text_colour_);
    dc_->SetBkColor(background_colour_);
    dc_->SetTextAlign(text_align_);
    dc_->SelectFont(font_);
}

} // namespace kv
