#pragma once
// Skins: folders of images with one "global.txt" of text styles. All skins live in the "skins"
// folder of the program folder, one subfolder each; "default" is the fallback for everything and
// the pseudo-skin "global" (always first) looks its images up in the skins folder itself.
//
// SkinList is the program-wide list (skin_list()), scanned once; SkinInfo one skin with its
// styles and its cache of shared images; SkinFontInfo one style; FontCache the few fonts that all
// styles share; SkinFontSelection puts a style into a device context and takes it out again.
//
// Colours of styles are stored colour values, red in the lowest byte (0x00BBGGRR).
//
// GUI thread only; no locks.

#include "model/document/parameter_adapters.h"
#include "model/document/storage/skin_block.h"
#include "panels/skin_bitmap.h"
#include "platform/gui/device_context.h"
#include "platform/gui/font.h"

#include <cstdint>
#include <deque>
#include <list>
#include <memory>
#include <string>
#include <vector>

namespace kv {

class SkinInfo;
class SkinList;

inline constexpr int32_t skin_font_centre = 0x08;
inline constexpr int32_t skin_font_right = 0x10;
inline constexpr int32_t skin_font_underline = 0x40;
inline constexpr int32_t skin_font_bold = 0x80;
inline constexpr int32_t skin_font_light = 0x100;
inline constexpr int32_t skin_font_italic = 0x200;

// One text style of a skin.
class SkinFontInfo {
  public:
    std::string name; // lower case when read from a style file
    std::string family = "Arial";
    int32_t size = 12;         // character height in pixels
    int32_t colour = 0xFFFFFF; // 0x00BBGGRR
    int32_t background = -1;   // 0x00BBGGRR, or -1 for none
    int32_t flags = 0;         // skin_font_* bits

    // The shared font of this style (from the font cache of the program-wide list).
    std::shared_ptr<const platform::Font> GetFont() const;
    // The font's average character cell.
    platform::Size GetCharSize() const;

    friend bool operator==(const SkinFontInfo&, const SkinFontInfo&) = default;
};

// The style every look-up of a missing style gets: "Arial", 12, white, no background.
const SkinFontInfo& fallback_skin_font();

// One cached font. Styles that ask for the same family, size, weight, italic and underline share
// it; holders keep it alive after the cache drops it.
struct FontCache {
    std::string family; // as the style asked for it
    int32_t size = 0;
    int32_t flags = 0; // the bits that change the face: underline, bold, light, italic
    std::shared_ptr<const platform::Font> font;
    int32_t average_width = 0;
    int32_t average_height = 0;
};

// The program-wide cache of the fonts that styles draw with. A style finds the newest entry of its
// family, size and face-changing flags, or makes one; beyond 11 fonts the oldest made is dropped
// (hits do not move an entry).
class skin_font_cache {
  public:
    static constexpr size_t max_fonts = 11;
    const FontCache& GetFont(const SkinFontInfo& style);
    const std::list<FontCache>& GetEntries() const noexcept { return fonts_; }
    void Clear() noexcept { fonts_.clear(); }

  private:
    std::list<FontCache> fonts_; // newest first
};
skin_font_cache& skin_fonts();

// Installed font families, enumerated once.
const std::vector<std::string>& installed_skin_families();

// The style names a user picks by number (text labels' "Style" choice).
inline constexpr const char* skin_style_names = "Normal,Heading 1,Heading 2,Heading 3,User 1, User 2, User 3";

// Splits one line of a style file into its tokens: separators are spaces and commas, a value with
// spaces is quoted (" or '), and a token beginning with ';' starts a comment.
std::vector<std::string> tokenize_style_line(const std::string& line);
// Reads a style file's text (UTF-8; bytes that are not UTF-8 are read as Windows-1252). Families
// are matched against installed_families without regard to case and take their installed
// spelling.
std::vector<SkinFontInfo> parse_skin_styles(const std::string& bytes,
                                            const std::vector<std::string>& installed_families);

// Asked when an image is missing from a skin and from "default". A visual in the structure view
// answers with the skin of the container that holds its document object, which is tried instead
// of reporting the missing file.
class skin_image_fallback {
  public:
    virtual SkinInfo* GetFallbackSkin() = 0;

  protected:
    ~skin_image_fallback() = default;
};

class SkinInfo {
  public:
    // Reads the styles of "<skins folder><name>/global.txt", else of the default skin's.
    SkinInfo(SkinList& owner, std::string name, int32_t index);
    ~SkinInfo();
    SkinInfo(const SkinInfo&) = delete;
    SkinInfo& operator=(const SkinInfo&) = delete;

    const std::string& GetName() const noexcept { return name_; }
    int32_t GetIndex() const noexcept { return index_; }
    SkinList& GetOwner() const noexcept { return owner_; }
    bool GetMark() const noexcept { return mark_; }
    void SetMark(bool mark) noexcept { mark_ = mark; }

    const std::deque<SkinFontInfo>& GetStyles() const noexcept { return styles_; }
    void AddStyle(const SkinFontInfo& style) { styles_.push_back(style); }
    // The first style of that exact name, else the fallback style. Never null.
    const SkinFontInfo* GetFontInfo(const std::string& style_name) const;
    // 1 to 6 "heading 1" to "user 3", anything else "normal".
    const SkinFontInfo* GetFontInfoByIndex(int index) const;
    static std::string GetStyleNames() { return skin_style_names; }
    std::shared_ptr<const platform::Font> GetFontByName(const std::string& style_name) const;

    // The image of that name (its extension ignored) and format (1 grey, 0 colour), loaded once
    // and cached; empty when it cannot be loaded. A missing file is looked for in "default" and
    // then reported once per skin and name; asker, when given, may name a skin to try instead of
    // the report.
    skin_image_ref GetImage(const std::string& name, skin_image_fallback* asker = nullptr,
                            int32_t format = 0);
    // Drops cached images with pixels that nobody but the cache holds.
    void PurgeUnusedImages();
    // Adds an image made elsewhere (read from a document) to the cache.
    void AddImage(CAnimBitmap* image);
    const std::list<skin_image_ref>& GetCachedImages() const noexcept { return cache_; }

  private:
    friend class SkinList; // names the skins it reads from documents

    std::string name_;
    int32_t index_ = 0;
    std::list<skin_image_ref> cache_;
    std::deque<SkinFontInfo> styles_; // stable: look-ups hand out pointers
    // Where the styles a document brought begin, after those of the skins folder's style file.
    // Only those are stored again, so that saving and opening do not pile up copies.
    size_t first_stored_style_ = 0;
    SkinList& owner_;
    bool mark_ = false;
};

class SkinList final : public skin_name_list, public skin_block_store {
  public:
    // A list over skins_folder (ending in '/'), scanned at once. The program-wide one is
    // skin_list().
    explicit SkinList(std::string skins_folder);
    ~SkinList() override;
    SkinList(const SkinList&) = delete;
    SkinList& operator=(const SkinList&) = delete;

    int32_t GetCount() const noexcept { return static_cast<int32_t>(skins_.size()); }
    // The skin of that name, compared ignoring case; else the fallback ("default", or the first
    // skin) after a warning that is not repeated while the same missing name is asked for again.
    SkinInfo* FindSkin(const std::string& name);
    // Position 0 is "global"; outside the list: FindSkin("default").
    SkinInfo* GetSkin(int32_t index);
    std::string GetSkinsFolder() const { return folder_; }
    // Scans skins_folder instead when it is another folder than the one scanned: a program
    // started again in the same process finds the skins of its own program folder. The same
    // folder keeps the skins as they are.
    void UseFolder(std::string skins_folder);
    void ClearMarks();
    void PurgeUnusedImages();
    // Adds a skin made elsewhere (read from a document) unless one of its name is there.
    bool AddSkin(std::unique_ptr<SkinInfo> skin);

    // The cached font for a style (skin_fonts()).
    const FontCache& GetFont(const SkinFontInfo& style) { return skin_fonts().GetFont(style); }

    std::vector<std::string> GetSkinNames() override;
    // Marks the skin a panel of that skin name draws from (the fallback for a missing one).
    void MarkSkin(const std::string& name) override;

    // The document's skin block. Writing stores every skin that has an image in use (while any
    // skin is marked, only the marked ones), with all its cached images that have pixels and all
    // its styles. Reading adopts each stored skin whose
    // name is not in the list yet, with its images and, after the styles of the skins folder's
    // own style file, its stored styles; a damaged block throws the archive's error and adds
    // nothing.
    void Serialize(platform::Archive& ar);
    skin_block_skins CollectSkins() override;
    void AdoptSkins(skin_block_skins skins) override;

  private:
    void ScanSkins();

    std::vector<std::unique_ptr<SkinInfo>> skins_;
    // The last name found and its skin: every caption and plug label of thousands of boxes asks
    // for its skin by name as it is laid out. Skins are only ever added behind the others, so a
    // name found stays found where it was until the list is scanned again.
    std::string found_name_;
    SkinInfo* found_ = nullptr;
    std::string last_missing_;
    std::string folder_;
};

// The program-wide list over the skins folder of the program folder, made and scanned on first
// use.
SkinList& skin_list();

// Makes the program-wide skin list, over the skins folder of the program folder, the skins that
// containers choose from and that documents store and adopt, and builds the gamma tables the
// blitters use. Called once at start-up.
void install_skins();

// Remembers what selecting a style changed in a device context, to put it back on Restore.
// Destroying it restores nothing.
class SkinFontSelection {
  public:
    // The style's font, its colour, transparent background mode, and the alignment given
    // (left when it is -1).
    void Select(const SkinInfo& skin, platform::DeviceContext& dc, const std::string& style_name,
                int text_align = -1);
    // The numbered style's font and colour; alignment -1 takes the style's; a style with a
    // background paints it (opaque), one without draws transparent.
    void SelectByIndex(const SkinInfo& skin, platform::DeviceContext& dc, int index, int text_align = -1);
    void Restore();

  private:
    void Remember(platform::DeviceContext& dc);

    platform::DeviceContext* dc_ = nullptr;
    std::shared_ptr<const platform::Font> font_;
    platform::ColorRef text_colour_ = 0;
    platform::ColorRef background_colour_ = 0;
    platform::BkMode background_mode_ = platform::BkMode::opaque;
    unsigned text_align_ = 0;
};

} // namespace kv
