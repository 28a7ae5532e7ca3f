#pragma once
// The ASIO-like host interface: one driver at a time is loaded, initialised, given double
// buffers per channel and started; from then on the driver's callback thread calls the host
// back once per buffer switch with the index (0 or 1) of the half the host must fill (outputs)
// and may read (inputs) before it returns.
//
// The call order a host-side driver uses, and which this interface keeps:
//   driver_names -> load_driver(name) -> init -> get_channels, get_buffer_size, get_sample_rate,
//   output_ready -> create_buffers(infos, size, callbacks) -> get_channel_info per channel ->
//   get_latencies -> start ... buffer switches ... -> stop -> dispose_buffers -> exit.
//
// The backend here is a JACK client (make_jack_asio_host): its process thread is the callback
// thread, and each JACK period is one buffer switch. The halves are the host's own memory: the
// inputs are copied in before the switch and the outputs copied out after it, in the same
// period, so the halves add no latency. The sample type is always Float32 LSB.
//
// Thread rules: everything except the callbacks and get_sample_position runs on one control
// thread at a time (GUI or engine thread) and may block and allocate; driver_names and init
// talk to the JACK server and take milliseconds. The callbacks run on the host's callback
// thread; they must not block, allocate or throw, and must not call back into the host except
// get_sample_position.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace kv::platform {

// The sample types a host can present; the numbers are the ones the drivers' conversions use.
enum class AsioSampleType : int32_t {
    int16_lsb = 16,
    int24_lsb = 17, // 3 bytes per sample
    int32_lsb = 18,
    float32_lsb = 19,
};

// Bytes per sample of a type.
int asio_sample_bytes(AsioSampleType type) noexcept;

// Results of the host calls; everything but ok is a failure.
enum class AsioResult : int32_t {
    ok = 0,
    not_present,       // no driver loaded, or the server is gone
    hw_malfunction,    // the device (server) refused a call
    invalid_parameter, // a count, size or channel out of range
    invalid_mode,      // the call does not fit the current state (for example start before buffers)
    no_memory,
};

// Selectors of the message callback, with the values a driver answers for.
enum AsioSelector : int32_t {
    kAsioSelectorSupported = 1, // value: another selector; answer 1 when it is understood
    kAsioEngineVersion = 2,     // answer the host interface version, 2
    kAsioResetRequest = 3,      // the driver wants the host to stop, dispose and open again
    kAsioBufferSizeChange = 4,  // value: the new size; answer 1 when taken on the fly, 0 to get a reset
    kAsioResyncRequest = 5,
    kAsioLatenciesChanged = 6,
    kAsioSupportsTimeInfo = 7, // answer 1 to receive buffer_switch_time_info
    kAsioSupportsTimeCode = 8,
};

// Filled by init.
struct AsioDriverInfo {
    int32_t asio_version = 2; // set by the caller: the host interface version it speaks
    int32_t driver_version = 0;
    std::string name;          // the driver's name
    std::string error_message; // why init failed, when it did
    void* sys_ref = nullptr;   // the application's main window, or null; not used by JACK
};

// One channel to create buffers for; create_buffers fills buffers[0] and buffers[1], each
// holding buffer_size samples of the host's sample type.
struct AsioBufferInfo {
    bool is_input = false;
    int32_t channel_num = 0;
    void* buffers[2] = {nullptr, nullptr};
};

struct AsioChannelInfo {
    int32_t channel = 0;   // set by the caller
    bool is_input = false; // set by the caller
    bool is_active = false;
    int32_t channel_group = 0;
    AsioSampleType type = AsioSampleType::float32_lsb;
    std::string name;
};

// Valid-flags of AsioTimeInfo.
enum : uint32_t {
    kAsioSystemTimeValid = 1,
    kAsioSamplePositionValid = 2,
    kAsioSampleRateValid = 4,
};

// Timing of one buffer switch.
struct AsioTimeInfo {
    uint32_t flags = 0;
    // Samples processed by the device since start, at the first sample of this half.
    int64_t sample_position = 0;
    // When that sample passed the device, on the program's clock (platform::now_ns); never
    // earlier than the previous switch's.
    int64_t system_time_ns = 0;
    double sample_rate = 0.0;
};

// What the host calls on its callback thread. Everything here is noexcept and real-time safe.
class AsioCallbacks {
  public:
    virtual ~AsioCallbacks() = default;
    // Fill the outputs and read the inputs of half index. direct_process is always true: the
    // call comes straight from the device's period.
    virtual void buffer_switch(long index, bool direct_process) noexcept = 0;
    // Called instead of buffer_switch when message(kAsioSupportsTimeInfo) answered 1.
    virtual void buffer_switch_time_info(const AsioTimeInfo& time, long index,
                                         bool direct_process) noexcept = 0;
    virtual void sample_rate_did_change(double rate) noexcept = 0;
    virtual long message(long selector, long value) noexcept = 0;
    // The device is gone for good (the server shut down or threw this client out): no further
    // buffer switch comes. reason is a short text, valid during the call only. The host calls
    // this on a thread of its own that must not be blocked for long; stop, dispose_buffers and
    // exit stay safe to call afterwards, from the control thread, and do not hang.
    virtual void device_lost(const char* reason) noexcept = 0;
    // One MIDI message that reached the device's MIDI input during the coming buffer switch,
    // frame samples into it; called for each message in order, just before that switch. The
    // bytes are valid during the call only.
    virtual void midi_received(uint32_t frame, const uint8_t* data, size_t size) noexcept {
        (void)frame;
        (void)data;
        (void)size;
    }
};

class AsioHost {
  public:
    virtual ~AsioHost() = default;

    // The drivers that can be loaded now, by name. JACK lists "JACK" only while a server
    // answers (a server is never started by asking).
    virtual std::vector<std::string> driver_names() = 0;
    // Loads the named driver, unloading one loaded before; false when there is no such driver.
    virtual bool load_driver(std::string_view name) = 0;
    // The loaded driver's name; empty when none is loaded.
    virtual std::string loaded_driver_name() const = 0;
    // Unloads the loaded driver (exit first when initialised).
    virtual void remove_current_driver() = 0;

    virtual AsioResult init(AsioDriverInfo& info) = 0;
    virtual AsioResult exit() = 0;
    virtual AsioResult start() = 0;
    virtual AsioResult stop() = 0;
    virtual AsioResult get_channels(long& inputs, long& outputs) = 0;
    // Input and output latency in samples, from the sample entering (leaving) the halves to its
    // leaving (entering) the device's connectors.
    virtual AsioResult get_latencies(long& input, long& output) = 0;
    virtual AsioResult get_buffer_size(long& min_size, long& max_size, long& preferred,
                                       long& granularity) = 0;
    virtual AsioResult get_sample_rate(double& rate) = 0;
    // Callback thread or control thread: the sample position and the program-clock time of the
    // latest buffer switch.
    virtual AsioResult get_sample_position(int64_t& position, int64_t& system_time_ns) noexcept = 0;
    virtual AsioResult get_channel_info(AsioChannelInfo& info) = 0;
    // Creates both halves of every listed channel (buffer_size samples each); callbacks is not
    // owned and must outlive dispose_buffers.
    virtual AsioResult create_buffers(AsioBufferInfo* infos, long count, long buffer_size,
                                      AsioCallbacks* callbacks) = 0;
    virtual AsioResult dispose_buffers() = 0;
    // Shows the driver's own setup panel; JACK has none.
    virtual AsioResult control_panel() = 0;
    // ok when the driver wants to be told that the outputs of a switch are ready (they then go
    // out without waiting for the next switch); the JACK host answers not_present: the outputs
    // leave when the callback returns.
    virtual AsioResult output_ready() noexcept = 0;

    // MIDI carried by the device itself, on the callback thread, so that no other MIDI system is
    // needed while the host drives audio. A host that has it makes one MIDI input and one MIDI
    // output with the buffers (JACK: ports "midi_in" and "midi_out" of the same client).
    virtual bool has_midi() const noexcept { return false; }
    // Callback thread, inside a buffer switch only: sends a message frame samples into the
    // current half. A frame before that of the message written last is moved up to it (the
    // device takes them in order); false when the message was not taken (no room, no MIDI).
    virtual bool write_midi(uint32_t frame, const uint8_t* data, size_t size) noexcept {
        (void)frame;
        (void)data;
        (void)size;
        return false;
    }
};

// A host backed by a JACK client named client_name. JACK_DEFAULT_SERVER in the environment
// picks the server, as for every JACK client.
std::unique_ptr<AsioHost> make_jack_asio_host(std::string client_name = "Korvantis");

} // namespace kv::platform
