/*
 * Plays and records through an ASIO host whose buffer callbacks run the engine, while run() on its
 * own thread only polls for the end. open() loads the driver, reads its data and creates the
 * buffers; start() then waits for the first callback. Each callback publishes the index of the
 * buffer half to use, and write_outputs() and read_inputs() copy samples to and from that half.
 * Callbacks and run() talk through atomics: a lost device or a reset request is only flagged, and
 * run() reports or acts on it. MIDI of the device shares the switch's clock, so that messages land
 * on the right frame.
 */
#include "engine/driver_asio.h"

#include "engine/scheduler.h"
#include "platform/framework/audio_thread.h"
#include "platform/framework/clock.h"
#include "platform/framework/user_services.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace kv {

namespace {

using platform::AsioResult;
using platform::AsioSampleType;

// Longest device name open() keeps. run() sizes its message head from it: 4 + 64 + 17 characters
// and the terminator make 86, within the 96 bytes.
constexpr size_t max_name_length = 64;
// Bounds how late run() sees a stop or reset request: about 25 ms.
constexpr int64_t run_poll_ms = 25;

// Converts n engine samples to the device's format; dst needs room for n times
// asio_sample_bytes(type) bytes. Float samples are copied unchanged, so their range is not limited
// here.
void to_device(AsioSampleType type, const float* src, uint8_t* dst, int32_t n) noexcept {
    switch (type) {
    case AsioSampleType::int16_lsb:
        convert_float_to_int16(src, dst, n);
        break;
    case AsioSampleType::int24_lsb:
        convert_float_to_int24(src, dst, n);
        break;
    case AsioSampleType::int32_lsb:
        convert_float_to_int32(src, dst, n);
        break;
    case AsioSampleType::float32_lsb:
        std::memcpy(dst, src, sizeof(float) * static_cast<size_t>(n));
        break;
    }
}

void from_device(AsioSampleType type, const uint8_t* src, float* dst, int32_t n) noexcept {
    switch (type) {
    case AsioSampleType::int16_lsb:
        convert_int16_to_float(src, dst, n);
        break;
    case AsioSampleType::int24_lsb:
        convert_int24_to_float(src, dst, n);
        break;
    case AsioSampleType::int32_lsb:
        convert_int32_to_float(src, dst, n);
        break;
    case AsioSampleType::float32_lsb:
        std::memcpy(dst, src, sizeof(float) * static_cast<size_t>(n));
        break;
    }
}

} // namespace

IO_ASIO::IO_ASIO(platform::AsioHost& host) : host_(host) {
    enumerate();
}

// A dispose() before this has lowered buffers_created_, and the host is then left alone.
IO_ASIO::~IO_ASIO() {
    // The host must never call back into a driver that is gone.
    if (buffers_created_) {
        host_.stop();
        host_.dispose_buffers();
        host_.exit();
    }
}

// Returns at once when the list has been read already. The same text, cut to 128 bytes, serves as
// the device's id and as its shown name.
void IO_ASIO::enumerate() {
    if (is_enumerated()) return;
    for (const std::string& name : host_.driver_names()) {
        const std::string shown = name.substr(0, 128);
        add_device(shown, shown);
    }
    set_enumerated();
}

// Each step sets its error text before it runs, so an early return leaves the text of the step
// that failed; success clears it. The state of the last run is reset first. lost_ goes back to
// false here and not in start(), so after a lost device start() keeps failing until open() runs
// again.
bool IO_ASIO::open(const std::string& device_id, bool, bool) {
    set_error_text("Error Preparing ASIO");
    output_pointers_.fill(nullptr);
    input_pointers_.fill(nullptr);
    output_half_ = -1;
    input_half_ = -1;
    output_remaining_ = 0;
    input_remaining_ = 0;
    set_armed(false);
    lost_ = false;
    lost_told_ = false;
    reset_requested_ = false;
    // Buffers of an earlier open() must go before new ones are made, and the device must stop
    // before its buffers are freed.
    if (buffers_created_) {
        host_.stop();
        host_.dispose_buffers();
        buffers_created_ = false;
    }

    const std::string name = device_id.substr(0, max_name_length);
    device_name_ = name;
    // A driver already loaded under this name is used as it is; load_driver runs only for another
    // name.
    if (host_.loaded_driver_name() != name && !host_.load_driver(name)) {
        set_error_text("loadAsioDriver(" + name + ") FAILED");
        return false;
    }

    driver_info_ = {};
    driver_info_.asio_version = 2;
    driver_info_.sys_ref = nullptr; // no main window reaches the engine
    set_error_text("Error. ASIO Init");
    if (host_.init(driver_info_) != AsioResult::ok) return false;

    set_error_text("Error Initialising ASIO Static Data");
    if (!init_static_data()) return false;

    set_error_text("Error Creating ASIO Buffers");
    if (!create_buffers()) return false;

    // One format serves the transfer of all channels: that of the first entry, which is an input
    // if the device has inputs. Entry 0 exists, since create_buffers() fails when there are no
    // channels.
    sample_type_ = channel_infos_[0].type;
    set_error_text({});
    return true;
}

// Reads what the later steps rest on: create_buffers() needs the channel counts and the preferred
// size, the time arithmetic needs the rate. The answer to output_ready() is kept because the
// callback repeats that call only on a device that accepted it here.
bool IO_ASIO::init_static_data() {
    if (host_.get_channels(device_inputs_, device_outputs_) != AsioResult::ok) return false;
    if (host_.get_buffer_size(min_size_, max_size_, preferred_size_, granularity_) != AsioResult::ok)
        return false;
    // The scheduler cannot run on a buffer below one sample.
    if (preferred_size_ < 1) return false;
    if (host_.get_sample_rate(sample_rate_) != AsioResult::ok) return false;
    output_ready_ = host_.output_ready() == AsioResult::ok;
    return true;
}

// Lists the inputs first, then the outputs, so output i sits at buffer_infos_[input_count_ + i];
// the callback and write_outputs() rely on this. With 2 inputs and 4 outputs, entry 3 is output
// channel 3 - 2 = 1. The member counts change only on success.
bool IO_ASIO::create_buffers() {
    const auto inputs = static_cast<int32_t>(std::clamp<long>(device_inputs_, 0, max_channels));
    const auto outputs = static_cast<int32_t>(std::clamp<long>(device_outputs_, 0, max_channels));
    const int32_t count = inputs + outputs;
    for (int32_t i = 0; i < count; ++i) {
        platform::AsioBufferInfo& b = buffer_infos_[static_cast<size_t>(i)];
        b = {};
        b.is_input = i < inputs;
        b.channel_num = b.is_input ? i : i - inputs;
    }
    if (count < 1 ||
        host_.create_buffers(buffer_infos_.data(), count, preferred_size_, this) != AsioResult::ok)
        return false;
    buffers_created_ = true;
    // Buffers exist from here on, so the first query that fails skips the rest, and the buffers
    // are given back before false is returned.
    bool ok = true;
    for (int32_t i = 0; i < count && ok; ++i) {
        platform::AsioChannelInfo& c = channel_infos_[static_cast<size_t>(i)];
        c = {};
        c.channel = buffer_infos_[static_cast<size_t>(i)].channel_num;
        c.is_input = buffer_infos_[static_cast<size_t>(i)].is_input;
        ok = host_.get_channel_info(c) == AsioResult::ok;
    }
    if (ok) ok = host_.get_latencies(input_latency_, output_latency_) == AsioResult::ok;
    if (!ok) {
        host_.dispose_buffers();
        buffers_created_ = false;
        return false;
    }
    input_count_ = inputs;
    output_count_ = outputs;
    return true;
}

int32_t IO_ASIO::get_sample_rate() {
    return static_cast<int32_t>(sample_rate_);
}

int32_t IO_ASIO::get_block_size() {
    return static_cast<int32_t>(preferred_size_);
}

// Output latency in whole milliseconds, rounded down: 500 frames at 48000 give 500000 / 48000 =
// 10. The product is 64-bit so that a large latency does not overflow; a rate of 0 yields 0.
int32_t IO_ASIO::get_latency() {
    const auto rate = static_cast<int64_t>(sample_rate_);
    return rate > 0 ? static_cast<int32_t>(int64_t{output_latency_} * 1000 / rate) : 0;
}

int32_t IO_ASIO::get_driver_sample_rate() {
    return static_cast<int32_t>(sample_rate_);
}

void IO_ASIO::show_setup() {
    host_.control_panel();
}

bool IO_ASIO::is_asio() {
    return true;
}

bool IO_ASIO::runs_engine_in_run() {
    return false; // the device's callback runs the blocks; run only waits for the end
}

int32_t IO_ASIO::output_channel_count() {
    return output_count_;
}

int32_t IO_ASIO::input_channel_count() {
    return input_count_;
}

// Succeeds only once a callback has stored a buffer index, so a device that accepts the start but
// never calls back fails after start_timeout_ms. The fields are reset before host_.start(), since
// callbacks may arrive from then on; -1 in callback_end_ms_ keeps the time before the first
// callback out of the idle figure.
bool IO_ASIO::start() {
    current_buffer_index_ = -1;
    callback_end_ms_ = -1;
    output_remaining_ = 0;
    input_remaining_ = 0;
    if (!lost_.load() && host_.start() == AsioResult::ok) {
        const int64_t begin = platform::now_ms();
        while (!lost_.load() && platform::now_ms() - begin < start_timeout_ms) {
            if (current_buffer_index_.load(std::memory_order_acquire) >= 0) return true;
            platform::sleep_ms(1);
        }
    }
    if (lost_.load(std::memory_order_acquire)) {
        // The device went away while it started: its own reason, told once (run adds nothing).
        set_error_text("The " + device_name_ + " device stopped: " + std::string(lost_reason_.data()));
        lost_told_ = true;
        return false;
    }
    set_error_text("Error Starting ASIO");
    return false;
}

void IO_ASIO::run() {
    KvAudioMaster* master = get_master();
    if (!master) return;
    while (!master->stop_requested.load()) {
        // exchange clears the request as it reads it, so one request is acted on once.
        if (reset_requested_.exchange(false)) {
            // The device switches no more until it is opened again: stop it, so that this thread
            // is the engine's only one, hand the restart request to the editor and end the run.
            host_.stop();
            master->service_requests();
            end_run();
            break;
        }
        platform::sleep_ms(run_poll_ms);
    }
    // The acquire pairs with the release store in device_lost(), so the reason text is complete
    // when it is read. lost_told_ is set when start() has reported the loss already.
    if (lost_.load(std::memory_order_acquire) && !lost_told_) {
        const std::string_view reason(lost_reason_.data());
        set_run_error_text(reason);
        // Named as the user chose it: the device list shows "JACK", not the interface behind it.
        char head[max_name_length + 32];
        // snprintf returns the length it wanted, not the length it wrote, and a negative value on
        // error; the clamp keeps the view between 0 and 95 characters.
        const int n = std::snprintf(head, sizeof head, "The %s device stopped: ", device_name_.c_str());
        master->message_box(
            std::string_view(head, static_cast<size_t>(std::clamp(n, 0, int{sizeof head} - 1))), reason, 0);
        // A run that lost its device did not play what it was asked to.
        master->fail_run();
    }
}

// Reached from run() and from device_lost(). Without a master there is no run to end, and nothing
// happens.
void IO_ASIO::end_run() noexcept {
    if (KvAudioMaster* master = get_master()) {
        master->stop_requested = true;
        master->service_pending = true;
    }
}

// Buffers and driver stay in place; dispose() gives them up.
void IO_ASIO::stop() {
    host_.stop();
}

// The flag goes down before the call, so the destructor does not try a failed disposal again.
// After such a failure host_.exit() is skipped too.
void IO_ASIO::dispose() {
    if (buffers_created_) {
        buffers_created_ = false;
        if (host_.dispose_buffers() != AsioResult::ok) {
            platform::MessageBox("ERROR Closing ASIO Driver. ASIODisposeBuffers()", {}, platform::mb_ok);
            return;
        }
    }
    host_.exit();
}

int32_t IO_ASIO::get_timing_offset() {
    return timing_offset_.load(std::memory_order_relaxed);
}

// --- callbacks -----------------------------------------------------------------------------------

void IO_ASIO::buffer_switch(long index, bool direct_process) noexcept {
    platform::AsioTimeInfo time{};
    int64_t position = 0, system_ns = 0;
    // When the query fails, the time stays zero with no valid flags, and the switch runs all the
    // same.
    if (host_.get_sample_position(position, system_ns) == AsioResult::ok) {
        time.sample_position = position;
        time.system_time_ns = system_ns;
        time.flags = platform::kAsioSystemTimeValid | platform::kAsioSamplePositionValid;
    }
    buffer_switch_time_info(time, index, direct_process);
}

// One switch of the device, on the host's callback thread. The index selects one of each channel's
// two buffer halves, so other values are turned away before they reach an array.
void IO_ASIO::buffer_switch_time_info(const platform::AsioTimeInfo& time, long index, bool) noexcept {
    if (index != 0 && index != 1) return;
    const platform::audio_thread_scope audio;
    const int64_t t = platform::now_ms();
    const auto rate = static_cast<int64_t>(sample_rate_);
    if (audio_driver_client* client = get_client(); client && rate > 0) {
        // The offset is system time less played time less the client's start time: position 96000
        // at 48000 is 2000 ms, so a system time of 7000 ms and a start time of 4500 ms give 500.
        const int64_t position_ms = time.sample_position * 1000 / rate;
        const int64_t system_ms = time.system_time_ns / 1'000'000;
        timing_offset_.store(static_cast<int32_t>(system_ms - position_ms - client->get_start_time()),
                             std::memory_order_relaxed);
    }
    // The time outside the callbacks is the engine's idle time.
    if (callback_end_ms_ >= 0) add_idle_time(t - callback_end_ms_);
    // Must precede process_span: write_outputs() and read_inputs() look the index up when they
    // begin a new half. start() also takes the first store as the sign that the device runs.
    current_buffer_index_.store(index, std::memory_order_release);

    KvAudioMaster* master = get_master();
    if (master && is_armed()) {
        // Taken before process_span, so that send_device_midi() can turn engine times into frames
        // counted from the start of this switch.
        switch_start_ = master->clock;
        master->process_span(static_cast<int32_t>(preferred_size_));
    } else {
        // Until the run's start has bound everything, the device plays silence.
        const size_t bytes = static_cast<size_t>(preferred_size_) *
                             static_cast<size_t>(platform::asio_sample_bytes(sample_type_));
        for (int32_t i = 0; i < output_count_; ++i)
            std::memset(
                buffer_infos_[static_cast<size_t>(input_count_) + static_cast<size_t>(i)].buffers[index], 0,
                bytes);
    }
    if (output_ready_) host_.output_ready();
    callback_end_ms_ = platform::now_ms();
}

void IO_ASIO::sample_rate_did_change(double rate) noexcept {
    sample_rate_changed(rate);
}

// The rate read by open() stays in use; a new one is picked up when the device is opened again.
void IO_ASIO::sample_rate_changed(double) noexcept {}

long IO_ASIO::message(long selector, long value) noexcept {
    switch (selector) {
    case platform::kAsioSelectorSupported:
        return (value == 2 || value == 3 || value == 5 || value == 6 || value == 7 || value == 8 ||
                value == 9)
                   ? 1
                   : 0;
    case platform::kAsioEngineVersion:
        return 2;
    case platform::kAsioResetRequest:
        // The callback only notes the request. Stopping the device is left to run(), which polls
        // reset_requested_ from its own thread.
        if (KvAudioMaster* master = get_master()) master->request_restart();
        reset_requested_ = true;
        return 1;
    case platform::kAsioBufferSizeChange:
        return 0;
    case platform::kAsioResyncRequest:
    case platform::kAsioLatenciesChanged:
    case platform::kAsioSupportsTimeInfo:
        return 1;
    default:
        return 0;
    }
}

// The text is written before the release store, so a thread that sees lost_ also sees the whole
// reason. A long reason is cut to leave a byte for the terminator, and a null one becomes empty.
// Setting lost_ also ends the wait in start().
void IO_ASIO::device_lost(const char* reason) noexcept {
    const size_t n = reason ? std::min(std::strlen(reason), lost_reason_.size() - 1) : 0;
    if (n > 0) std::memcpy(lost_reason_.data(), reason, n);
    lost_reason_[n] = '\0';
    lost_.store(true, std::memory_order_release);
    end_run();
}

// --- MIDI on the device ------------------------------------------------------------------------

namespace {
// The length of a short message by its status byte; 0 for what is not one (system exclusive,
// its end, a data byte, the undefined ones).
size_t short_message_length(uint8_t status) noexcept {
    if (status < 0x80) return 0;
    // Status bytes 0xC0 to 0xDF carry one data byte, the other channel messages two: 0xC5 & 0xE0
    // is 0xC0, giving 2, while 0x95 & 0xE0 is 0x80, giving 3.
    if (status < 0xF0) return (status & 0xE0) == 0xC0 ? 2 : 3;
    switch (status) {
    case 0xF1:
    case 0xF3:
        return 2;
    case 0xF2:
        return 3;
    case 0xF6:
        return 1;
    default:
        return status >= 0xF8 && status != 0xF9 && status != 0xFD ? 1 : 0;
    }
}
} // namespace

// Takes one message per call: bytes beyond its length are ignored, and a cut-off message or one
// that is not short is dropped. Nothing is queued until the run is armed.
void IO_ASIO::midi_received(uint32_t frame, const uint8_t* data, size_t size) noexcept {
    midi_in_receiver* receiver = midi_receiver_.load(std::memory_order_acquire);
    KvAudioMaster* master = get_master();
    if (!receiver || !master || !is_armed() || !data || size == 0) return;
    const size_t length = short_message_length(data[0]);
    if (length == 0 || size < length) return;
    midi_event e;
    // The switch about to run starts at the scheduler's clock.
    e.time = master->clock + static_cast<sample_time>(frame);
    // The status byte goes lowest: the bytes 90 3C 64 (hex) become 0x643C90, the order
    // send_device_midi() unpacks.
    for (size_t i = 0; i < length; ++i) e.midi |= static_cast<int32_t>(data[i]) << (8 * i);
    receiver->queue_midi(e);
}

// Places the message by its distance from the switch's start, held within the buffer. With a start
// of 1000 and 256 frames, time 1100 goes to frame 100, 990 to frame 0 and 1400 to frame 255.
// Returns false for what is not a short message, else the host's answer.
bool IO_ASIO::send_device_midi(sample_time time, int32_t midi) noexcept {
    std::array<uint8_t, 3> bytes{};
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(midi >> (8 * i));
    const size_t length = short_message_length(bytes[0]);
    if (length == 0) return false;
    // Late messages go out at the switch's start; the host keeps them in order.
    const sample_time frame = std::clamp<sample_time>(time - switch_start_, 0, preferred_size_ - 1);
    return host_.write_midi(static_cast<uint32_t>(frame), bytes.data(), length);
}

// --- sample transfer -----------------------------------------------------------------------------

void IO_ASIO::write_outputs(int32_t count, const float* const* channels) noexcept {
    if (!channels) return;
    const int32_t width = platform::asio_sample_bytes(sample_type_);
    int32_t done = 0;
    while (count > 0) {
        // The remainder carries over between calls, so engine blocks need not divide the device's
        // buffer. With 64 samples left and 96 to write, one pass copies 64; the next looks the
        // index up again and copies 32 from channels[i] + 64.
        if (output_remaining_ == 0) {
            const long index = current_buffer_index_.load(std::memory_order_acquire);
            if (index < 0) return;
            output_remaining_ = static_cast<int32_t>(preferred_size_);
            output_half_ = static_cast<int32_t>(index);
            for (int32_t i = 0; i < output_count_; ++i)
                output_pointers_[static_cast<size_t>(i)] = static_cast<uint8_t*>(
                    buffer_infos_[static_cast<size_t>(input_count_) + static_cast<size_t>(i)].buffers[index]);
        }
        const int32_t n = std::min(output_remaining_, count);
        output_remaining_ -= n;
        // A null entry ends the channel list; device channels from there on are neither written
        // nor advanced in this pass.
        for (int32_t i = 0; i < output_count_ && channels[i]; ++i) {
            uint8_t*& out = output_pointers_[static_cast<size_t>(i)];
            to_device(sample_type_, channels[i] + done, out, n);
            out += static_cast<ptrdiff_t>(n) * width;
        }
        done += n;
        count -= n;
    }
}

// Works as write_outputs() does but with its own remainder and pointers, so reading and writing in
// one switch do not disturb each other. Inputs lie at the front of buffer_infos_ and need no
// offset. Before the first callback it returns with the channels untouched.
void IO_ASIO::read_inputs(int32_t count, float* const* channels) noexcept {
    if (!channels) return;
    const int32_t width = platform::asio_sample_bytes(sample_type_);
    int32_t done = 0;
    while (count > 0) {
        if (input_remaining_ == 0) {
            const long index = current_buffer_index_.load(std::memory_order_acquire);
            if (index < 0) return;
            input_remaining_ = static_cast<int32_t>(preferred_size_);
            input_half_ = static_cast<int32_t>(index);
            for (int32_t i = 0; i < input_count_; ++i)
                input_pointers_[static_cast<size_t>(i)] =
                    static_cast<const uint8_t*>(buffer_infos_[static_cast<size_t>(i)].buffers[index]);
        }
        const int32_t n = std::min(input_remaining_, count);
        input_remaining_ -= n;
        for (int32_t i = 0; i < input_count_ && channels[i]; ++i) {
            const uint8_t*& in = input_pointers_[static_cast<size_t>(i)];
            from_device(sample_type_, in, channels[i] + done, n);
            in += static_cast<ptrdiff_t>(n) * width;
        }
        done += n;
        count -= n;
    }
}

} // namespace kv
