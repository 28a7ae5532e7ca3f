/*
 * Moves whole frames of bytes from one writing thread to one reading thread through a ring.
 * write() copies bytes past the committed position, and publish() records where the frame ends and
 * releases it to the reader. begin_frame() then opens it, read() consumes it and end_frame() gives
 * the space back. A frame that fails part way is rolled back and stays failed until publish() or
 * abandon_frame() clears the mark.
 */
#include "protocol/lock_free_fifo.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace kv {

lock_free_fifo::lock_free_fifo(int32_t size, platform::Clock* clock)
    : size_(size), clock_(clock), wait_left_ms_(clock ? frame_wait_ms : 0) {
    if (size < 2) throw std::invalid_argument("lock_free_fifo: a ring needs at least two bytes");
    buffer_ = std::make_unique<uint8_t[]>(static_cast<size_t>(size));
    frame_ends_ = std::make_unique<int32_t[]>(static_cast<size_t>(size));
}

lock_free_fifo::~lock_free_fifo() = default;

// --- writer ---

int32_t lock_free_fifo::free_space() noexcept {
    // One byte stays unused so that equal positions can only mean an empty ring: with size 10,
    // read 7 and write 2, the distance is 5 and the space 4. The cached read position can only
    // understate the space, so the atomic is loaded only when none seems left.
    int32_t space = size_ - 1 - distance(read_seen_, write_pos_);
    if (space == 0) {
        // Pairs with the reader's release: the bytes it finished with may now be overwritten.
        read_seen_ = read_.load(std::memory_order_acquire);
        space = size_ - 1 - distance(read_seen_, write_pos_);
    }
    return space;
}

// The budget belongs to the frame, not to one call: 500 ms in steps of 10 allows at most 50 sleeps
// before on_full() is asked to make room. Without a clock the budget is zero, so the null pointer
// is never used.
bool lock_free_fifo::wait_for_space() noexcept {
    while (wait_left_ms_ > 0) {
        clock_->sleep_ms(wait_step_ms);
        wait_left_ms_ -= wait_step_ms;
        if (free_space() > 0) return true;
    }
    on_full();
    return free_space() > 0;
}

void lock_free_fifo::fail_frame(bool refused) noexcept {
    // committed_ has not moved, so the reader never saw these bytes and stepping back removes
    // them.
    write_pos_ = committed_pos_;
    frame_failed_ = true;
    (refused ? refused_ : dropped_).fetch_add(1, std::memory_order_relaxed);
}

void lock_free_fifo::write_byte(uint8_t byte) noexcept {
    write(1, &byte);
}

void lock_free_fifo::write(int32_t length, const void* data) noexcept {
    if (frame_failed_ || length <= 0) return;
    // The sum is widened to 64 bits so that a huge length cannot overflow. In a ring of 10, a
    // frame holding 6 bytes that asks for 4 more is refused, since waiting could never free more
    // than 9.
    if (distance(committed_pos_, write_pos_) + static_cast<int64_t>(length) > size_ - 1) {
        fail_frame(true);
        return;
    }
    auto* from = static_cast<const uint8_t*>(data);
    while (length > 0) {
        int32_t space = free_space();
        if (space == 0) {
            if (!wait_for_space()) {
                fail_frame(false);
                return;
            }
            space = free_space();
        }
        // Stops at the ring's end and lets the loop go on from position 0: with size 10, position
        // 8 and 5 bytes to write, it copies 2, then 3 if space allows.
        const int32_t n = std::min({space, length, size_ - write_pos_});
        std::memcpy(buffer_.get() + write_pos_, from, static_cast<size_t>(n));
        write_pos_ = (write_pos_ + n) % size_;
        from += n;
        length -= n;
    }
}

void lock_free_fifo::abandon_frame() noexcept {
    write_pos_ = committed_pos_;
    frame_failed_ = false;
    wait_left_ms_ = clock_ ? frame_wait_ms : 0;
}

bool lock_free_fifo::publish() noexcept {
    const bool intact = !frame_failed_;
    frame_failed_ = false;
    wait_left_ms_ = clock_ ? frame_wait_ms : 0;
    // An empty frame reports success but gets no end entry, which keeps the entries fewer than the
    // ring's bytes.
    if (!intact || write_pos_ == committed_pos_) return intact;
    frame_ends_[ends_written_] = write_pos_;
    ends_written_ = (ends_written_ + 1) % size_;
    committed_pos_ = write_pos_;
    // Orders the frame's bytes and its end entry before the reader can see the new position.
    committed_.store(committed_pos_, std::memory_order_release);
    return true;
}

// --- reader ---

bool lock_free_fifo::empty() const noexcept {
    return committed_.load(std::memory_order_acquire) == read_pos_;
}

bool lock_free_fifo::begin_frame() noexcept {
    if (frame_open_) end_frame();
    // The acquire load in empty() makes the end entry and the frame's bytes visible before they
    // are used.
    if (empty()) return false;
    frame_end_ = frame_ends_[ends_read_];
    ends_read_ = (ends_read_ + 1) % size_;
    frame_open_ = true;
    return true;
}

int32_t lock_free_fifo::frame_bytes_left() const noexcept {
    return frame_open_ ? distance(read_pos_, frame_end_) : 0;
}

bool lock_free_fifo::read(int32_t length, void* data) noexcept {
    if (length < 0 || length > frame_bytes_left()) return false;
    auto* to = static_cast<uint8_t*>(data);
    while (length > 0) {
        const int32_t n = std::min(length, size_ - read_pos_);
        std::memcpy(to, buffer_.get() + read_pos_, static_cast<size_t>(n));
        read_pos_ = (read_pos_ + n) % size_;
        to += n;
        length -= n;
    }
    return true;
}

void lock_free_fifo::end_frame() noexcept {
    if (!frame_open_) return;
    frame_open_ = false;
    read_pos_ = frame_end_;
    // Hands the whole frame back to the writer, after its bytes were read.
    read_.store(read_pos_, std::memory_order_release);
}

void lock_free_fifo::note_discard(int32_t handle, int32_t id, discard_reason why) noexcept {
    last_discard_handle_.store(handle, std::memory_order_relaxed);
    last_discard_id_.store(id, std::memory_order_relaxed);
    last_discard_why_.store(static_cast<int32_t>(why), std::memory_order_relaxed);
    // Counted last, with release, so that a thread acquiring this count in last_discard() sees the
    // fields of that discard or newer ones.
    discarded_.fetch_add(1, std::memory_order_release);
}

lock_free_fifo::discard_record lock_free_fifo::last_discard() const noexcept {
    (void)discarded_.load(std::memory_order_acquire);
    return {last_discard_handle_.load(std::memory_order_relaxed),
            last_discard_id_.load(std::memory_order_relaxed),
            static_cast<discard_reason>(last_discard_why_.load(std::memory_order_relaxed))};
}

void lock_free_fifo::reset() noexcept {
    // Both sides' private positions must return to zero together with the atomics. The drop,
    // refusal and discard counts are kept.
    write_pos_ = committed_pos_ = read_seen_ = read_pos_ = frame_end_ = 0;
    ends_written_ = ends_read_ = 0;
    frame_failed_ = frame_open_ = false;
    wait_left_ms_ = clock_ ? frame_wait_ms : 0;
    read_.store(0, std::memory_order_release);
    committed_.store(0, std::memory_order_release);
}

// --- the two queues ---

dsp_to_ui_que::dsp_to_ui_que(queue_commit_listener* owner) : lock_free_fifo(queue_size), owner_(owner) {}

bool dsp_to_ui_que::commit() {
    const bool published = publish();
    if (published && owner_) owner_->on_queue_commit();
    return published;
}

} // namespace kv
