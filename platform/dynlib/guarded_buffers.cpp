#include "platform/dynlib/guarded_buffers.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>

namespace kv::platform {

namespace {

// A quiet NaN with a payload: no arithmetic a plug-in does produces it.
constexpr uint32_t k_guard_word = 0x7FC5A17Eu;
// Every sample of the room's start is looked at, then one in every k_guard_stride.
constexpr size_t k_guard_head = 64;
constexpr size_t k_guard_stride = 61;

size_t page_size() noexcept {
    const long size = ::sysconf(_SC_PAGESIZE);
    return size > 0 ? static_cast<size_t>(size) : 4096;
}

bool guard_intact(const float* room) noexcept {
    const auto intact = [room](size_t i) noexcept {
        uint32_t word = 0;
        std::memcpy(&word, room + i, sizeof word);
        return word == k_guard_word;
    };
    for (size_t i = 0; i < k_guard_head; ++i)
        if (!intact(i)) return false;
    for (size_t i = k_guard_head; i < guarded_buffers::guard_samples; i += k_guard_stride)
        if (!intact(i)) return false;
    return intact(guarded_buffers::guard_samples - 1);
}

void fill_guard(float* room) noexcept {
    for (size_t i = 0; i < guarded_buffers::guard_samples; ++i) std::memcpy(room + i, &k_guard_word, 4);
}

} // namespace

guarded_buffers::~guarded_buffers() {
    clear();
}

void guarded_buffers::clear() noexcept {
    for (float* buffer : buffers_) ::munmap(reinterpret_cast<char*>(buffer) - lead_bytes_, mapped_bytes_);
    buffers_.clear();
    length_ = 0;
    lead_bytes_ = 0;
    mapped_bytes_ = 0;
}

bool guarded_buffers::make(size_t count, size_t length) {
    clear();
    const size_t page = page_size();
    // The guard room ends where a page ends, so that the next sample is the untouchable page's.
    const size_t used = (length + guard_samples) * sizeof(float);
    const size_t lead = (page - used % page) % page;
    const size_t touchable = lead + used;
    buffers_.reserve(count);
    mapped_bytes_ = touchable + page;
    lead_bytes_ = lead;
    for (size_t i = 0; i < count; ++i) {
        void* mapping =
            ::mmap(nullptr, mapped_bytes_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (mapping == MAP_FAILED) {
            clear();
            return false;
        }
        auto* base = static_cast<char*>(mapping);
        if (::mprotect(base + touchable, page, PROT_NONE) != 0) {
            ::munmap(mapping, mapped_bytes_);
            clear();
            return false;
        }
        // The lead is before the buffer, so each buffer still starts on a float's boundary.
        buffers_.push_back(reinterpret_cast<float*>(base + lead));
    }
    length_ = length;
    rearm();
    return true;
}

bool guarded_buffers::overran() const noexcept {
    for (float* buffer : buffers_)
        if (!guard_intact(buffer + length_)) return true;
    return false;
}

void guarded_buffers::rearm() noexcept {
    for (float* buffer : buffers_) fill_guard(buffer + length_);
}

} // namespace kv::platform
