#pragma once
// The MIDI recorder ("MIDI Recorder"): writes the channel messages reaching its input into a
// Standard MIDI File while the engine runs: format 0, one track, ticks of one millisecond since
// the engine started, each message on its own channel, closed by an End-of-Track event.
//
// Threads: the engine thread only stamps each message and appends it to a ring; a writer thread
// of the recorder's own takes the messages out and writes them, so no file call happens on the
// audio path. The file is created and the thread started in open, and the thread joined and the
// file finished (End-of-Track, chunk lengths) in close. A failed write is reported once ("Error
// writing file"); later messages are dropped.

#include "engine/ug_base.h"
#include "engine/uplug.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>

namespace kv {

class ug_midi_recorder final : public ug_module<ug_midi_recorder> {
  public:
    // Plug numbers, in plug-list order.
    enum : int32_t { plug_file_name = 0, plug_midi_in, plug_channel };
    // Messages that may wait for the writer thread.
    static constexpr int64_t ring_size = 8192;

    ug_midi_recorder() = default;
    ~ug_midi_recorder() override;
    void list_plugs(InterfaceObjectArray& plugs) override;
    void open() override;
    void close() override;
    void handle_event(ug_event* e) noexcept override;

    // Messages lost because the ring was full.
    int64_t dropped() const noexcept { return dropped_.load(std::memory_order_relaxed); }
    // The file's path as opened.
    const std::string& file_path() const noexcept { return path_; }

  private:
    struct record {
        int64_t time_ms;
        int32_t midi;
    };
    void write_event(sample_time time, int32_t midi) noexcept;
    void run_writer() noexcept;
    // Writer thread (or close, after the join): writes the waiting messages.
    void drain() noexcept;
    void write_bytes(const uint8_t* bytes, size_t n) noexcept;
    // Marks the file failed, keeping the system's reason of the first failure.
    void fail(int error) noexcept;
    void finish_file() noexcept;
    void report_failure() noexcept;

    std::string file_name_ = "korvand";
    midi_input midi_in_; // its channel is bound to "Channel"

    std::string path_;
    std::FILE* file_ = nullptr;
    uint32_t byte_count_ = 0; // track bytes written
    int64_t last_time_ms_ = 0;
    std::array<record, ring_size> ring_{};
    std::atomic<int64_t> write_pos_{0};
    std::atomic<int64_t> read_pos_{0};
    std::atomic<int64_t> dropped_{0};
    std::atomic<bool> stopping_{false};
    std::atomic<bool> failed_{false};
    std::atomic<int> error_{0}; // errno of the first failure, 0 when none was given
    bool failure_reported_ = false;
    std::thread writer_;
};

} // namespace kv
