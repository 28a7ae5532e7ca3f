#pragma once
// The driver for ASIO-like devices: it lists the host's drivers, loads the chosen one, creates
// up to 12 input and 12 output buffers, and lets the device's callback thread run the scheduler
// once per buffer switch while the engine thread only waits for the stop. Samples are converted
// between the engine's floats and the device's sample type (all channels take the first
// channel's type).
//
// Threads: open, start, stop and dispose run on the GUI or the engine thread, never at the same
// time. The buffer-switch callbacks run on the host's callback thread and drive the whole engine
// there (write_outputs and read_inputs are called from inside them); they never block or
// allocate. The two threads share the scheduler's flags and the atomics below. device_lost
// comes on a thread of the host's own.
//
// A run ends by itself, with a stop of the scheduler, when the device is lost (its text is shown
// as a message box) or asks for a reset (the editor is asked to restart the engine): in both
// cases no more buffer switches come, so nothing would ever process the stop otherwise.

#include "engine/audio_driver.h"
#include "engine/io_manager.h"
#include "platform/audio/asio_host.h"

#include <array>
#include <atomic>
#include <string>

namespace kv {

class IO_ASIO final : public IO_base, public device_midi_driver, private platform::AsioCallbacks {
  public:
    static constexpr int32_t max_channels = 12; // each way
    // How long start waits for the first buffer switch.
    static constexpr int64_t start_timeout_ms = 3000;

    // Lists the host's drivers. host is not owned and outlives the driver.
    explicit IO_ASIO(platform::AsioHost& host);
    ~IO_ASIO() override;

    // Loads and initialises the named driver (a driver loaded under that name is kept) and
    // creates every channel's buffers, up to 12 each way; the direction flags are not used.
    bool open(const std::string& device_id, bool inputs_wanted, bool outputs_wanted) override;
    void enumerate() override;
    int32_t get_sample_rate() override;
    int32_t get_block_size() override;
    int32_t get_latency() override;
    int32_t get_driver_sample_rate() override;
    void run() override;
    void show_setup() override;
    bool is_asio() override;
    bool runs_engine_in_run() override;
    int32_t output_channel_count() override;
    int32_t input_channel_count() override;
    void stop() override;
    void dispose() override;
    // Starts the device and waits (1 ms sleeps, at most start_timeout_ms) for the first buffer
    // switch; false with "Error Starting ASIO" when it does not come.
    bool start() override;
    int32_t get_timing_offset() override;
    void write_outputs(int32_t count, const float* const* channels) noexcept override;
    void read_inputs(int32_t count, float* const* channels) noexcept override;

    platform::AsioSampleType get_sample_type() const noexcept { return sample_type_; }

    // The host's own MIDI (device_midi_driver). Input messages reach the receiver before the
    // switch they came in, stamped with the sample the switch starts at plus their frame; output
    // leaves in the switch being processed, at the frame of its sample time.
    bool has_device_midi() noexcept override { return host_.has_midi(); }
    void route_device_midi_in(midi_in_receiver* receiver) noexcept override {
        midi_receiver_.store(receiver, std::memory_order_release);
    }
    bool send_device_midi(sample_time time, int32_t midi) noexcept override;

  private:
    // AsioCallbacks, on the host's callback thread.
    void buffer_switch(long index, bool direct_process) noexcept override;
    void buffer_switch_time_info(const platform::AsioTimeInfo& time, long index,
                                 bool direct_process) noexcept override;
    void sample_rate_did_change(double rate) noexcept override;
    long message(long selector, long value) noexcept override;
    void device_lost(const char* reason) noexcept override;
    void midi_received(uint32_t frame, const uint8_t* data, size_t size) noexcept override;

    bool init_static_data();
    bool create_buffers();
    void sample_rate_changed(double rate) noexcept;
    // Ends the run from a thread other than the engine's, bypassing any fade-out: no switch
    // would come to play it.
    void end_run() noexcept;

    platform::AsioHost& host_;

    // The current half buffer's positions, as the sound-card modules fill and empty it.
    int32_t input_remaining_ = 0;
    std::array<uint8_t*, max_channels> output_pointers_{};
    std::array<const uint8_t*, max_channels> input_pointers_{};
    int32_t input_half_ = -1;
    int32_t output_remaining_ = 0;
    int32_t output_half_ = -1;
    platform::AsioSampleType sample_type_ = platform::AsioSampleType::float32_lsb;
    int32_t input_count_ = 0;
    int32_t output_count_ = 0;

    // The device, as open found it.
    platform::AsioDriverInfo driver_info_;
    long device_inputs_ = 0;
    long device_outputs_ = 0;
    long min_size_ = 0, max_size_ = 0, preferred_size_ = 0, granularity_ = 0;
    double sample_rate_ = 0.0;
    long input_latency_ = 0;
    long output_latency_ = 0;
    bool output_ready_ = false;
    bool buffers_created_ = false;
    // Inputs first, then outputs.
    std::array<platform::AsioBufferInfo, size_t{2} * max_channels> buffer_infos_{};
    std::array<platform::AsioChannelInfo, size_t{2} * max_channels> channel_infos_{};

    // Written by the callbacks, read by the control threads.
    std::atomic<long> current_buffer_index_{-1};
    std::atomic<int32_t> timing_offset_{0};
    int64_t callback_end_ms_ = -1; // -1 before the first switch of a start
    // Set by device_lost; the reason is kept for the engine thread's message.
    std::atomic<bool> lost_{false};
    std::array<char, 200> lost_reason_{};
    // The device as the user chose it ("JACK"), for the message when it is lost; set by open.
    std::string device_name_;
    bool lost_told_ = false; // start has told the loss already (engine thread)
    std::atomic<bool> reset_requested_{false};
    std::atomic<midi_in_receiver*> midi_receiver_{nullptr};
    sample_time switch_start_ = 0; // the scheduler's clock at the current switch; callback thread
};

} // namespace kv
