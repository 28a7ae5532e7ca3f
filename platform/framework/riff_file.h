#pragma once
// Reader of RIFF files (WAV, SoundFont): the caller names the chunks it wants by (enclosing form
// or list type, chunk id) and the reader walks the chunk tree once, handing out for each wanted
// chunk its element count, the file position of its data and, when asked, a copy of the data.
// It knows nothing about what any chunk means.
//
// Every chunk is checked against the chunk that encloses it and against the file before anything
// is read or allocated, so a copy never exceeds the bytes the file holds. A truncated or damaged
// file, or lists nested deeper than the chunk stack, fail the walk.
//
// Calling order: construct, OpenFile (or Open), test the form type, AddMatch for each wanted
// chunk, ReadChunks, destroy. A reader serves one file once. It belongs to the thread that uses it;
// it reads files, so never use it on the audio path.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace kv::platform {

class File;

// Code of a RIFF chunk id: the first four bytes of the text in file order, the first byte lowest,
// so that a code compares equal to the four bytes read little-endian from the file. Ids are
// case-sensitive and a space counts ("fmt "); a shorter text is padded with spaces.
constexpr uint32_t riff_four_cc(std::string_view text) noexcept {
    uint32_t code = 0;
    for (size_t i = 0; i < 4; ++i) {
        const uint32_t byte = i < text.size() ? static_cast<unsigned char>(text[i]) : uint32_t{' '};
        code |= byte << (8 * i);
    }
    return code;
}

class CRiffFile {
  public:
    // One wanted chunk. The outputs are written by ReadChunks only when the chunk is found, so
    // callers set them beforehand; any of them may be null.
    struct riff_match {
        riff_match(std::string description, std::string_view parent_type, std::string_view chunk_id,
                   std::vector<uint8_t>* data_out, int64_t* count_out, int32_t element_size,
                   int64_t* offset_out, size_t copy_limit = SIZE_MAX);

        std::string description; // for reporting only; the walk ignores it
        uint32_t parent_type;    // form type of "RIFF", or list type of the "LIST" directly around it
        uint32_t chunk_id;
        std::vector<uint8_t>* data_out; // receives a copy of the chunk's first bytes
        int64_t* count_out;             // chunk size / element size, remainder dropped
        int32_t element_size;           // bytes; 0 or below gives a count of 0
        int64_t* offset_out;            // position of the chunk's first data byte in the file
        // The most bytes data_out receives: a reader that uses a fixed part of a chunk takes only
        // that, however large the chunk claims to be (count_out still tells its size).
        size_t copy_limit;
    };

    CRiffFile();
    ~CRiffFile();
    CRiffFile(const CRiffFile&) = delete;
    CRiffFile& operator=(const CRiffFile&) = delete;

    // Prepares the caller's open file, reading from its current position (positions handed out
    // later are positions in that file). The file must outlive the reader and stays open. Returns
    // true on failure; form_type is 0 then, else the type of the outer "RIFF" chunk.
    bool OpenFile(File& file, uint32_t& form_type);
    // The same for a file opened by name for reading; the reader closes it in ReadChunks.
    bool Open(const std::string& path, uint32_t& form_type);
    // Reads the first chunk header at the current position; true when it is not a "RIFF" chunk
    // with a form type (form_type stays 0).
    bool ReadHeader(uint32_t& form_type);

    void AddMatch(const riff_match& match);

    // Walks every chunk once and fills the outputs of the matches; for each chunk only the match
    // added last with its (parent type, chunk id) is served, and a chunk that occurs again
    // overwrites what the earlier one gave. Closes a file opened by name. Returns true on failure
    // (not opened, truncated or damaged file, lists nested deeper than 29 levels); outputs filled
    // before the failure keep their values.
    bool ReadChunks();

  private:
    struct chunk_info {
        uint32_t id = 0;
        uint32_t type = 0; // form or list type
        uint64_t end = 0;  // position after the chunk's data (its pad byte not counted)
        uint64_t next = 0; // position of the next chunk inside it
    };
    static constexpr int stack_size = 30; // the "RIFF" chunk and 29 nested "LIST" levels

    bool walk();
    bool read_exact(uint64_t position, void* buffer, size_t count);
    const riff_match* find_match(uint32_t parent_type, uint32_t chunk_id) const;

    std::unique_ptr<File> owned_;
    File* file_ = nullptr;
    uint64_t file_length_ = 0;
    std::vector<riff_match> matches_;
    int depth_ = 0;
    std::array<chunk_info, stack_size> stack_{};
};

} // namespace kv::platform
