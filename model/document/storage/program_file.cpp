/*
 * Saves and loads an owner's programs as a big-endian header followed by one opaque chunk, for
 * either a single program or a whole bank. Saving builds the complete file in memory, then writes
 * it in one go. Loading checks the header first, then hands the chunk to the owner, either from
 * memory or through a read-only window on the still open file. The parsing functions report a
 * problem code, while the save and load functions turn problems into message boxes and a bool.
 * Header fields are in host order everywhere except between the swap and the file.
 */
#include "model/document/storage/program_file.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "model/catalogue/module_factory.h"
#include "platform/framework/archive.h"
#include "platform/framework/disk_file.h"
#include "platform/framework/file.h"
#include "platform/framework/safe_write.h"
#include "platform/framework/text.h"
#include "platform/framework/user_services.h"

namespace kv {

namespace {

// The header's seven leading fields: magic to count.
constexpr size_t k_leading_fields = 7;
// Where a bank file keeps its chunk size.
constexpr size_t k_bank_chunk_size_offset = BANK_FILE_HEADER_SIZE - 4;

// Big-endian and host order differ only on little-endian hosts; the same swap goes both ways.
void swap_big_endian(void* data, size_t count) noexcept {
    // The count is in 32-bit values, not bytes.
    if constexpr (std::endian::native == std::endian::little) swap_int32_array(data, count);
}

// Swaps the integer fields only; the program name is a string of single bytes and must keep its
// order. Calling this twice restores the header, so it serves both writing and reading.
void swap_header_big_endian(program_file_header& header) noexcept {
    swap_big_endian(&header.chunk_magic, k_leading_fields);
    swap_big_endian(&header.chunk_size, 1);
}

void append_big_endian(std::vector<uint8_t>& bytes, int32_t value) {
    swap_big_endian(&value, 1);
    const auto* p = reinterpret_cast<const uint8_t*>(&value);
    bytes.insert(bytes.end(), p, p + 4);
}

// Reads exactly count bytes; false when the file ends first.
bool read_exactly(platform::File& file, void* buffer, size_t count) {
    return file.Read(buffer, count) == count;
}

void show_message(const std::string& text) {
    platform::MessageBox(text, {}, platform::mb_ok);
}

// The chunk's bytes of a program file, as a file of their own: an owner reading it as a stream
// can neither read past the chunk nor seek out of it. Read only.
class chunk_file : public platform::File {
  public:
    // Keeps a reference to the underlying file, which must stay open and outlive this object. The
    // path is copied so that errors name the real file.
    chunk_file(platform::File& file, uint64_t start, uint64_t size)
        : file_(file), start_(start), size_(size) {
        SetFilePath(file.GetFilePath());
    }

    size_t Read(void* buffer, size_t count) override {
        // Seek may leave the position past the end, so it is capped before the subtraction, which
        // would otherwise wrap around. With a size of 100, asking for 20 bytes at 90 reads 10, and
        // at 120 reads none.
        const uint64_t left = size_ - std::min(position_, size_);
        const size_t wanted = static_cast<size_t>(std::min<uint64_t>(count, left));
        if (wanted == 0) return 0;
        // Seeks before each read, so the result doesn't depend on where the underlying file was
        // left.
        file_.Seek(static_cast<int64_t>(start_ + position_), SeekFrom::begin);
        const size_t got = file_.Read(buffer, wanted);
        position_ += got;
        return got;
    }
    void Write(const void* /*buffer*/, size_t /*count*/) override {
        throw platform::FileException(platform::FileException::Cause::access_denied, GetFilePath(),
                                      "a program file's chunk is read only");
    }
    uint64_t Seek(int64_t offset, SeekFrom from) override {
        const int64_t base = from == SeekFrom::begin     ? 0
                             : from == SeekFrom::current ? static_cast<int64_t>(position_)
                                                         : static_cast<int64_t>(size_);
        // Compares against the base before adding, so that no negative position is ever cast to
        // unsigned. From the end of a 100-byte chunk, -100 lands on the start and -101 throws.
        // Going past the end is allowed; reads there return 0.
        if (offset < -base)
            throw platform::FileException(platform::FileException::Cause::bad_seek, GetFilePath(),
                                          "seek before the chunk's start");
        position_ = static_cast<uint64_t>(base + offset);
        return position_;
    }
    uint64_t GetPosition() const override { return position_; }
    uint64_t GetLength() const override { return size_; }

  private:
    platform::File& file_;
    uint64_t start_;
    uint64_t size_;
    uint64_t position_ = 0;
};

// Reads the chunk whose size the header gave into contents.chunk, in pieces: the vector grows
// only as bytes arrive, whatever the file did since its length was checked.
program_file_problem read_chunk(platform::File& file, program_file_contents& contents) {
    // This limit applies to chunks held in memory; an owner that reads its chunk as a stream never
    // comes through here.
    if (contents.chunk_size > MAX_CHUNK_IN_MEMORY) return program_file_problem::too_large;
    constexpr size_t piece = size_t{1} << 20;
    const auto size = static_cast<size_t>(contents.chunk_size);
    contents.chunk.clear();
    while (contents.chunk.size() < size) {
        const size_t done = contents.chunk.size();
        // The last piece is whatever is left: a chunk of 2.5 MiB is read as 1, 1 and 0.5 MiB.
        const size_t take = std::min(piece, size - done);
        contents.chunk.resize(done + take);
        if (!read_exactly(file, contents.chunk.data() + done, take)) {
            // A partial chunk is dropped, so that an incomplete file leaves no bytes a caller
            // could take for the whole.
            contents.chunk.clear();
            return program_file_problem::incomplete;
        }
    }
    return program_file_problem::none;
}

} // namespace

const char* program_file_extension(bool program_only) {
    return program_only ? "fxp" : "fxb";
}

// Resets the whole header, so fields not set here start out clean of earlier contents. The values
// are in host order and need the swap before they are written. The count of 1 suits a single
// program; a bank overwrites it.
void InitProgramFileHeader(program_owner& owner, program_file_header& header, int32_t kind) {
    header = program_file_header{};
    header.chunk_magic = PROGRAM_FILE_MAGIC;
    header.kind = kind;
    header.format_version = PROGRAM_FILE_VERSION;
    header.unique_id = owner.GetUniqueId();
    header.module_version = owner.GetVersion();
    header.count = 1;
}

void encode_program_name(const std::string& name, char (&field)[PROGRAM_NAME_FIELD_SIZE]) {
    // The field is zeroed first because a short name is copied without a terminator, and decoding
    // stops at the first zero.
    std::memset(field, 0, sizeof field);
    // Every Windows-1252 character is one byte, so a cut at 20 bytes never splits one.
    const std::string narrow = platform::utf8_to_cp1252(name);
    std::memcpy(field, narrow.data(), std::min(narrow.size(), PROGRAM_NAME_MAX_BYTES));
}

// The length search is bounded by the field, since a file may fill it completely without a zero.
std::string decode_program_name(const char (&field)[PROGRAM_NAME_FIELD_SIZE]) {
    return platform::cp1252_to_utf8(std::string_view(field, strnlen(field, sizeof field)));
}

// The two special ids differ: OWN_UNIQUE_ID matches on either side, ANY_UNIQUE_ID only when it
// stands in the file.
bool is_compatible_unique_id(int32_t file_id, int32_t own_id) noexcept {
    return file_id == own_id || file_id == ANY_UNIQUE_ID || file_id == OWN_UNIQUE_ID ||
           own_id == OWN_UNIQUE_ID;
}

// Returns nothing when the owner gives no chunk, that is a size of zero or less or a null pointer.
// The owner's buffer is copied into the result and is not freed here.
std::optional<std::vector<uint8_t>> build_program_file(program_owner& owner, bool program_only) {
    program_file_header header;
    InitProgramFileHeader(owner, header, program_only ? PROGRAM_FILE_KIND : BANK_FILE_KIND);
    void* data = nullptr;
    const int32_t size = owner.GetChunk(&data, program_only);
    if (size <= 0 || data == nullptr) return std::nullopt;

    if (program_only) {
        // Only a program file keeps its chunk size in this field; a bank has it in the last four
        // bytes of its longer header.
        header.chunk_size = size;
        encode_program_name(owner.GetProgramName(), header.program_name);
    } else {
        header.count = owner.GetProgramCount();
    }
    // Must come after the last field is set and before the header's bytes are copied, or the file
    // would hold mixed byte orders.
    swap_header_big_endian(header);

    const size_t header_size = program_only ? PROGRAM_FILE_HEADER_SIZE : BANK_FILE_HEADER_SIZE;
    std::vector<uint8_t> bytes;
    bytes.reserve(header_size + static_cast<size_t>(size));
    const auto* head = reinterpret_cast<const uint8_t*>(&header);
    bytes.insert(bytes.end(), head, head + sizeof header);
    if (!program_only) {
        // Fills the reserved area with zeros up to the size field; the four bytes appended next
        // complete the bank header.
        bytes.resize(k_bank_chunk_size_offset, 0);
        append_big_endian(bytes, size);
    }
    const auto* chunk = static_cast<const uint8_t*>(data);
    bytes.insert(bytes.end(), chunk, chunk + size);
    return bytes;
}

program_file_problem parse_program_file_header(platform::File& file, bool program_only, int32_t own_unique_id,
                                               program_file_contents& contents) {
    program_file_header header;
    if (!read_exactly(file, &header, sizeof header)) return program_file_problem::incomplete;
    swap_header_big_endian(header);
    // Set before the compatibility check, because the message for a refused file shows this id.
    contents.unique_id = header.unique_id;
    if (!is_compatible_unique_id(header.unique_id, own_unique_id))
        return program_file_problem::not_compatible;

    int32_t size = 0;
    if (program_only) {
        size = header.chunk_size;
        contents.program_name = decode_program_name(header.program_name);
    } else {
        // The rest of the reserved area, then the chunk size.
        uint8_t rest[BANK_FILE_HEADER_SIZE - PROGRAM_FILE_HEADER_SIZE];
        if (!read_exactly(file, rest, sizeof rest)) return program_file_problem::incomplete;
        // The size sits at the end of the reserved area, so the last four bytes are taken and the
        // rest is ignored. Copying them avoids reading an int32 from an unaligned address.
        std::memcpy(&size, rest + sizeof rest - 4, 4);
        swap_big_endian(&size, 1);
    }
    // Nothing is allocated for a size that the file cannot back.
    const uint64_t position = file.GetPosition();
    const uint64_t length = file.GetLength();
    // The position is compared with the length first, since their unsigned difference would wrap.
    // With 40 bytes left after the header, a size of 40 is accepted and 41 is incomplete. On
    // success the file stands at the chunk's first byte, which the callers rely on.
    if (size <= 0 || length < position || static_cast<uint64_t>(size) > length - position)
        return program_file_problem::incomplete;
    contents.chunk_size = size;
    return program_file_problem::none;
}

program_file_problem parse_program_file(platform::File& file, bool program_only, int32_t own_unique_id,
                                        program_file_contents& contents) {
    const program_file_problem problem =
        parse_program_file_header(file, program_only, own_unique_id, contents);
    return problem == program_file_problem::none ? read_chunk(file, contents) : problem;
}

std::string cannot_save_message(bool program_only) {
    return program_only ? MSG_CANNOT_SAVE_PROGRAM : MSG_CANNOT_SAVE_BANK;
}

std::string not_compatible_message(int32_t file_unique_id) {
    return "This file not compatible - " + four_cc_to_text(file_unique_id);
}

std::optional<std::string> choose_program_file_path(const std::string& path, bool program_only,
                                                    bool for_reading) {
    // A given path skips the dialog but still goes through CompleteFilePath with the same
    // extension. Nothing is returned when the user cancels the dialog or leaves the name empty.
    const std::string extension = program_file_extension(program_only);
    const ModuleFactory& catalogue = ModuleFactory::Instance();
    const std::string folder = catalogue.GetFolderForExtension(extension);

    std::string chosen = path;
    if (chosen.empty()) {
        std::string description = catalogue.FindFileType(extension).description;
        if (description.empty()) description = extension;
        platform::FileDialogRequest request;
        request.save = !for_reading;
        // With the description "Bank" and the extension "fxb" the filter reads "Bank
        // (*.fxb)|*.fxb|".
        request.filter = description + " (*." + extension + ")|*." + extension + "|";
        if (!folder.empty()) request.default_name = join_path(folder, "");
        std::optional<std::string> answer = platform::file_dialog(request);
        if (!answer || answer->empty()) return std::nullopt;
        chosen = std::move(*answer);
    }
    return CompleteFilePath(chosen, extension);
}

bool save_program_file(program_owner& owner, bool program_only, const std::string& path) {
    // The chunk comes first: a refusing owner must not cost the user the old file.
    const std::optional<std::vector<uint8_t>> bytes = build_program_file(owner, program_only);
    if (!bytes) {
        show_message(MSG_SAVE_DISABLED);
        return false;
    }
    try {
        platform::write_file_safely(path, *bytes);
    } catch (const platform::FileException& e) {
        // The exception names the path and the system's cause.
        show_message(cannot_save_message(program_only) + e.what());
        return false;
    }
    return true;
}

bool load_program_file(program_owner& owner, bool program_only, const std::string& path) {
    program_file_contents contents;
    program_file_problem problem;
    const bool streams = owner.ReadsChunkAsStream();
    // Declared outside the try block because a streaming owner reads from the file further down,
    // long after the header was parsed.
    std::optional<platform::DiskFile> file;
    uint64_t chunk_start = 0;
    try {
        file.emplace(path, platform::DiskFile::Mode::read);
        problem = parse_program_file_header(*file, program_only, owner.GetUniqueId(), contents);
        // Noted before read_chunk moves the position on; the streaming window starts here.
        chunk_start = file->GetPosition();
        if (problem == program_file_problem::none && !streams) problem = read_chunk(*file, contents);
    } catch (const platform::FileException& e) {
        show_message(MSG_CANNOT_OPEN_FILE + std::string(e.what()));
        return false;
    }
    if (problem == program_file_problem::not_compatible) {
        show_message(not_compatible_message(contents.unique_id));
        return false;
    }
    if (problem == program_file_problem::incomplete) {
        show_message(MSG_FILE_DAMAGED);
        return false;
    }
    if (problem == program_file_problem::too_large) {
        show_message(MSG_CHUNK_TOO_LARGE);
        return false;
    }

    // The owner gets the new name before the chunk, and the old one is kept so that it can be put
    // back if the chunk is not taken. A bank carries no name of its own, so nothing is changed for
    // it.
    std::string old_name;
    if (program_only) {
        old_name = owner.GetProgramName();
        owner.SetProgramName(contents.program_name);
    }
    // Collects the outcome of both ways of loading, so that one exit restores the name and shows a
    // single message.
    const char* failure = nullptr;
    try {
        int answer = 0;
        if (streams) {
            chunk_file chunk(*file, chunk_start, static_cast<uint64_t>(contents.chunk_size));
            answer = owner.SetChunkFromFile(chunk, program_only);
        } else {
            answer = owner.SetChunk(contents.chunk.data(), static_cast<int32_t>(contents.chunk.size()),
                                    program_only);
        }
        // Zero is the owner's answer for success; any other value means it did not take the
        // programs.
        if (answer != 0) failure = MSG_PROGRAMS_NOT_TAKEN;
    } catch (const platform::ArchiveException&) {
        failure = MSG_FILE_DAMAGED;
    } catch (const platform::FileException&) {
        failure = MSG_FILE_DAMAGED;
    }
    if (failure == nullptr) return true;
    // The old name returns before the message box opens, so the owner doesn't show the new one
    // while the user reads the message.
    if (program_only) owner.SetProgramName(old_name);
    show_message(failure);
    return false;
}

} // namespace kv
