#pragma once
// A recorder's way to disk. While a device plays in real time, the engine thread copies its
// frames into a lock-free ring, and a disk thread of the writer's own takes them out and writes
// them into a WAV file, so the engine thread never touches the file. The ring holds
// `ring_seconds` of sound: the disk may stall that long without a frame being lost. Frames that
// find the ring full are dropped whole and counted; the recorder reports the count when it
// closes.
//
// An offline engine (a render that no device paces) runs faster than any disk thread and may
// wait for the disk: there push writes the frames into the file itself, on the engine thread,
// and loses none. No ring, no copy through memory that a long ring would fault in page by page,
// and no second thread.
//
// The file is visible from the start, under a name of its own beside the chosen one ("take.wav"
// records as "take.recording.wav"), and its header is brought up to date about once a second: a
// recording killed mid-way leaves a playable file of all but about its last second. close
// finishes the file and puts it under the chosen name.
//
// Threads: open and close run on the thread that opens and closes the engine's modules (they
// allocate, touch the disk, start and join the disk thread). push runs on the engine thread; in
// real time it never allocates, locks, waits or touches the file. The counters may be read on
// any thread. One pusher and the disk thread meet only through the ring's two atomic positions.

#include "engine/wav_file.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

namespace kv {

class wave_disk_writer {
  public:
    // Two seconds: a disk that stalls for a moment (a slow sync, a busy drive) loses nothing.
    static constexpr double default_ring_seconds = 2.0;

    wave_disk_writer();
    // Closes as close does.
    ~wave_disk_writer();
    wave_disk_writer(const wave_disk_writer&) = delete;
    wave_disk_writer& operator=(const wave_disk_writer&) = delete;

    // Starts the file (see wave_file_writer::open_wave_file) and the disk thread, with a ring of
    // ring_seconds at sample_rate (at least one engine block of 4096 frames), cleared so that
    // the engine thread never waits for a fresh page of it.
    wave_status open(const std::string& path, int channels, int bits, double sample_rate,
                     double ring_seconds = default_ring_seconds);
    // Starts the file for an engine that no device paces: push writes it, and no thread starts.
    wave_status open_offline(const std::string& path, int channels, int bits, double sample_rate);
    bool is_open() const noexcept { return thread_.joinable() || offline_; }
    // Whether push writes the file itself (opened with open_offline and not yet closed).
    bool offline() const noexcept { return offline_; }
    // The file's path, also after close.
    const std::string& file_path() const noexcept { return file_.file_path(); }

    // Engine thread: appends frames (right ignored for one channel; null repeats left). Offline it
    // writes them and returns when they are in the file writer; after a failure it drops them.
    void push(const float* left, const float* right, int32_t frames) noexcept;
    // Whether a write has failed (on the disk thread, or offline in push); false while none.
    bool failed() const noexcept { return failed_.load(std::memory_order_acquire); }

    // Lets the disk thread write out everything pushed, stops it and finishes the file, which
    // after a write failure keeps the frames written before it. The first failure of the whole
    // recording, else the finish's result.
    wave_status close();

    // Frames dropped because the ring was full.
    int64_t dropped_frames() const noexcept { return dropped_.load(std::memory_order_relaxed); }
    // Frames pushed and not yet taken by the disk thread.
    int64_t backlog_frames() const noexcept {
        return write_pos_.load(std::memory_order_acquire) - read_pos_.load(std::memory_order_acquire);
    }
    // Frames that reached the file writer.
    uint64_t frames_written() const noexcept { return written_.load(std::memory_order_relaxed); }

    // How long each of this writer's writes waits (the disk thread's, or offline push's), to play
    // a slow disk (0, the start value: no wait). Any thread.
    void set_write_delay_ms(int64_t ms) noexcept;

  private:
    wave_status open_file(const std::string& path, int channels, int bits, double sample_rate);
    void run() noexcept;
    void write_offline(const float* left, const float* right, int32_t frames) noexcept;

    wave_file_writer file_;
    // Planar rings of capacity_ frames; positions count frames from the start and never wrap.
    std::unique_ptr<float[]> left_;
    std::unique_ptr<float[]> right_;
    int64_t capacity_ = 0;
    int channels_ = 1;
    bool offline_ = false;
    // Offline: when push last brought the header up to date (steady clock, nanoseconds).
    int64_t header_time_ns_ = 0;
    std::atomic<int64_t> write_pos_{0}; // engine thread writes
    std::atomic<int64_t> read_pos_{0};  // disk thread writes
    std::atomic<bool> stopping_{false};
    std::atomic<int64_t> write_delay_ms_{0};
    std::atomic<bool> failed_{false};
    std::atomic<int64_t> dropped_{0};
    std::atomic<uint64_t> written_{0};
    wave_status error_; // the first write failure (disk thread: read after the join)
    std::thread thread_;
};

} // namespace kv
