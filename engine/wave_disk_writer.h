#pragma once
// A recorder's way to disk: the engine thread copies its frames into a lock-free ring, and a disk
// thread of the writer's own takes them out and writes them into a WAV file, so the engine thread
// never touches the file. The ring holds `ring_seconds` of sound: the disk may stall that long
// without a frame being lost. Frames that find the ring full are dropped whole and counted; the
// recorder reports the count when it closes.
//
// The file is visible from the start, under a name of its own beside the chosen one ("take.wav"
// records as "take.recording.wav"), and the disk thread brings its header up to date about once a
// second: a recording killed mid-way leaves a playable file of all but about its last second.
// close finishes the file and puts it under the chosen name.
//
// Threads: open and close run on the thread that opens and closes the engine's modules (they
// allocate, touch the disk, start and join the disk thread). push runs on the engine thread and
// never allocates, locks, waits or touches the file. The counters may be read on any thread.
// One pusher and the disk thread meet only through the ring's two atomic positions.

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
    // ring_seconds at sample_rate (at least one engine block of 4096 frames).
    wave_status open(const std::string& path, int channels, int bits, double sample_rate,
                     double ring_seconds = default_ring_seconds);
    bool is_open() const noexcept { return thread_.joinable(); }
    // The file's path, also after close.
    const std::string& file_path() const noexcept { return file_.file_path(); }

    // Engine thread: appends frames (right ignored for one channel; null repeats left).
    void push(const float* left, const float* right, int32_t frames) noexcept;
    // The first write failure of the disk thread, seen by the engine thread; ok while none.
    bool failed() const noexcept { return failed_.load(std::memory_order_acquire); }

    // Lets the disk thread write out everything pushed, stops it and finishes the file. The
    // first failure of the whole recording, else the finish's result.
    wave_status close();

    // Frames dropped because the ring was full.
    int64_t dropped_frames() const noexcept { return dropped_.load(std::memory_order_relaxed); }
    // Frames pushed and not yet taken by the disk thread.
    int64_t backlog_frames() const noexcept {
        return write_pos_.load(std::memory_order_acquire) - read_pos_.load(std::memory_order_acquire);
    }
    // Frames that reached the file writer.
    uint64_t frames_written() const noexcept { return written_.load(std::memory_order_relaxed); }

    // Tests: how long the disk thread waits before each write, to play a slow disk. Applies to
    // every writer in the program.
    static void set_write_delay_ms(int64_t ms) noexcept;

  private:
    void run() noexcept;

    wave_file_writer file_;
    // Planar rings of capacity_ frames; positions count frames from the start and never wrap.
    std::unique_ptr<float[]> left_;
    std::unique_ptr<float[]> right_;
    int64_t capacity_ = 0;
    int channels_ = 1;
    std::atomic<int64_t> write_pos_{0}; // engine thread writes
    std::atomic<int64_t> read_pos_{0};  // disk thread writes
    std::atomic<bool> stopping_{false};
    std::atomic<bool> failed_{false};
    std::atomic<int64_t> dropped_{0};
    std::atomic<uint64_t> written_{0};
    wave_status error_; // the disk thread's first failure; read after the join
    std::thread thread_;
};

} // namespace kv
