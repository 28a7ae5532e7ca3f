#include "engine/wave_disk_writer.h"

#include "platform/framework/audio_thread.h"

#include <algorithm>
#include <chrono>
#include <cmath>

namespace kv {

namespace {

// How often an idle disk thread looks into the ring: far below the ring's length. Real time, not
// the program's clock: a test's virtual clock must not run on while the thread idles.
constexpr int64_t idle_poll_ms = 10;
constexpr int64_t min_ring_frames = 4096;
// How often the header of a recording in progress is brought up to date: what a crash can lose.
constexpr auto header_interval = std::chrono::seconds(1);

} // namespace

void wave_disk_writer::set_write_delay_ms(int64_t ms) noexcept {
    write_delay_ms_.store(std::max<int64_t>(ms, 0), std::memory_order_relaxed);
}

wave_disk_writer::wave_disk_writer() = default;

wave_disk_writer::~wave_disk_writer() {
    close();
}

wave_status wave_disk_writer::open_file(const std::string& path, int channels, int bits, double sample_rate) {
    close();
    error_ = {};
    failed_.store(false);
    dropped_.store(0);
    written_.store(0);
    // A recording is visible from its start and its header kept current: a crash leaves a
    // playable file of all but the last moments.
    wave_status status = file_.open_wave_file(path, channels, bits, sample_rate, platform::Progress::visible);
    channels_ = file_.channels();
    return status;
}

wave_status wave_disk_writer::open(const std::string& path, int channels, int bits, double sample_rate,
                                   double ring_seconds) {
    wave_status status = open_file(path, channels, bits, sample_rate);
    if (!status.ok()) return status;
    const double frames = std::ceil(std::max(sample_rate, 1.0) * std::max(ring_seconds, 0.0));
    capacity_ =
        std::max<int64_t>(min_ring_frames, frames < 1e9 ? static_cast<int64_t>(frames) : 1'000'000'000);
    // Cleared here, so that the thread that plays never waits for a fresh page of it.
    left_ = std::make_unique<float[]>(static_cast<size_t>(capacity_));
    right_ = channels_ == 2 ? std::make_unique<float[]>(static_cast<size_t>(capacity_)) : nullptr;
    write_pos_.store(0);
    read_pos_.store(0);
    stopping_.store(false);
    thread_ = std::thread([this] { run(); });
    return status;
}

wave_status wave_disk_writer::open_offline(const std::string& path, int channels, int bits,
                                           double sample_rate) {
    wave_status status = open_file(path, channels, bits, sample_rate);
    if (!status.ok()) return status;
    offline_ = true;
    header_time_ns_ = std::chrono::duration_cast<std::chrono::nanoseconds>(
                          std::chrono::steady_clock::now().time_since_epoch())
                          .count();
    return status;
}

void wave_disk_writer::push(const float* left, const float* right, int32_t frames) noexcept {
    if (offline_) {
        write_offline(left, right, frames);
        return;
    }
    if (frames <= 0 || capacity_ == 0) return;
    const int64_t w = write_pos_.load(std::memory_order_relaxed);
    const int64_t room = capacity_ - (w - read_pos_.load(std::memory_order_acquire));
    const int64_t n = std::min<int64_t>(frames, room);
    if (n < frames) dropped_.fetch_add(frames - n, std::memory_order_relaxed);
    if (n <= 0) return;
    if (right == nullptr) right = left;
    // At most two pieces: up to the ring's end, then from its start.
    const int64_t at = w % capacity_;
    const int64_t first = std::min(n, capacity_ - at);
    std::copy_n(left, first, left_.get() + at);
    std::copy_n(left + first, n - first, left_.get());
    if (channels_ == 2) {
        std::copy_n(right, first, right_.get() + at);
        std::copy_n(right + first, n - first, right_.get());
    }
    write_pos_.store(w + n, std::memory_order_release);
}

void wave_disk_writer::write_offline(const float* left, const float* right, int32_t frames) noexcept {
    if (frames <= 0 || failed_.load(std::memory_order_relaxed)) return;
    // No device waits on this thread: the disk work a real-time engine hands to a thread of its
    // own is allowed here, and the recording stays whole however slow the disk is.
    const platform::audio_thread_exemption offline_engine;
    const auto fail = [&](wave_status status) {
        error_ = std::move(status);
        failed_.store(true, std::memory_order_release);
    };
    try {
        if (const int64_t delay = write_delay_ms_.load(std::memory_order_relaxed); delay > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(delay));
        wave_status status = file_.write_frames(left, right, static_cast<size_t>(frames));
        if (!status.ok()) {
            fail(std::move(status));
            return;
        }
        written_.fetch_add(static_cast<uint64_t>(frames), std::memory_order_relaxed);
        const int64_t now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                                std::chrono::steady_clock::now().time_since_epoch())
                                .count();
        if (now - header_time_ns_ >= std::chrono::nanoseconds(header_interval).count()) {
            header_time_ns_ = now;
            if (status = file_.update_header(); !status.ok()) fail(std::move(status));
        }
    } catch (...) {
        // Writing may fail to allocate or the file layer may throw; the recording thread must
        // not end the program, so the recording fails with its message.
        fail({wave_error::write, "Error writing file " + file_.file_path()});
    }
}

void wave_disk_writer::run() noexcept {
    bool failed = false;
    auto header_time = std::chrono::steady_clock::now();
    const auto fail = [&](wave_status status) {
        error_ = std::move(status);
        failed = true;
        failed_.store(true, std::memory_order_release);
    };
    for (;;) {
        const bool last_round = stopping_.load(std::memory_order_acquire);
        if (!failed && !last_round && std::chrono::steady_clock::now() - header_time >= header_interval) {
            header_time = std::chrono::steady_clock::now();
            if (wave_status status = file_.update_header(); !status.ok()) fail(std::move(status));
        }
        const int64_t r = read_pos_.load(std::memory_order_relaxed);
        const int64_t available = write_pos_.load(std::memory_order_acquire) - r;
        if (available == 0) {
            if (last_round) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(idle_poll_ms));
            continue;
        }
        if (const int64_t delay = write_delay_ms_.load(std::memory_order_relaxed); delay > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(delay));
        // Everything there, in at most two pieces; a write failure leaves the file as it is and
        // only empties the ring from then on.
        const int64_t at = r % capacity_;
        const int64_t first = std::min(available, capacity_ - at);
        if (!failed) {
            try {
                for (const auto& [from, count] :
                     {std::pair{at, first}, std::pair{int64_t{0}, available - first}}) {
                    if (count == 0) continue;
                    const float* right = channels_ == 2 ? right_.get() + from : nullptr;
                    wave_status status =
                        file_.write_frames(left_.get() + from, right, static_cast<size_t>(count));
                    if (!status.ok()) {
                        fail(std::move(status));
                        break;
                    }
                    written_.fetch_add(static_cast<uint64_t>(count), std::memory_order_relaxed);
                }
            } catch (...) {
                // As in the offline write: the disk thread turns anything thrown into a failed
                // recording instead of ending the program.
                fail({wave_error::write, "Error writing file " + file_.file_path()});
            }
        }
        read_pos_.store(r + available, std::memory_order_release);
    }
}

wave_status wave_disk_writer::close() {
    if (!is_open()) return {};
    if (thread_.joinable()) {
        stopping_.store(true, std::memory_order_release);
        thread_.join();
    }
    offline_ = false;
    // The file writer's own answer names the first failure too, and how much it kept.
    wave_status status = file_.close_wave_file();
    if (!error_.ok() && status.ok()) status = std::move(error_);
    error_ = {};
    left_ = {};
    right_ = {};
    capacity_ = 0;
    return status;
}

} // namespace kv
