#pragma once
// In-process sound devices for tests, timed by the program's current clock (platform/framework/
// clock.h), so that a test installing a FakeClock runs them in virtual time: a driver's 1 ms
// sleeps move the clock, and the devices play and record exactly as much as that time allows.
//
// FakeAsioHost: an ASIO-like host with a configurable device. Buffer switches come from a
// callback thread of its own, one per buffer of clock time since start (a switch is due at
// start + k x buffer duration); each switch first fills the input halves from the given input
// and afterwards records the output halves. Tests can also announce a buffer-size change, lose
// the device, or make any step of the open sequence fail.
//
// FakePcmSystem: sound-card output and capture devices with the ring behaviour of PcmBuffer. An
// output device plays one frame per 1/rate s of clock time from what it has been handed (its
// buffer holds one ring) and records everything handed to it; a capture device records one
// frame per 1/rate s from the given input (silence after its end), losing what overflows one ring.
//
// Thread rules: the recordings and the test controls may be used from any thread (they lock);
// the devices allocate while recording, which the real ones do not.

#include "platform/audio/asio_host.h"
#include "platform/audio/pcm_device.h"

#include <atomic>
#include <map>
#include <mutex>
#include <thread>

namespace kv::platform {

struct FakeAsioDevice {
    std::string name = "Fake ASIO";
    long inputs = 2;
    long outputs = 2;
    long buffer_size = 256;
    double sample_rate = 48000.0;
    long input_latency = 256;
    long output_latency = 512;
    AsioSampleType sample_type = AsioSampleType::float32_lsb;
    bool output_ready_supported = false;
};

// The step of the open sequence that a test makes fail.
enum class FakeAsioStep {
    none,
    load_driver,
    init,
    get_channels,
    get_buffer_size,
    get_sample_rate,
    create_buffers,
    get_channel_info,
    get_latencies,
    start,
    dispose_buffers,
};

class FakeAsioHost final : public AsioHost {
  public:
    explicit FakeAsioHost(FakeAsioDevice device = {});
    ~FakeAsioHost() override;

    // Test controls.
    void set_available(bool available); // false empties driver_names
    void fail_at(FakeAsioStep step);    // that step fails from now on (none: nothing fails)
    // Samples of one input channel, delivered in order from the first switch (silence after the
    // end), encoded into the device's sample type.
    void set_input(long channel, std::vector<float> samples);
    // Everything played on one output channel, decoded from the device's sample type.
    std::vector<float> output(long channel) const;
    // The raw device bytes played on one output channel.
    std::vector<uint8_t> output_bytes(long channel) const;
    int64_t switch_count() const noexcept { return switches_.load(); }
    // Waits (real time, at most timeout_ms) until at least count switches have happened.
    bool wait_for_switches(int64_t count, int timeout_ms) const;
    // How often load_driver actually loaded (a repeated name keeps the loaded driver).
    int load_count() const noexcept { return loads_.load(); }
    int init_count() const noexcept { return inits_.load(); }
    // Announces a new buffer size the way a server does: kAsioBufferSizeChange, then
    // kAsioResetRequest when declined; switches stop until the buffers are created anew.
    void change_buffer_size(long size);
    // The device goes away: switches stop and device_lost is called on this thread.
    void lose_device(const char* reason);
    // Runs the message callback on this thread, as a driver's own requests arrive.
    long send_message(long selector, long value);

    // AsioHost.
    std::vector<std::string> driver_names() override;
    bool load_driver(std::string_view name) override;
    std::string loaded_driver_name() const override;
    void remove_current_driver() override;
    AsioResult init(AsioDriverInfo& info) override;
    AsioResult exit() override;
    AsioResult start() override;
    AsioResult stop() override;
    AsioResult get_channels(long& inputs, long& outputs) override;
    AsioResult get_latencies(long& input, long& output) override;
    AsioResult get_buffer_size(long& min_size, long& max_size, long& preferred, long& granularity) override;
    AsioResult get_sample_rate(double& rate) override;
    AsioResult get_sample_position(int64_t& position, int64_t& system_time_ns) noexcept override;
    AsioResult get_channel_info(AsioChannelInfo& info) override;
    AsioResult create_buffers(AsioBufferInfo* infos, long count, long buffer_size,
                              AsioCallbacks* callbacks) override;
    AsioResult dispose_buffers() override;
    AsioResult control_panel() override;
    AsioResult output_ready() noexcept override;

  private:
    struct Channel {
        bool is_input = false;
        long channel_num = 0;
        std::vector<uint8_t> halves;
    };

    bool failing(FakeAsioStep step) const { return fail_step_.load() == step; }
    void join_thread();
    void release_buffers();
    void run_thread();
    void do_switch();

    FakeAsioDevice device_;
    std::atomic<bool> available_{true};
    std::atomic<FakeAsioStep> fail_step_{FakeAsioStep::none};
    std::atomic<int> loads_{0};
    std::atomic<int> inits_{0};
    bool loaded_ = false;
    bool initialised_ = false;
    std::atomic<bool> lost_{false};
    std::atomic<long> current_size_{0};
    std::vector<Channel> channels_;
    long buffer_size_ = 0;
    AsioCallbacks* callbacks_ = nullptr;
    bool time_info_ = false;

    std::thread thread_;
    std::atomic<bool> running_{false};
    std::atomic<int64_t> switches_{0};
    int64_t start_ns_ = 0;
    int index_ = 0;
    std::atomic<int64_t> last_position_{0};
    std::atomic<int64_t> last_time_ns_{0};

    mutable std::mutex data_mutex_;
    std::map<long, std::vector<uint8_t>> input_;  // encoded input per channel
    std::map<long, std::vector<uint8_t>> played_; // recorded output per channel
};

class FakePcmSystem final : public PcmSystem {
  public:
    FakePcmSystem();
    ~FakePcmSystem() override;

    // Test controls. Device ids are looked up per direction; an empty id opens "default".
    void add_device(PcmDirection direction, std::string name, std::string id);
    // Interleaved 16-bit frames a capture device records, in order.
    void set_input(std::string_view id, std::vector<int16_t> interleaved);
    // Every sample handed to an output device since it was added, interleaved, in order.
    std::vector<int16_t> played(std::string_view id) const;
    // Opening that device fails with result and text.
    void fail_open(PcmDirection direction, std::string_view id, PcmResult result, std::string text);
    int open_count(PcmDirection direction, std::string_view id) const;

    // PcmSystem.
    std::vector<PcmDeviceInfo> output_devices() override;
    std::vector<PcmDeviceInfo> capture_devices() override;
    std::unique_ptr<PcmBuffer> open(PcmDirection direction, std::string_view id, const PcmFormat& format,
                                    int32_t ring_bytes, PcmResult& result, std::string& error) override;

    struct Device;

  private:
    Device* find(PcmDirection direction, std::string_view id) const;

    mutable std::mutex mutex_;
    std::vector<std::shared_ptr<Device>> devices_;
};

} // namespace kv::platform
