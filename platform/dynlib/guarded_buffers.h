#pragma once
// Sample buffers handed to a plug-in's code. Each buffer has guard room of at least
// guard_samples on both sides, filled with a pattern no plug-in writes, and past each room a page
// that cannot be touched: a plug-in that writes past its buffer (its block size past is a common
// fault) or before it writes into the guard room, where overran() sees it after the call, before
// anything of the program's was harmed; one that writes further faults inside its own call, where
// the crash record names it.
//
// make on the thread that builds or opens the engine (it maps memory); the buffers, overran and
// rearm from the engine thread: they neither allocate nor lock.

#include <cstddef>
#include <vector>

namespace kv::platform {

class guarded_buffers {
  public:
    // Room past each buffer (and at least as much before it) that an overrun is caught in: 64 Ki
    // samples and a page.
    static constexpr size_t guard_samples = 65536 + 1024;

    guarded_buffers() = default;
    ~guarded_buffers();
    guarded_buffers(const guarded_buffers&) = delete;
    guarded_buffers& operator=(const guarded_buffers&) = delete;

    // count buffers of length samples each, silent; the earlier ones go. False when the memory
    // cannot be had (then there are none).
    bool make(size_t count, size_t length);
    void clear() noexcept;

    size_t count() const noexcept { return buffers_.size(); }
    size_t length() const noexcept { return length_; }
    float* operator[](size_t index) const noexcept { return buffers_[index]; }
    float* const* data() const noexcept { return buffers_.data(); }

    // Whether a plug-in wrote into any buffer's guard rooms. It looks at each room next to the
    // buffer and at samples spread through it, so a run of writes from the buffer is seen
    // wherever it stops.
    bool overran() const noexcept;
    // Fills the guard rooms again (after an overrun was dealt with).
    void rearm() noexcept;

  private:
    std::vector<float*> buffers_;
    size_t length_ = 0;
    size_t lead_bytes_ = 0;    // of each buffer's mapping, before the buffer
    size_t mapped_bytes_ = 0;  // of each buffer's mapping, its untouchable pages included
    size_t front_samples_ = 0; // of the guard room before each buffer
};

} // namespace kv::platform
