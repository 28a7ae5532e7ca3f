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

// Whether a guard room of `samples` is as filled. Its samples next to the buffer (at its start,
// or at its end when `near_end`) are each looked at, then one in every k_guard_stride, and the
// far end, so that a run of writes from the buffer is seen wherever it stops.
bool guard_intact(const float* room, size_t samples, bool near_end) noexcept {
    const auto intact = [room, samples, near_end](size_t i) noexcept {
        uint32_t word = 0;
        std::memcpy(&word, room + (near_end ? samples - 1 - i : i), sizeof word);
        return word == k_guard_word;
    };
    for (size_t i = 0; i < k_guard_head; ++i)
        if (!intact(i)) return false;
    for (size_t i = k_guard_head; i < samples; i += k_guard_stride)
        if (!intact(i)) return false;
    return intact(samples - 1);
}

void fill_guard(float* room, size_t samples) noexcept {
    for (size_t i = 0; i < samples; ++i) std::memcpy(room + i, &k_guard_word, 4);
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
    front_samples_ = 0;
}

bool guarded_buffers::make(size_t count, size_t length) {
    clear();
    const size_t page = page_size();
    // Each mapping: an untouchable page, the guard room in front (from a page's start), the
    // buffer, the guard room behind (to a page's end), and another untouchable page. What the
    // page size leaves over widens the room in front.
    const size_t used = (guard_samples + length + guard_samples) * sizeof(float);
    const size_t front = guard_samples * sizeof(float) + (page - used % page) % page;
    const size_t touchable = front + (length + guard_samples) * sizeof(float);
    buffers_.reserve(count);
    mapped_bytes_ = page + touchable + page;
    lead_bytes_ = page + front;
    front_samples_ = front / sizeof(float);
    for (size_t i = 0; i < count; ++i) {
        void* mapping =
            ::mmap(nullptr, mapped_bytes_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (mapping == MAP_FAILED) {
            clear();
            return false;
        }
        auto* base = static_cast<char*>(mapping);
        if (::mprotect(base, page, PROT_NONE) != 0 ||
            ::mprotect(base + page + touchable, page, PROT_NONE) != 0) {
            ::munmap(mapping, mapped_bytes_);
            clear();
            return false;
        }
        // The room in front is a whole number of samples, so each buffer still starts on a
        // float's boundary.
        buffers_.push_back(reinterpret_cast<float*>(base + lead_bytes_));
    }
    length_ = length;
    rearm();
    return true;
}

bool guarded_buffers::overran() const noexcept {
    for (float* buffer : buffers_)
        if (!guard_intact(buffer + length_, guard_samples, false) ||
            !guard_intact(buffer - front_samples_, front_samples_, true))
            return true;
    return false;
}

void guarded_buffers::rearm() noexcept {
    for (float* buffer : buffers_) {
        fill_guard(buffer + length_, guard_samples);
        fill_guard(buffer - front_samples_, front_samples_);
    }
}

} // namespace kv::platform
