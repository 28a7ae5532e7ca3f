#pragma once
// The program's string table: menu names and groups of the built-in modules, status-bar prompts
// and tool tips of the commands, the texts of the frame, and the language files that replace
// them. Texts are UTF-8 and are kept whole, however long.
//
// A language file is "res" + the language id in upper-case hexadecimal + ".lang" in the program
// folder (language 0x407 gives res407.lang): UTF-8 lines "ID=TEXT" ("\n" and "\\" escaped; lines
// starting with '#' and blank lines are skipped). It is accepted only when its text of
// version_string_id equals language_file_version; what it does not give keeps the English text.
//
// GUI thread.

#include <cstdint>
#include <map>
#include <optional>
#include <string>

namespace kv {

inline constexpr uint32_t IDS_APP_TITLE = 57344;
inline constexpr uint32_t IDS_LANGUAGE_REFUSED = 32806;
inline constexpr uint32_t IDS_LANGUAGE_VERSION = 32807;
// The names of undo steps.
inline constexpr uint32_t IDS_UNDO_DELETE = 32808;
inline constexpr uint32_t IDS_UNDO_PASTE = 32809;
inline constexpr uint32_t IDS_UNDO_CUT = 32810;
inline constexpr uint32_t IDS_UNDO_CONTAINERISE = 32811;
inline constexpr uint32_t IDS_UNDO_INSERT_MODULE = 32812;
inline constexpr uint32_t IDS_UNDO_INSERT_PREFAB = 32816;
inline constexpr const char* language_file_version = "101500";
inline constexpr int language_english = 9;

// Registers the English texts of every id, replacing what a language file gave.
void register_program_strings();
// The text of the id in the current language; empty when the id has none. Never cut short.
std::string load_resource_string(uint32_t id);
// The file name of a language: the low 12 bits of the id in upper-case hexadecimal.
std::string language_file_name(int language_id);
// The texts of a language file; nothing when it cannot be read. Unreadable lines are skipped.
std::optional<std::map<uint32_t, std::string>> read_language_file(const std::string& path);

} // namespace kv
