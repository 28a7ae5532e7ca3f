#pragma once
// Program files ("fxp", one program) and bank files ("fxb", all programs) of modules that keep a
// bank of programs. Each file is a fixed header followed by the owner's opaque data chunk, stored
// unchanged. Every 32-bit header field is big-endian, so four-character codes read as text:
//
//   offset  program file (fxp)                    bank file (fxb)
//   0       "CcnK"                                "CcnK"
//   4       byte size, written 0                  byte size, written 0
//   8       "FPCh"                                "FBCh"
//   12      format version 1                      format version 1
//   16      unique id                             unique id
//   20      module version                        module version
//   24      count 1                               program count
//   28      program name: 28 bytes, Windows-1252, reserved: 128 zero bytes
//           at most 20 of them text, zero-filled
//   56      chunk size n                          (reserved)
//   60      n chunk bytes
//   156                                           chunk size n
//   160                                           n chunk bytes
//
// Reading checks the unique id (see is_compatible_unique_id), the header's and the chunk's sizes
// against the bytes present, and nothing else: the magic, the kind and the counts are not read.
// A file is refused whole before its owner sees any of it, so a refused file changes nothing.
// An owner that reads its chunk as a stream gets it straight from the file, so memory follows
// what the owner keeps; any other owner needs the chunk as one block in memory, and a chunk
// larger than MAX_CHUNK_IN_MEMORY is then refused.
// Writing builds the whole file in memory first and replaces the old file only when everything
// is ready; an owner that gives no chunk leaves the disk untouched.
//
// Message boxes go through the platform's user services. GUI thread only.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/helpers.h"

namespace kv::platform {
class File;
}

namespace kv {

// What the program files need of the module whose programs they carry.
class program_owner {
  public:
    // The module's four-character id; files of another id are refused (see
    // is_compatible_unique_id).
    virtual int32_t GetUniqueId() = 0;
    virtual int32_t GetVersion() = 0;
    virtual int GetProgramCount() = 0;
    // The current program's name, UTF-8.
    virtual std::string GetProgramName() = 0;
    virtual void SetProgramName(const std::string& name) = 0;
    // Points data at the current program's data (program_only) or the whole bank's and returns
    // its size in bytes; 0 (or less) when the owner gives none, which refuses the save. The block
    // stays the owner's and valid until its next GetChunk.
    virtual int32_t GetChunk(void** data, bool program_only) = 0;
    // Applies a block read from a file; data belongs to the caller and lives for the call. 0 when
    // the data was taken; any other value when the owner could not use it (nothing changed).
    virtual int SetChunk(void* data, int32_t size, bool program_only) = 0;
    // True when the owner reads a chunk from a file as it goes (SetChunkFromFile) instead of
    // taking it as one block in memory (SetChunk).
    virtual bool ReadsChunkAsStream() { return false; }
    // Applies a chunk read straight from a file, which holds the chunk and nothing else (position
    // 0 to its length). Answers as SetChunk; the file's own errors pass on. Called only when
    // ReadsChunkAsStream.
    virtual int SetChunkFromFile(platform::File& /*chunk*/, bool /*program_only*/) { return -1; }

  protected:
    ~program_owner() = default;
};

inline constexpr int32_t PROGRAM_FILE_MAGIC = make_four_cc("CcnK");
inline constexpr int32_t PROGRAM_FILE_KIND = make_four_cc("FPCh");
inline constexpr int32_t BANK_FILE_KIND = make_four_cc("FBCh");
inline constexpr int32_t PROGRAM_FILE_VERSION = 1;
// A file carrying this id fits every module.
inline constexpr int32_t ANY_UNIQUE_ID = 0x20202020; // four blanks
// The program's own id: a file or a module carrying it accepts any other.
inline constexpr int32_t OWN_UNIQUE_ID = make_four_cc("Kvnt");

inline constexpr size_t PROGRAM_NAME_FIELD_SIZE = 28;
// Longest name stored, in Windows-1252 bytes; the rest of the field stays zero.
inline constexpr size_t PROGRAM_NAME_MAX_BYTES = 20;
inline constexpr size_t PROGRAM_FILE_HEADER_SIZE = 60;
inline constexpr size_t BANK_FILE_HEADER_SIZE = 160;
// The largest chunk read whole into memory, for an owner that needs it as one block.
inline constexpr int32_t MAX_CHUNK_IN_MEMORY = 256 * 1024 * 1024;

// The first 60 bytes of either file, in host byte order. A bank leaves program_name and
// chunk_size zero: its chunk size sits at the end of its longer header.
struct program_file_header {
    int32_t chunk_magic = 0;
    int32_t byte_size = 0;
    int32_t kind = 0;
    int32_t format_version = 0;
    int32_t unique_id = 0;
    int32_t module_version = 0;
    int32_t count = 0;
    char program_name[PROGRAM_NAME_FIELD_SIZE] = {};
    int32_t chunk_size = 0;
};
static_assert(sizeof(program_file_header) == PROGRAM_FILE_HEADER_SIZE);

// "fxp" for a program file, "fxb" for a bank.
const char* program_file_extension(bool program_only);

// Zeroes the header and fills the magic, the kind, version 1, the owner's id and version and a
// count of 1.
void InitProgramFileHeader(program_owner& owner, program_file_header& header, int32_t kind);

// The name as the name field stores it: Windows-1252, cut to 20 bytes, zero-filled; and back
// (the text up to the first zero byte).
void encode_program_name(const std::string& name, char (&field)[PROGRAM_NAME_FIELD_SIZE]);
std::string decode_program_name(const char (&field)[PROGRAM_NAME_FIELD_SIZE]);

// True when a module with own_id may read a file carrying file_id.
bool is_compatible_unique_id(int32_t file_id, int32_t own_id) noexcept;

// The whole file for the owner's current program or bank; nothing when the owner gives no chunk.
std::optional<std::vector<uint8_t>> build_program_file(program_owner& owner, bool program_only);

// What a file holds, checked for size; the id is not yet compared.
struct program_file_contents {
    int32_t unique_id = 0;
    std::string program_name; // program files only, UTF-8
    int32_t chunk_size = 0;   // from none on: the chunk is there in full
    std::vector<uint8_t> chunk;
};

enum class program_file_problem {
    none,
    incomplete,     // ends inside its header or its chunk, or states no chunk at all
    not_compatible, // the unique id does not fit the owner
    too_large       // the chunk would be read whole and is beyond MAX_CHUNK_IN_MEMORY
};

// Reads a program file's (program_only) or a bank's header from the file's current position,
// which should be its start, and checks that the chunk is all there; the file is left at the
// chunk. Gives the problem; contents holds the file's unique id from not_compatible on, and the
// name and chunk size for none (the chunk itself is not read). The file's own errors pass on.
program_file_problem parse_program_file_header(platform::File& file, bool program_only, int32_t own_unique_id,
                                               program_file_contents& contents);

// The header as above, then the chunk into contents.chunk (refused beyond MAX_CHUNK_IN_MEMORY).
// contents is complete only for none. Bytes after the chunk are ignored.
program_file_problem parse_program_file(platform::File& file, bool program_only, int32_t own_unique_id,
                                        program_file_contents& contents);

// The message shown for a file whose id does not fit: "This file not compatible - " and the id.
std::string not_compatible_message(int32_t file_unique_id);

// The first line of a failed save's message; the file's error (path and cause) follows.
std::string cannot_save_message(bool program_only);

// Exact texts of the user's messages. A file that cannot be opened or written adds the file's
// error (path and cause) to its line.
inline constexpr const char* MSG_CANNOT_OPEN_FILE = "Couldn't open file.\n";
inline constexpr const char* MSG_CANNOT_SAVE_PROGRAM = "Couldn't save the program.\n";
inline constexpr const char* MSG_CANNOT_SAVE_BANK = "Couldn't save the bank.\n";
inline constexpr const char* MSG_SAVE_DISABLED = "Save Disabled by plugin";
inline constexpr const char* MSG_FILE_DAMAGED = "This file is damaged or incomplete.";
inline constexpr const char* MSG_PROGRAMS_NOT_TAKEN = "The programs in this file could not be loaded.";
inline constexpr const char* MSG_CHUNK_TOO_LARGE =
    "The programs in this file are too large to be loaded (more than 256 MB).";

// The path of the file to read or write. An empty path asks the user with the file dialog of
// the kind (nothing when cancelled); then a name without extension gets the kind's extension and
// a relative path the kind's default folder.
std::optional<std::string> choose_program_file_path(const std::string& path, bool program_only,
                                                    bool for_reading);

// Writes the owner's program or bank to the complete path. A refused chunk ("Save Disabled by
// plugin") or a failed write (the path and its cause) is told to the user and leaves the old file
// as it was. True when the file was written.
bool save_program_file(program_owner& owner, bool program_only, const std::string& path);

// Reads a program or bank from the complete path into the owner: the name of a program file
// first, then the chunk. A file that cannot be read, does not fit the owner, is incomplete or
// holds a chunk too large for an owner that needs it in memory is told to the user before the
// owner sees any of it; when the owner refuses the chunk (or its
// reader throws the framework's file or archive error) the user is told and the program's old
// name is put back. True when the owner took the file.
bool load_program_file(program_owner& owner, bool program_only, const std::string& path);

} // namespace kv
