/*
 * Builds the text of a file failure and keeps a byte file in memory. MemFile's reads, writes and
 * seeks share one position, and attached_ decides which storage they touch: null means the
 * growable own_, otherwise the caller's fixed span. Attach and Detach switch between the two and
 * put the position back to 0.
 */
#include "platform/framework/file.h"

#include <algorithm>
#include <cstring>

namespace kv::platform {

namespace {
const char* cause_text(FileException::Cause cause) {
    switch (cause) {
    case FileException::Cause::not_found:
        return "file not found";
    case FileException::Cause::access_denied:
        return "access denied";
    case FileException::Cause::bad_seek:
        return "bad seek";
    case FileException::Cause::end_of_file:
        return "unexpected end of file";
    case FileException::Cause::disk_full:
        return "disk full";
    case FileException::Cause::size_limit:
        return "the file size limit is reached";
    case FileException::Cause::io_error:
        return "input/output error";
    case FileException::Cause::read_only_file_system:
        return "the file system is read-only";
    case FileException::Cause::hard_linked:
        return "the file has other names (hard links)";
    case FileException::Cause::generic:
        break;
    }
    return "file error";
}
} // namespace

// The base class is built first, so path is still whole there and is moved into path_ last. An
// empty path with disk_full and detail "x" reads "(memory): disk full (x)".
FileException::FileException(Cause cause, std::string path, const std::string& detail)
    : std::runtime_error((path.empty() ? std::string("(memory)") : path) + ": " + cause_text(cause) +
                         (detail.empty() ? "" : " (" + detail + ")")),
      cause_(cause), path_(std::move(path)) {}

size_t MemFile::Read(void* buffer, size_t count) {
    const uint64_t len = GetLength();
    // A seek may have left the position past the end; without this test len - pos_ would wrap to a
    // huge count.
    if (pos_ >= len) return 0;
    const size_t n = static_cast<size_t>(std::min<uint64_t>(count, len - pos_));
    if (n) std::memcpy(buffer, data() + pos_, n);
    pos_ += n;
    return n;
}

void MemFile::Write(const void* buffer, size_t count) {
    if (!count) return;
    if (attached_) {
        // Subtracting avoids overflow in pos_ + count, and the first test keeps the subtraction
        // from wrapping. With size 8 and position 6, a count of 3 exceeds 2 and throws before a
        // byte or the position changes.
        if (pos_ > attached_size_ || count > attached_size_ - pos_)
            throw FileException(FileException::Cause::disk_full, path_, "attached buffer is full");
        std::memcpy(attached_ + pos_, buffer, count);
    } else {
        if (pos_ + count > own_.size()) own_.resize(pos_ + count);
        std::memcpy(own_.data() + pos_, buffer, count);
    }
    pos_ += count;
}

uint64_t MemFile::Seek(int64_t offset, SeekFrom from) {
    int64_t base = 0;
    if (from == SeekFrom::current) base = static_cast<int64_t>(pos_);
    if (from == SeekFrom::end) base = static_cast<int64_t>(GetLength());
    int64_t target = 0;
    // Signed overflow would be undefined, so the sum is checked. From the end of 10 bytes, offset
    // -3 gives 7; a refused seek leaves the position alone.
    if (__builtin_add_overflow(base, offset, &target))
        throw FileException(FileException::Cause::bad_seek, path_, "position out of range");
    if (target < 0) throw FileException(FileException::Cause::bad_seek, path_, "before the start");
    // Seeking past the end of an owned buffer is allowed; a later write fills the gap with zeros.
    pos_ = static_cast<uint64_t>(target);
    return pos_;
}

void MemFile::Attach(uint8_t* data, size_t size) {
    own_.clear();
    attached_ = data;
    attached_size_ = size;
    pos_ = 0;
}

std::vector<uint8_t> MemFile::Detach() {
    std::vector<uint8_t> out;
    if (attached_) {
        // The caller already holds these bytes, so they are only let go and the returned vector is
        // empty.
        attached_ = nullptr;
        attached_size_ = 0;
    } else {
        out = std::move(own_);
        own_.clear();
    }
    pos_ = 0;
    return out;
}

} // namespace kv::platform
