#pragma once
// The per-user profile: named settings in sections of an INI file,
// $XDG_CONFIG_HOME/Wexmoor/KORVANTIS.ini (~/.config/Wexmoor/KORVANTIS.ini when XDG_CONFIG_HOME is
// unset or not absolute). A non-empty KORVANTIS_CONFIG_DIR names the folder instead; the
// environment is read on every call.
//
// Section and key names keep the case they were written with but compare ignoring case; values
// are UTF-8 text. A value that starts or ends with blanks, starts with '"' or holds control
// characters is written in double quotes with \\, \", \n, \r, \t and \xHH escapes, so every value
// reads back exactly. A missing file reads as defaults. A line that cannot be read (no '=',
// invalid UTF-8, a bad quoted value, an empty key) is skipped; after a broken section header the
// keys up to the next good header are skipped with it, so they never land in the section before.
// Writing changes only the line of its key (keeping the key's stored spelling) or adds one; every
// other line, comments and unreadable lines included, stays as it was. The file is replaced
// safely (write_file_safely), so a failed write leaves the old file.
//
// Thread rules: GUI thread. Calls are serialised by a lock, so an occasional call from another
// thread is safe, but every call reads (and a write rewrites) the file: never on the audio path.

#include <string>
#include <string_view>

namespace kv::platform {

// The program's own section.
inline constexpr std::string_view profile_section = "KORVANTIS";

// The profile file's full path; empty when no home folder can be found.
std::string profile_path();

// The value of key in section, or default_value when it is not set.
std::string GetProfileString(std::string_view section, std::string_view key,
                             std::string_view default_value = {});
// The value as a decimal int32 (surrounding blanks and a leading '+' allowed); default_value when
// the key is not set or its value is not such a number.
int GetProfileInt(std::string_view section, std::string_view key, int default_value);

// False, with the file unchanged, when a name cannot be stored (empty, control characters, a ']'
// in a section name, '=' in a key, a key starting with '[', ';' or '#', blanks around a name,
// invalid UTF-8 in a name or value), when an existing file cannot be read, or when writing fails.
bool WriteProfileString(std::string_view section, std::string_view key, std::string_view value);
bool WriteProfileInt(std::string_view section, std::string_view key, int value);

} // namespace kv::platform
