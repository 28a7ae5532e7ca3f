#pragma once
// The sound-card driver: plays the engine's output through a looping PCM ring and optionally
// records through a capture ring, always 16-bit stereo at the engine's sample rate. The engine
// thread runs the loop: it waits until a chunk of the capture ring has been recorded and a chunk
// of the playback ring is free, locks both, and lets the scheduler process one chunk, during
// which the sound-card modules read and write through the locked chunks.
//
// Rings are 8 chunks; a chunk is about a quarter of the latency setting in whole 96-sample
// blocks. Playback is written up to 4 chunks ahead of the play cursor; capture is read 4 to 5
// chunks behind the capture cursor. Every wait is bounded, so a stalled device cannot hold the
// engine thread past a stop request.
//
// Threads: as IO_base. The platform's PcmSystem is not owned and outlives the driver.

#include "engine/audio_driver.h"
#include "platform/audio/pcm_device.h"

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace kv {

class IO_Directsound final : public IO_base {
  public:
    // Collects the capture devices of the system; the output list is filled by enumerate.
    explicit IO_Directsound(platform::PcmSystem& system);
    ~IO_Directsound() override;

    bool open(const std::string& device_id, bool inputs_wanted, bool outputs_wanted) override;
    void enumerate() override;
    int32_t get_sample_rate() override;
    int32_t get_block_size() override;
    int32_t get_latency() override;
    // Clamped to 1 .. 2000 ms; written to the profile ("KORVANTIS", "Latency") when it changes.
    void set_latency(int32_t ms) override;
    void run() override;
    int32_t output_channel_count() override;
    int32_t input_channel_count() override;
    void stop() override;
    bool start() override;
    int32_t get_timing_offset() override;
    void write_outputs(int32_t count, const float* const* channels) noexcept override;
    void read_inputs(int32_t count, float* const* channels) noexcept override;

    // Chunk samples for a rate and latency: a quarter of the latency in whole 96-sample blocks,
    // at least one sample.
    static int32_t chunk_samples_for(int32_t rate, int32_t latency_ms) noexcept;

    // The "Latency" setting's range and default, in ms.
    static constexpr int32_t min_latency = 1;
    static constexpr int32_t max_latency = 2000;
    static constexpr int32_t default_latency = 100;

  private:
    struct ring_lock {
        void* p1 = nullptr;
        void* p2 = nullptr;
        int32_t n1 = 0;
        int32_t n2 = 0;
        bool held = false;
    };

    void output_device_found(const platform::PcmDeviceInfo& device);
    void capture_device_found(const platform::PcmDeviceInfo& device);
    // The id of the capture device belonging to an output device id; empty for the default.
    std::string match_capture_device(const std::string& device_id) const;
    void wait_for_capture() noexcept;
    void wait_for_playback() noexcept;
    // Brings a ring distance into -ring/2 .. ring/2.
    int32_t wrap_distance(int32_t d) const noexcept;
    // Sets the error text: the sound system, the device and the cause (why, else the result's words).
    void fail(platform::PcmResult result, std::string_view why = {}) noexcept;
    // The same for a failure while the run plays: the run ends at the end of this chunk (run).
    void lose(platform::PcmResult result, std::string_view why, std::string_view direction) noexcept;
    void release() noexcept;

    platform::PcmSystem& system_;
    // The device of the last open and the side that failed, for the error texts.
    std::string device_name_;
    std::string_view device_direction_ = "output";
    bool lost_ = false; // the device failed during this run (engine thread)
    std::vector<std::string> capture_devices_;
    bool capture_supported_ = false;
    std::unique_ptr<platform::PcmBuffer> playback_;
    std::unique_ptr<platform::PcmBuffer> capture_;
    ring_lock playback_lock_;
    int32_t chunk_bytes_ = 0;
    int32_t capture_read_position_ = 0;
    int32_t playback_write_position_ = 0;
    ring_lock capture_lock_;
    int32_t ring_bytes_ = 0;
    int64_t start_time_ = 0;      // platform::now_ms at start
    int64_t samples_written_ = 0; // samples processed since start
    int32_t chunk_samples_ = -1;
    int32_t rate_ = 0; // the integer engine rate of the open
    // Where the next sample goes to or comes from, and the end of that chunk. After a failed lock
    // they point into the scratch chunks: output is then dropped, input is silence.
    int16_t* output_write_ = nullptr;
    int16_t* output_end_ = nullptr;
    const int16_t* input_read_ = nullptr;
    const int16_t* input_end_ = nullptr;
    std::vector<int16_t> output_scratch_;
    std::vector<int16_t> input_scratch_;
    int32_t latency_ = default_latency;
};

} // namespace kv
