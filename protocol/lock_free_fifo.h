#pragma once
// Byte rings between the editor (GUI thread) and the engine thread. They share no lock: one
// thread writes, one reads, and they meet only through two atomic positions.
//
// A message is a frame of bytes. The writer appends a frame's bytes and then commits it; the
// reader sees a frame only after its commit, and always sees it whole. Every committed frame's
// end is remembered in a second ring, so the reader can always find the next frame even when a
// receiver was unknown or read the wrong amount of payload: no frame can desynchronise the next.
//
// Threads: every writer operation (write_byte, write, commit, abandon_frame) is called by the one
// writing thread, every reader operation (begin_frame, read, end_frame, empty) by the one reading
// thread; the counters may be read from any thread. Nothing here allocates after construction.

#include <atomic>
#include <cstdint>
#include <memory>

#include "platform/framework/clock.h"

namespace kv {

class snapshot_store;

// Told on the writing thread after a frame has been published.
class queue_commit_listener {
  public:
    virtual void on_queue_commit() = 0;

  protected:
    ~queue_commit_listener() = default;
};

// Why the reader threw a frame away.
enum class discard_reason : int32_t {
    none = 0,
    unknown_handle = 1, // no receiver under the frame's handle
    malformed = 2,      // the frame ended before its handle, id or payload did
};

class lock_free_fifo {
  public:
    // Longest total wait of a waiting writer for one frame, and its step.
    static constexpr int32_t frame_wait_ms = 500;
    static constexpr int32_t wait_step_ms = 10;

    // size: bytes in the ring; it holds at most size - 1. clock: whose sleep a waiting writer (the
    // editor's) passes time with while the ring is full; null for a writer that never waits (the
    // engine side), which drops a frame at once when the ring is full.
    explicit lock_free_fifo(int32_t size, platform::Clock* clock = nullptr);
    virtual ~lock_free_fifo();
    lock_free_fifo(const lock_free_fifo&) = delete;
    lock_free_fifo& operator=(const lock_free_fifo&) = delete;

    int32_t size() const noexcept { return size_; }

    // --- writer ---
    // Append to the frame being written. When the ring stays full (after waiting, for a waiting
    // writer, then after on_full) the whole frame is dropped and counted, and the rest of its
    // bytes are ignored until the next commit. A frame that could never fit is refused at once.
    void write_byte(uint8_t byte) noexcept;
    void write(int32_t length, const void* data) noexcept;
    // Publishes the frame written since the last commit; true when it was published (or was
    // empty), false when it had been dropped or refused.
    virtual bool commit() { return publish(); }
    // The ring stayed full for a whole wait; a subclass may make room here.
    virtual void on_full() noexcept {}
    // Forgets the bytes written since the last commit.
    void abandon_frame() noexcept;

    // --- reader ---
    // True when no committed frame is waiting.
    bool empty() const noexcept;
    // Opens the next committed frame; false when there is none. The reader reads only inside the
    // open frame.
    bool begin_frame() noexcept;
    // Reads length bytes of the open frame; false, with nothing read, when the frame has fewer
    // left (or none is open). Never waits and never makes bytes up.
    bool read(int32_t length, void* data) noexcept;
    int32_t frame_bytes_left() const noexcept;
    // Skips what is left of the open frame and closes it.
    void end_frame() noexcept;
    // Reader's record of a frame it threw away (counted; the last one kept for the log).
    void note_discard(int32_t handle, int32_t id, discard_reason why) noexcept;

    // Empties the ring. Only while neither side runs (an engine being torn down).
    void reset() noexcept;

    // The store of the snapshots whose addresses travel through this queue; null for a queue
    // that carries none.
    virtual snapshot_store* snapshots() noexcept { return nullptr; }

    // --- counters, any thread ---
    uint32_t dropped_frames() const noexcept { return dropped_.load(std::memory_order_relaxed); }
    uint32_t refused_frames() const noexcept { return refused_.load(std::memory_order_relaxed); }
    uint32_t discarded_frames() const noexcept { return discarded_.load(std::memory_order_relaxed); }
    struct discard_record {
        int32_t handle;
        int32_t id;
        discard_reason why;
    };
    discard_record last_discard() const noexcept;

  protected:
    // The base commit: publishes the frame (release order after its bytes).
    bool publish() noexcept;

  private:
    int32_t distance(int32_t from, int32_t to) const noexcept { return (to - from + size_) % size_; }
    int32_t free_space() noexcept;
    bool wait_for_space() noexcept;
    void fail_frame(bool refused) noexcept;

    const int32_t size_;
    std::unique_ptr<uint8_t[]> buffer_;
    // End position of each committed frame not yet opened by the reader; a ring of size_ entries
    // never overflows because every frame holds at least one byte.
    std::unique_ptr<int32_t[]> frame_ends_;
    platform::Clock* const clock_;

    // Shared positions (0 .. size_ - 1).
    std::atomic<int32_t> read_{0};      // written by the reader
    std::atomic<int32_t> committed_{0}; // written by the writer

    // Writer's own state.
    int32_t write_pos_ = 0;
    int32_t committed_pos_ = 0;
    int32_t read_seen_ = 0; // last read position the writer loaded
    int32_t ends_written_ = 0;
    int32_t wait_left_ms_ = 0;
    bool frame_failed_ = false;

    // Reader's own state.
    int32_t read_pos_ = 0;
    int32_t frame_end_ = 0;
    int32_t ends_read_ = 0;
    bool frame_open_ = false;

    std::atomic<uint32_t> dropped_{0};
    std::atomic<uint32_t> refused_{0};
    std::atomic<uint32_t> discarded_{0};
    std::atomic<int32_t> last_discard_handle_{0};
    std::atomic<int32_t> last_discard_id_{0};
    std::atomic<int32_t> last_discard_why_{0};
};

// Engine-to-editor queue, owned by the application: written by whichever thread runs the
// scheduler, which never waits (a full queue drops the frame and counts it); read by the GUI
// timer. The owner's hook is told of each published frame and may be null.
class dsp_to_ui_que final : public lock_free_fifo {
  public:
    static constexpr int32_t queue_size = 10000;
    explicit dsp_to_ui_que(queue_commit_listener* owner = nullptr);
    bool commit() override;

  private:
    queue_commit_listener* const owner_;
};

} // namespace kv
