/*
 * Walks the nested chunks of a RIFF file with an explicit stack instead of recursion. OpenFile and
 * Open both set file_ and end in ReadHeader, which fills stack_[0] with the outer chunk;
 * ReadChunks refuses to run without that entry. The walk then reads eight-byte headers, pushes an
 * entry for each LIST and looks up other chunks among the added matches. All reading goes through
 * read_exact, which seeks to an absolute position, so no step depends on where the last one left
 * the file.
 */
#include "platform/framework/riff_file.h"

#include "platform/framework/disk_file.h"
#include "platform/framework/file.h"

#include <algorithm>
#include <utility>

namespace kv::platform {

namespace {

constexpr uint32_t riff_id = riff_four_cc("RIFF");
constexpr uint32_t list_id = riff_four_cc("LIST");

// Assembles the value byte by byte, so host byte order and alignment do not matter: hex bytes 10
// 01 00 00 give 0x110, or 272.
uint32_t read_le32(const uint8_t* p) {
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

} // namespace

CRiffFile::riff_match::riff_match(std::string description, std::string_view parent_type,
                                  std::string_view chunk_id, std::vector<uint8_t>* data_out,
                                  int64_t* count_out, int32_t element_size, int64_t* offset_out,
                                  size_t copy_limit)
    : description(std::move(description)), parent_type(riff_four_cc(parent_type)),
      chunk_id(riff_four_cc(chunk_id)), data_out(data_out), count_out(count_out), element_size(element_size),
      offset_out(offset_out), copy_limit(copy_limit) {}

CRiffFile::CRiffFile() = default;
CRiffFile::~CRiffFile() = default;

bool CRiffFile::OpenFile(File& file, uint32_t& form_type) {
    form_type = 0;
    owned_.reset();
    file_ = &file;
    return ReadHeader(form_type);
}

bool CRiffFile::Open(const std::string& path, uint32_t& form_type) {
    form_type = 0;
    // Cleared before the attempt, so a failed open leaves ReadChunks nothing to walk.
    file_ = nullptr;
    try {
        owned_ = std::make_unique<DiskFile>(path, DiskFile::Mode::read);
    } catch (const FileException&) {
        owned_.reset();
        return true;
    }
    file_ = owned_.get();
    return ReadHeader(form_type);
}

bool CRiffFile::ReadHeader(uint32_t& form_type) {
    depth_ = 0;
    // Clearing the root first means a header that fails below leaves id 0, which ReadChunks
    // rejects.
    stack_[0] = chunk_info{};
    if (!file_) return true;
    uint8_t header[12];
    uint64_t start = 0;
    try {
        start = file_->GetPosition();
        file_length_ = file_->GetLength();
    } catch (const FileException&) {
        return true;
    }
    if (!read_exact(start, header, sizeof header)) return true;
    const uint32_t size = read_le32(header + 4);
    // The size includes the four bytes of the form type; refusing less than 4 also keeps next at
    // or below end.
    if (read_le32(header) != riff_id || size < 4) return true;
    chunk_info& riff = stack_[0];
    riff.id = riff_id;
    riff.type = read_le32(header + 8);
    // The size leaves out the eight header bytes: with start 0 and size 36 the chunk ends at 44,
    // and its first child is at 12.
    riff.end = start + 8 + size;
    riff.next = start + 12;
    form_type = riff.type;
    return false;
}

void CRiffFile::AddMatch(const riff_match& match) {
    matches_.push_back(match);
}

bool CRiffFile::ReadChunks() {
    if (!file_ || stack_[0].id != riff_id) return true;
    const bool failed = walk();
    file_ = nullptr;
    if (owned_) {
        try {
            static_cast<DiskFile&>(*owned_).Close();
        } catch (const FileException&) {
            // Nothing was written; the data read is complete whatever closing says.
        }
        owned_.reset();
    }
    stack_[0].id = 0;
    return failed;
}

bool CRiffFile::walk() {
    // A "RIFF" chunk that claims more bytes than the file has was cut short.
    if (stack_[0].end > file_length_) return true;
    depth_ = 0;
    for (;;) {
        // In every entry next stays at or below end, so the unsigned subtraction below cannot
        // wrap.
        chunk_info& parent = stack_[depth_];
        // Fewer bytes than a chunk header left: the enclosing chunk has ended.
        if (parent.end - parent.next < 8) {
            if (depth_ == 0) return false;
            --depth_;
            continue;
        }
        uint8_t header[8];
        if (!read_exact(parent.next, header, sizeof header)) return true;
        const uint32_t id = read_le32(header);
        const uint32_t size = read_le32(header + 4);
        const uint64_t data = parent.next + 8;
        // With data at 20 and size 5, end is 25 and the next chunk starts at 26, or at 25 if the
        // parent ends there.
        const uint64_t end = data + size;
        if (end > parent.end) return true;
        // The pad byte after an odd-sized chunk may be missing at the end of its parent.
        parent.next = std::min(end + (size & 1u), parent.end);

        if (id == list_id) {
            if (size < 4 || depth_ + 1 >= stack_size) return true;
            uint8_t type[4];
            if (!read_exact(data, type, sizeof type)) return true;
            // The parent's next already points past this list, so popping the entry later resumes
            // with the chunk that follows it.
            ++depth_;
            stack_[depth_] = chunk_info{id, read_le32(type), end, data + 4};
            continue;
        }

        const riff_match* match = find_match(parent.type, id);
        if (!match) continue;
        if (match->count_out)
            *match->count_out =
                match->element_size > 0 ? size / static_cast<uint32_t>(match->element_size) : 0;
        if (match->offset_out) *match->offset_out = static_cast<int64_t>(data);
        if (match->data_out) {
            // Filled locally and moved out only after a full read, so a failure leaves data_out
            // untouched, though count_out and offset_out are already set.
            std::vector<uint8_t> copy(std::min<uint64_t>(size, match->copy_limit));
            if (!read_exact(data, copy.data(), copy.size())) return true;
            *match->data_out = std::move(copy);
        }
    }
}

bool CRiffFile::read_exact(uint64_t position, void* buffer, size_t count) {
    try {
        file_->Seek(static_cast<int64_t>(position), File::SeekFrom::begin);
        auto* out = static_cast<uint8_t*>(buffer);
        while (count > 0) {
            const size_t n = file_->Read(out, count);
            // Read may deliver less than asked, hence the loop; zero bytes means the file ended
            // too early.
            if (n == 0) return false;
            out += n;
            count -= n;
        }
    } catch (const FileException&) {
        return false;
    }
    return true;
}

const CRiffFile::riff_match* CRiffFile::find_match(uint32_t parent_type, uint32_t chunk_id) const {
    for (auto it = matches_.rbegin(); it != matches_.rend(); ++it)
        if (it->parent_type == parent_type && it->chunk_id == chunk_id) return &*it;
    return nullptr;
}

} // namespace kv::platform
