#pragma once
// The render tool's way to disk, shared with the benchmark that measures it (bench/render_bench).
// A test tool, never installed.
//
// Threads: open, wait_for_room, finish and abandon belong to the thread that drives the render;
// push to the engine thread.

#include "engine/wav_file.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

namespace kv::test {

// The engine thread copies each piece of its output into a ring of
// planar frames; a writer thread of the tool's own takes them out and writes them into the file.
// The two meet only through the ring's two atomic positions. The driver makes sure there is room
// for a whole buffer before it asks the engine for one (wait_for_room), so the engine never
// finds the ring full and never waits itself.
class render_stream {
  public:
    // The ring is not cleared: every frame is written before it is read.
    explicit render_stream(int64_t ring_frames)
        : capacity_(ring_frames),
          left_(std::make_unique_for_overwrite<float[]>(static_cast<size_t>(ring_frames))),
          right_(std::make_unique_for_overwrite<float[]>(static_cast<size_t>(ring_frames))) {}
    ~render_stream() { abandon(); }
    render_stream(const render_stream&) = delete;
    render_stream& operator=(const render_stream&) = delete;

    // Starts the file and the writer thread.
    bool open(const std::string& path, double rate) {
        const wave_status status = file_.open_wave_file(path, 2, 32, rate);
        if (!status.ok()) {
            why_ = status.cause;
            return false;
        }
        thread_ = std::thread([this] { write_out(); });
        return true;
    }

    // Engine thread: never allocates, locks or waits. A piece that finds no room (the driver's
    // wait makes that impossible) is counted, and the render fails.
    void push(const float* left, const float* right, int64_t n) noexcept {
        const int64_t w = write_.load(std::memory_order_relaxed);
        if (n > capacity_ - (w - read_.load(std::memory_order_acquire))) {
            lost_.fetch_add(n, std::memory_order_relaxed);
            return;
        }
        // In at most two pieces: up to the ring's end, then from its start.
        const int64_t at = w % capacity_;
        const int64_t first = std::min(n, capacity_ - at);
        std::copy_n(left, first, left_.get() + at);
        std::copy_n(left + first, n - first, left_.get());
        if (right) {
            std::copy_n(right, first, right_.get() + at);
            std::copy_n(right + first, n - first, right_.get());
        } else {
            std::fill_n(right_.get() + at, first, 0.0f);
            std::fill_n(right_.get(), n - first, 0.0f);
        }
        write_.store(w + n, std::memory_order_release);
    }

    // The driver, between buffers: waits until n frames fit. False when the writer failed.
    bool wait_for_room(int64_t n) const {
        while (capacity_ - (write_.load(std::memory_order_acquire) - read_.load(std::memory_order_acquire)) <
               n) {
            if (failed_.load(std::memory_order_acquire)) return false;
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        return !failed_.load(std::memory_order_acquire);
    }

    // Writes out the rest, stops the writer and finishes the file. False when anything failed.
    bool finish() {
        stop();
        const wave_status closed = file_.close_wave_file();
        if (!closed.ok() && why_.empty()) why_ = closed.cause;
        return closed.ok() && !failed_.load() && lost_.load() == 0;
    }
    // Why the file could not be written, as the system said it ("disk full (...)"); empty when
    // it did not say. Read after open, finish, or a wait_for_room that failed.
    const std::string& why() const noexcept { return why_; }
    // Stops the writer; the unfinished file is left for the caller to remove.
    void abandon() noexcept {
        stop();
        static_cast<void>(file_.close_wave_file());
    }

    int64_t lost_frames() const noexcept { return lost_.load(std::memory_order_relaxed); }

  private:
    void stop() noexcept {
        if (!thread_.joinable()) return;
        stopping_.store(true, std::memory_order_release);
        thread_.join();
    }

    void write_out() noexcept {
        for (;;) {
            const bool last_round = stopping_.load(std::memory_order_acquire);
            const int64_t r = read_.load(std::memory_order_relaxed);
            const int64_t available = write_.load(std::memory_order_acquire) - r;
            if (available == 0) {
                if (last_round) return;
                std::this_thread::sleep_for(std::chrono::microseconds(500));
                continue;
            }
            // In at most two pieces: up to the ring's end, then from its start.
            const int64_t at = r % capacity_;
            const int64_t first = std::min(available, capacity_ - at);
            if (!failed_.load(std::memory_order_relaxed)) {
                wave_status status =
                    file_.write_frames(left_.get() + at, right_.get() + at, static_cast<size_t>(first));
                if (status.ok())
                    status =
                        file_.write_frames(left_.get(), right_.get(), static_cast<size_t>(available - first));
                if (!status.ok()) {
                    why_ = status.cause;
                    failed_.store(true, std::memory_order_release);
                }
            }
            read_.store(r + available, std::memory_order_release);
        }
    }

    const int64_t capacity_;
    std::unique_ptr<float[]> left_;
    std::unique_ptr<float[]> right_;
    std::atomic<int64_t> write_{0}; // the engine thread's
    std::atomic<int64_t> read_{0};  // the writer thread's
    std::atomic<bool> stopping_{false};
    std::atomic<bool> failed_{false};
    std::atomic<int64_t> lost_{0};
    std::string why_; // the writer thread's until failed_ is set, else the driving thread's
    wave_file_writer file_;
    std::thread thread_;
};

} // namespace kv::test
