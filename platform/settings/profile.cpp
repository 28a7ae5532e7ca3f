/*
 * Treats the settings file as a list of lines, each kept as raw text beside what parse_line made
 * of it, so that a write can replace one line and put the others back as they were read. Nothing
 * is cached between calls: the getters go through read_value, and WriteProfileString loads, finds
 * or inserts a line, and saves. Both hold g_mutex from load to the end, and the helpers below rely
 * on that instead of locking themselves. A file that exists but cannot be read gives readers their
 * default and stops a write.
 */
#include "platform/settings/profile.h"

#include "platform/framework/file.h"
#include "platform/framework/safe_write.h"
#include "platform/framework/text.h"

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <optional>
#include <pwd.h>
#include <unistd.h>
#include <vector>

namespace kv::platform {
namespace {

// Held across the whole load, change and save, since two overlapping writes would each save their
// own copy and one change would be lost. It is not recursive: code holding it must not call the
// public getters or writers.
std::mutex g_mutex;

bool is_blank(char c) {
    return c == ' ' || c == '\t';
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && is_blank(s.front())) s.remove_prefix(1);
    while (!s.empty() && is_blank(s.back())) s.remove_suffix(1);
    return s;
}

bool is_control(char c) {
    // The cast matters where char is signed: the bytes of a multi-byte UTF-8 character would be
    // negative there and count as control characters.
    return static_cast<unsigned char>(c) < 0x20 || c == 0x7F;
}

bool has_control(std::string_view s) {
    for (char c : s)
        if (is_control(c)) return true;
    return false;
}

bool valid_name(std::string_view name) {
    // Blanks around a name would be trimmed off when the line is read back, so such a name could
    // not be found again.
    return !name.empty() && trim(name).size() == name.size() && !has_control(name) && is_valid_utf8(name);
}

bool valid_section(std::string_view section) {
    return valid_name(section) && section.find(']') == std::string_view::npos;
}

bool valid_key(std::string_view key) {
    // Each refused character would change how the line is read: '=' would end the key early, a
    // leading '[' makes a header, ';' or '#' a comment. valid_name comes first because front()
    // needs a non-empty key.
    return valid_name(key) && key.find('=') == std::string_view::npos && key.front() != '[' &&
           key.front() != ';' && key.front() != '#';
}

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The text of a stored value; nothing when a quoted value is broken.
std::optional<std::string> decode_value(std::string_view raw) {
    // Without a leading quote the text is taken literally, backslashes included, so a\nb stays
    // four characters.
    if (raw.empty() || raw.front() != '"') return std::string(raw);
    if (raw.size() < 2 || raw.back() != '"') return std::nullopt;
    raw = raw.substr(1, raw.size() - 2);
    std::string out;
    for (size_t i = 0; i < raw.size(); ++i) {
        const char c = raw[i];
        if (c == '"') return std::nullopt;
        if (c != '\\') {
            out += c;
            continue;
        }
        // A backslash as the last character means that the closing quote was itself escaped, as in
        // "a\", so the value has no end.
        if (++i == raw.size()) return std::nullopt;
        switch (raw[i]) {
        case '\\':
            out += '\\';
            break;
        case '"':
            out += '"';
            break;
        case 'n':
            out += '\n';
            break;
        case 'r':
            out += '\r';
            break;
        case 't':
            out += '\t';
            break;
        case 'x': {
            // i stands on the 'x' here, and both digits must lie before the end; \x07 gives the
            // single byte 7.
            if (i + 2 >= raw.size()) return std::nullopt;
            const int hi = hex_digit(raw[i + 1]);
            const int lo = hex_digit(raw[i + 2]);
            if (hi < 0 || lo < 0) return std::nullopt;
            out += static_cast<char>(hi * 16 + lo);
            i += 2;
            break;
        }
        default:
            return std::nullopt;
        }
    }
    return out;
}

std::string encode_value(std::string_view value) {
    // Quotes are used just where the plain form would not survive parse_line: trimming would eat
    // outer blanks, a leading quote would start decoding, and a line feed would split the line. A
    // backslash alone needs none; inside quotes it is doubled.
    const bool quote = !value.empty() && (is_blank(value.front()) || is_blank(value.back()) ||
                                          value.front() == '"' || has_control(value));
    if (!quote) return std::string(value);
    std::string out = "\"";
    for (char c : value) {
        switch (c) {
        case '\\':
            out += "\\\\";
            break;
        case '"':
            out += "\\\"";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            if (is_control(c)) {
                out += format("\\x%02X", static_cast<unsigned>(static_cast<unsigned char>(c)));
            } else {
                out += c;
            }
        }
    }
    out += '"';
    return out;
}

// One line of the file as it was read, with what it means.
struct Line {
    // bad_section ends the section before it without opening another. other covers blank lines,
    // comments and whatever could not be parsed; such lines are passed over in lookups but still
    // saved.
    enum class Kind { other, section, bad_section, entry };
    std::string raw; // without the line feed; a carriage return stays and is written back
    Kind kind = Kind::other;
    std::string name; // section name or key
    std::string value;
};

// Works on a view into line.raw, which must therefore stay unchanged until the name and value are
// copied out. For example, "Volume = 80" followed by a carriage return gives the name Volume and
// the value 80, while raw keeps the blanks and the carriage return.
Line parse_line(std::string raw, bool first) {
    Line line;
    line.raw = std::move(raw);
    std::string_view text = line.raw;
    // A UTF-8 byte order mark may open the file; left in place, it would hide a header or become
    // part of the first key.
    if (first && text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
    // Has to come before trim, which removes blanks and tabs but not a carriage return.
    if (text.ends_with('\r')) text.remove_suffix(1);
    text = trim(text);
    if (text.empty() || text.front() == ';' || text.front() == '#') return line;
    if (!is_valid_utf8(text)) {
        // A broken header must still end the section before it.
        if (text.front() == '[') line.kind = Line::Kind::bad_section;
        return line;
    }
    if (text.front() == '[') {
        const std::string_view name = text.back() == ']' ? trim(text.substr(1, text.size() - 2)) : "";
        line.kind = valid_section(name) ? Line::Kind::section : Line::Kind::bad_section;
        line.name = name;
        return line;
    }
    // The first '=' splits the line, so a=b=c is the key a with the value b=c.
    const size_t eq = text.find('=');
    if (eq == std::string_view::npos) return line;
    const std::string_view key = trim(text.substr(0, eq));
    if (!valid_key(key)) return line;
    auto value = decode_value(trim(text.substr(eq + 1)));
    if (!value) return line;
    line.kind = Line::Kind::entry;
    line.name = key;
    line.value = std::move(*value);
    return line;
}

struct Ini {
    std::vector<Line> lines;

    // Index of the first entry of key in a section named section, or -1.
    long find(std::string_view section, std::string_view key) const {
        // A section name may occur several times: the scan runs through all its blocks, and the
        // first matching entry wins.
        bool inside = false;
        for (size_t i = 0; i < lines.size(); ++i) {
            const Line& l = lines[i];
            if (l.kind == Line::Kind::section) inside = equal_no_case(l.name, section);
            if (l.kind == Line::Kind::bad_section) inside = false;
            if (inside && l.kind == Line::Kind::entry && equal_no_case(l.name, key))
                return static_cast<long>(i);
        }
        return -1;
    }

    // Where a new key of section goes: after the last entry of its first block, or after the
    // header; -1 when the section is missing.
    long insert_position(std::string_view section) const {
        for (size_t i = 0; i < lines.size(); ++i) {
            if (lines[i].kind != Line::Kind::section || !equal_no_case(lines[i].name, section)) continue;
            // Comments and blank lines after the last entry stay below the new key. With [A], x=1,
            // a blank line and [B] at 0 to 3, the result for A is 2; with no entries it is the
            // place right after the header.
            size_t at = i + 1;
            for (size_t j = i + 1; j < lines.size(); ++j) {
                if (lines[j].kind == Line::Kind::section || lines[j].kind == Line::Kind::bad_section) break;
                if (lines[j].kind == Line::Kind::entry) at = j + 1;
            }
            return static_cast<long>(at);
        }
        return -1;
    }
};

std::string home_folder() {
    if (const char* home = std::getenv("HOME"); home != nullptr && home[0] != '\0') return home;
    if (const passwd* pw = ::getpwuid(::getuid()); pw != nullptr && pw->pw_dir != nullptr) return pw->pw_dir;
    return {};
}

// Reads the profile; nothing when it exists but cannot be read. A missing file is empty.
std::optional<Ini> load(const std::string& path) {
    Ini ini;
    if (path.empty()) return ini;
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) {
        // Nothing exists at the path in these two cases. Any other cause must not pass for an
        // empty file, or a write would replace settings it had not seen.
        if (errno == ENOENT || errno == ENOTDIR) return ini;
        return std::nullopt;
    }
    std::string bytes;
    char buffer[4096];
    size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) bytes.append(buffer, n);
    const bool failed = std::ferror(f) != 0;
    std::fclose(f);
    if (failed) return std::nullopt;

    size_t start = 0;
    // A final line feed adds no empty line: "a\nb\n" and "a\nb" both give two lines, and save ends
    // each line with a line feed.
    while (start < bytes.size()) {
        size_t end = bytes.find('\n', start);
        if (end == std::string::npos) end = bytes.size();
        ini.lines.push_back(parse_line(bytes.substr(start, end - start), start == 0));
        start = end + 1;
    }
    return ini;
}

bool save(const std::string& path, const Ini& ini) {
    std::string bytes;
    // Only raw reaches the file, so whoever changes a line's value must rebuild its raw text too.
    for (const Line& l : ini.lines) {
        bytes += l.raw;
        bytes += '\n';
    }
    try {
        std::error_code ec;
        // With ec passed, a folder that cannot be made does not throw here; the result is left
        // unchecked and the write below is what decides.
        std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
        write_file_safely(path, std::vector<uint8_t>(bytes.begin(), bytes.end()));
    } catch (const FileException&) {
        return false;
    }
    return true;
}

// Nothing comes back both for a key that is not set and for an unreadable file; callers do not
// learn which.
std::optional<std::string> read_value(std::string_view section, std::string_view key) {
    std::lock_guard lock(g_mutex);
    const auto ini = load(profile_path());
    if (!ini) return std::nullopt;
    const long at = ini->find(section, key);
    if (at < 0) return std::nullopt;
    return ini->lines[static_cast<size_t>(at)].value;
}

} // namespace

std::string profile_path() {
    std::string folder;
    if (const char* dir = std::getenv("KORVANTIS_CONFIG_DIR"); dir != nullptr && dir[0] != '\0') {
        folder = dir;
    } else {
        const char* xdg = std::getenv("XDG_CONFIG_HOME");
        if (xdg != nullptr && xdg[0] == '/') {
            folder = xdg;
        } else {
            const std::string home = home_folder();
            if (home.empty()) return {};
            folder = home + "/.config";
        }
        // Added to the XDG or home folder alone; KORVANTIS_CONFIG_DIR is used as it stands.
        folder += "/Wexmoor";
    }
    return (std::filesystem::path(folder) / "KORVANTIS.ini").string();
}

std::string GetProfileString(std::string_view section, std::string_view key, std::string_view default_value) {
    auto value = read_value(section, key);
    return value ? std::move(*value) : std::string(default_value);
}

int GetProfileInt(std::string_view section, std::string_view key, int default_value) {
    const auto value = read_value(section, key);
    if (!value) return default_value;
    std::string_view text = trim(*value);
    // from_chars accepts a minus sign but no plus sign.
    if (text.starts_with('+')) text.remove_prefix(1);
    int result = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), result);
    // The whole text has to be used up and fit an int: "12px" and "2147483648" both give the
    // default.
    if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return default_value;
    return result;
}

bool WriteProfileString(std::string_view section, std::string_view key, std::string_view value) {
    // Names are checked before the file is touched, by the same rules parse_line applies, so a
    // stored entry can be found again.
    if (!valid_section(section) || !valid_key(key) || !is_valid_utf8(value)) return false;
    std::lock_guard lock(g_mutex);
    const std::string path = profile_path();
    if (path.empty()) return false;
    auto ini = load(path);
    if (!ini) return false;

    const long at = ini->find(section, key);
    if (at >= 0) {
        Line& line = ini->lines[static_cast<size_t>(at)];
        // Compares decoded values: storing x over "x" in quotes leaves the file alone.
        if (line.value == value) return true;
        // Keep the stored spelling of the key and the line's own ending.
        const bool cr = line.raw.ends_with('\r');
        // Blanks around the old '=' are not kept: "Volume = 80" becomes "Volume=90".
        line.raw = line.name + "=" + encode_value(value) + (cr ? "\r" : "");
        line.value = value;
        return save(path, *ini);
    }
    Line entry;
    entry.kind = Line::Kind::entry;
    entry.name = key;
    entry.value = value;
    entry.raw = entry.name + "=" + encode_value(value);
    const long pos = ini->insert_position(section);
    if (pos >= 0) {
        ini->lines.insert(ini->lines.begin() + pos, std::move(entry));
    } else {
        // Sets a new section off with one empty line unless the file is empty or already ends with
        // one. In a file with CR LF endings an empty line's raw text is a lone carriage return,
        // which trim leaves.
        if (!ini->lines.empty() && !trim(ini->lines.back().raw).empty() &&
            trim(ini->lines.back().raw) != "\r") {
            ini->lines.push_back(parse_line("", false));
        }
        Line header;
        header.kind = Line::Kind::section;
        header.name = section;
        header.raw = "[" + std::string(section) + "]";
        ini->lines.push_back(std::move(header));
        ini->lines.push_back(std::move(entry));
    }
    return save(path, *ini);
}

bool WriteProfileInt(std::string_view section, std::string_view key, int value) {
    return WriteProfileString(section, key, std::to_string(value));
}

} // namespace kv::platform
