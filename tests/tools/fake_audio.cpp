/*
 * Stands in for ASIO and PCM audio devices in tests, holding all samples in memory and timing them
 * by the clock. The ASIO side goes through load_driver, init, create_buffers and start, after
 * which its own thread runs do_switch for each buffer: input bytes go in, the client's callback
 * runs, and the output half is appended to what was played. The PCM side has no thread: each
 * write, read or delay query works out from the elapsed time how many frames the device has passed
 * since. Tests feed input, read back played samples and choose steps that fail. One mutex guards
 * the ASIO sample maps; on the PCM side the system mutex guards the device list and each device
 * has its own for its samples.
 */
#include "tools/fake_audio.h"
#include "platform/framework/clock.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>

namespace kv::platform {
namespace {

// Scales x to the integer range, rounds, and clamps, because full scale has no positive
// counterpart: as int16, 1.0 gives 32768 and is stored as 32767, while -1.0 fits as -32768. The
// caller provides room for the sample's width.
void encode_sample(float x, AsioSampleType type, uint8_t* out) {
    // Writes the low byte first whatever the machine's byte order: 0.5 as int16 is 16384, stored
    // as 00 40 in hex.
    auto store = [out](int64_t value, int bytes) {
        for (int i = 0; i < bytes; ++i) out[i] = static_cast<uint8_t>((value >> (8 * i)) & 0xFF);
    };
    switch (type) {
    case AsioSampleType::int16_lsb:
        store(std::clamp<int64_t>(std::llround(x * 32768.0), -32768, 32767), 2);
        break;
    case AsioSampleType::int24_lsb:
        store(std::clamp<int64_t>(std::llround(x * 8388608.0), -8388608, 8388607), 3);
        break;
    case AsioSampleType::int32_lsb:
        store(std::clamp<int64_t>(std::llround(x * 2147483648.0), INT32_MIN, INT32_MAX), 4);
        break;
    case AsioSampleType::float32_lsb:
        std::memcpy(out, &x, 4);
        break;
    }
}

// Inverse of encode_sample up to rounding and clamping.
float decode_sample(const uint8_t* in, AsioSampleType type) {
    auto load = [in](int bytes) {
        uint32_t value = 0;
        for (int i = 0; i < bytes; ++i) value |= static_cast<uint32_t>(in[i]) << (8 * i);
        // Sign-extend from the top bit of the sample.
        const int shift = 32 - 8 * bytes;
        // Moving the sample's top bit to bit 31 lets the arithmetic right shift copy the sign
        // down. The int16 bytes 00 C0 load as 0xC000, become 0xC0000000 and end as -16384, which
        // decodes to -0.5.
        return static_cast<int32_t>(value << shift) >> shift;
    };
    switch (type) {
    case AsioSampleType::int16_lsb:
        return static_cast<float>(load(2) / 32768.0);
    case AsioSampleType::int24_lsb:
        return static_cast<float>(load(3) / 8388608.0);
    case AsioSampleType::int32_lsb:
        return static_cast<float>(load(4) / 2147483648.0);
    case AsioSampleType::float32_lsb: {
        float x = 0.0f;
        std::memcpy(&x, in, 4);
        return x;
    }
    }
    return 0.0f;
}

// Frames a device at rate passes in ns nanoseconds.
int64_t frames_in(int64_t ns, double rate) {
    // Rounds down, so a frame counts only once it has fully passed: 1 ms at 44100 Hz is 44.1
    // frames and gives 44. Zero or negative time gives 0.
    return ns <= 0 ? 0 : static_cast<int64_t>(static_cast<double>(ns) * rate / 1e9);
}

} // namespace

// ---------------------------------------------------------------------------------------------
// FakeAsioHost

FakeAsioHost::FakeAsioHost(FakeAsioDevice device) : device_(std::move(device)) {
    // current_size_ is the size the device wants now, while buffer_size_ is the size the buffers
    // were made with and stays 0 until there are some. The two differ after change_buffer_size.
    current_size_.store(device_.buffer_size);
}

FakeAsioHost::~FakeAsioHost() {
    // Goes through exit, which ends the device thread before the members it uses are destroyed.
    remove_current_driver();
}

void FakeAsioHost::set_available(bool available) {
    available_.store(available);
}

void FakeAsioHost::fail_at(FakeAsioStep step) {
    fail_step_.store(step);
}

// Replaces the channel's whole recording. The samples are indexed by stream position, so input set
// during a run is heard from the current position on, not from its first sample, and a new start
// plays it from the beginning.
void FakeAsioHost::set_input(long channel, std::vector<float> samples) {
    const int bytes = asio_sample_bytes(device_.sample_type);
    std::vector<uint8_t> encoded(samples.size() * static_cast<size_t>(bytes));
    for (size_t i = 0; i < samples.size(); ++i)
        encode_sample(samples[i], device_.sample_type, &encoded[i * bytes]);
    // Encoding is done before the lock is taken, so the device thread waits only for the move.
    std::lock_guard lock(data_mutex_);
    input_[channel] = std::move(encoded);
}

// Returns a copy of the channel's output in device format, or nothing if it never played. Output
// piles up over successive starts, as stopping or starting doesn't clear it.
std::vector<uint8_t> FakeAsioHost::output_bytes(long channel) const {
    std::lock_guard lock(data_mutex_);
    auto it = played_.find(channel);
    return it == played_.end() ? std::vector<uint8_t>() : it->second;
}

std::vector<float> FakeAsioHost::output(long channel) const {
    const std::vector<uint8_t> bytes = output_bytes(channel);
    const size_t width = static_cast<size_t>(asio_sample_bytes(device_.sample_type));
    std::vector<float> samples(bytes.size() / width);
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = decode_sample(&bytes[i * width], device_.sample_type);
    return samples;
}

// Polls until the total number of switches since construction reaches count; the total isn't reset
// by start. A switch is counted after its output is stored, so once this returns true the output
// of those switches can be read.
bool FakeAsioHost::wait_for_switches(int64_t count, int timeout_ms) const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (switches_.load() < count) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

void FakeAsioHost::change_buffer_size(long size) {
    // Stored before the client is told: the device thread makes no switches while this differs
    // from buffer_size_, and create_buffers accepts only the new size.
    current_size_.store(size);
    if (callbacks_ != nullptr && buffer_size_ != 0 && size != buffer_size_) {
        // A client that answers 0 to the size change gets a general reset request instead. Both
        // messages arrive on the caller's thread, and neither is sent when there are no buffers or
        // the size is the one in use.
        if (callbacks_->message(kAsioBufferSizeChange, size) == 0) callbacks_->message(kAsioResetRequest, 0);
    }
}

void FakeAsioHost::lose_device(const char* reason) {
    // Blocks start and create_buffers until the next successful init clears it.
    lost_.store(true);
    // The device thread is ended first, so that the client doesn't get a buffer switch while it
    // handles the loss.
    join_thread();
    if (callbacks_ != nullptr) callbacks_->device_lost(reason);
}

long FakeAsioHost::send_message(long selector, long value) {
    // Without buffers there is no client to ask, and the answer is 0.
    return callbacks_ != nullptr ? callbacks_->message(selector, value) : 0;
}

std::vector<std::string> FakeAsioHost::driver_names() {
    if (!available_.load()) return {};
    return {device_.name};
}

// Succeeds only for the one device's exact name. Loading it again while loaded succeeds too but
// isn't counted as another load.
bool FakeAsioHost::load_driver(std::string_view name) {
    if (!available_.load() || failing(FakeAsioStep::load_driver) || name != device_.name) return false;
    if (!loaded_) {
        loaded_ = true;
        loads_.fetch_add(1);
    }
    return true;
}

std::string FakeAsioHost::loaded_driver_name() const {
    return loaded_ ? device_.name : std::string();
}

void FakeAsioHost::remove_current_driver() {
    // exit needs to come first, as it stops the thread and drops the buffers; init then refuses to
    // work until a driver is loaded again.
    exit();
    loaded_ = false;
}

// Needs a loaded driver. On failure the error text is set and the state stays as it was.
AsioResult FakeAsioHost::init(AsioDriverInfo& info) {
    if (!loaded_) return AsioResult::not_present;
    if (failing(FakeAsioStep::init)) {
        info.error_message = "The fake device refused to start";
        return AsioResult::hw_malfunction;
    }
    info.name = device_.name;
    info.driver_version = 1;
    initialised_ = true;
    // A lost device comes back through a new init.
    lost_.store(false);
    inits_.fetch_add(1);
    return AsioResult::ok;
}

// Undoes init: stops the thread, frees the buffers and forgets the client's callbacks. Does
// nothing when not initialised, so it can be called repeatedly.
AsioResult FakeAsioHost::exit() {
    if (!initialised_) return AsioResult::ok;
    stop();
    release_buffers();
    initialised_ = false;
    return AsioResult::ok;
}

// Needs init and create_buffers first. Starting a running device succeeds and leaves its timing
// alone.
AsioResult FakeAsioHost::start() {
    if (!initialised_ || lost_.load()) return AsioResult::not_present;
    if (channels_.empty()) return AsioResult::invalid_mode;
    if (failing(FakeAsioStep::start)) return AsioResult::hw_malfunction;
    if (running_.load()) return AsioResult::ok;
    // The start time, the half index and the running flag are set before the thread exists, since
    // it reads them at once; with the flag still false its loop would end immediately.
    start_ns_ = now_ns();
    index_ = 0;
    running_.store(true);
    thread_ = std::thread([this] { run_thread(); });
    return AsioResult::ok;
}

AsioResult FakeAsioHost::stop() {
    join_thread();
    return AsioResult::ok;
}

void FakeAsioHost::join_thread() {
    running_.store(false);
    // A thread can't join itself, so a call from inside a callback only clears the flag, and the
    // loop ends once the current switch returns.
    if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

// Runs one switch per buffer period, the first at once, polling every 100 microseconds between
// them.
void FakeAsioHost::run_thread() {
    for (int64_t k = 0; running_.load();) {
        // Worked out from the start time and k instead of adding up periods, so rounding errors
        // don't grow. With 441 frames at 44100 Hz, buffer 3 is due 30,000,000 ns after the start.
        const auto due = start_ns_ + static_cast<int64_t>(std::llround(static_cast<double>(k) *
                                                                       static_cast<double>(buffer_size_) *
                                                                       1e9 / device_.sample_rate));
        // While the wanted size differs or the device is lost, k stands still. If the old size
        // comes back, the overdue buffers run back to back until the stream has caught up with the
        // clock.
        if (now_ns() >= due && current_size_.load() == buffer_size_ && !lost_.load()) {
            // do_switch takes its position in the input from here, so this has to be set before
            // the call.
            last_position_.store(k * buffer_size_);
            // The due time is reported, not the actual wake-up time, so the client sees evenly
            // spaced stamps free of scheduling jitter.
            last_time_ns_.store(due);
            do_switch();
            ++k;
        } else {
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
    }
}

// Handles one half of the double buffer: fills the inputs, calls the client, then collects the
// outputs. The client must write its output before the callback returns, because the half is
// copied right after it.
void FakeAsioHost::do_switch() {
    const size_t width = static_cast<size_t>(asio_sample_bytes(device_.sample_type));
    const size_t half = static_cast<size_t>(buffer_size_) * width;
    const size_t offset = static_cast<size_t>(index_) * half;
    // A byte offset into the encoded input: at frame 768 with 3-byte samples it is 2304.
    const size_t position = static_cast<size_t>(last_position_.load()) * width;
    {
        // Held for the copying only and released before the callback, so a callback that calls
        // set_input or output doesn't deadlock on it.
        std::lock_guard lock(data_mutex_);
        for (Channel& c : channels_) {
            if (!c.is_input) continue;
            uint8_t* dest = c.halves.data() + offset;
            // All-zero bytes are silence in every sample type.
            std::fill(dest, dest + half, uint8_t{0});
            auto it = input_.find(c.channel_num);
            // Input that ends within this buffer is copied as far as it goes, and the rest keeps
            // the silence written above.
            if (it != input_.end() && position < it->second.size())
                std::copy_n(it->second.data() + position, std::min(half, it->second.size() - position), dest);
        }
    }
    if (time_info_) {
        AsioTimeInfo time;
        time.flags = kAsioSystemTimeValid | kAsioSamplePositionValid | kAsioSampleRateValid;
        time.sample_position = last_position_.load();
        time.system_time_ns = last_time_ns_.load();
        time.sample_rate = device_.sample_rate;
        callbacks_->buffer_switch_time_info(time, index_, true);
    } else {
        callbacks_->buffer_switch(index_, true);
    }
    {
        std::lock_guard lock(data_mutex_);
        for (const Channel& c : channels_) {
            if (c.is_input) continue;
            std::vector<uint8_t>& out = played_[c.channel_num];
            // Output halves aren't cleared between switches, so a half the client leaves untouched
            // is recorded again with its old contents.
            out.insert(out.end(), c.halves.begin() + static_cast<std::ptrdiff_t>(offset),
                       c.halves.begin() + static_cast<std::ptrdiff_t>(offset + half));
        }
    }
    // Alternates between halves 0 and 1.
    index_ ^= 1;
    // Comes last because wait_for_switches takes the count as proof that this buffer's output is
    // stored.
    switches_.fetch_add(1);
}

AsioResult FakeAsioHost::get_channels(long& inputs, long& outputs) {
    if (!initialised_) return AsioResult::not_present;
    if (failing(FakeAsioStep::get_channels)) return AsioResult::hw_malfunction;
    inputs = device_.inputs;
    outputs = device_.outputs;
    return AsioResult::ok;
}

AsioResult FakeAsioHost::get_latencies(long& input, long& output) {
    if (!initialised_) return AsioResult::not_present;
    if (failing(FakeAsioStep::get_latencies)) return AsioResult::hw_malfunction;
    input = device_.input_latency;
    output = device_.output_latency;
    return AsioResult::ok;
}

AsioResult FakeAsioHost::get_buffer_size(long& min_size, long& max_size, long& preferred, long& granularity) {
    if (!initialised_) return AsioResult::not_present;
    if (failing(FakeAsioStep::get_buffer_size)) return AsioResult::hw_malfunction;
    // Offers a single size, the one create_buffers will accept at this moment.
    min_size = max_size = preferred = current_size_.load();
    granularity = 0;
    return AsioResult::ok;
}

AsioResult FakeAsioHost::get_sample_rate(double& rate) {
    if (!initialised_) return AsioResult::not_present;
    if (failing(FakeAsioStep::get_sample_rate)) return AsioResult::hw_malfunction;
    rate = device_.sample_rate;
    return AsioResult::ok;
}

AsioResult FakeAsioHost::get_sample_position(int64_t& position, int64_t& system_time_ns) noexcept {
    if (!initialised_) return AsioResult::not_present;
    // Position and time belong to the start of the latest buffer; they don't advance between
    // switches.
    position = last_position_.load();
    system_time_ns = last_time_ns_.load();
    return AsioResult::ok;
}

AsioResult FakeAsioHost::get_channel_info(AsioChannelInfo& info) {
    if (!initialised_) return AsioResult::not_present;
    if (failing(FakeAsioStep::get_channel_info)) return AsioResult::hw_malfunction;
    if (info.channel < 0 || info.channel >= (info.is_input ? device_.inputs : device_.outputs))
        return AsioResult::invalid_parameter;
    info.type = device_.sample_type;
    info.channel_group = 0;
    // A channel is active when the current buffers include it in the same direction.
    info.is_active = std::any_of(channels_.begin(), channels_.end(), [&](const Channel& c) {
        return c.is_input == info.is_input && c.channel_num == info.channel;
    });
    // Names count from 1, so input channel 0 is "Fake in 1".
    info.name = (info.is_input ? "Fake in " : "Fake out ") + std::to_string(info.channel + 1);
    return AsioResult::ok;
}

// Makes one double buffer per requested channel. The whole request is checked before anything
// changes, so a refused call leaves no buffers behind.
AsioResult FakeAsioHost::create_buffers(AsioBufferInfo* infos, long count, long buffer_size,
                                        AsioCallbacks* callbacks) {
    if (!initialised_ || lost_.load()) return AsioResult::not_present;
    // Only one set of buffers can exist; the old one has to be released first.
    if (!channels_.empty()) return AsioResult::invalid_mode;
    if (failing(FakeAsioStep::create_buffers)) return AsioResult::hw_malfunction;
    if (infos == nullptr || count <= 0 || callbacks == nullptr || buffer_size != current_size_.load())
        return AsioResult::invalid_parameter;
    for (long i = 0; i < count; ++i) {
        const long limit = infos[i].is_input ? device_.inputs : device_.outputs;
        if (infos[i].channel_num < 0 || infos[i].channel_num >= limit) return AsioResult::invalid_parameter;
        // The same channel may not be asked for twice in one direction, but input 0 and output 0
        // can go together.
        for (long j = 0; j < i; ++j) {
            if (infos[j].is_input == infos[i].is_input && infos[j].channel_num == infos[i].channel_num)
                return AsioResult::invalid_parameter;
        }
    }
    const size_t half =
        static_cast<size_t>(buffer_size) * static_cast<size_t>(asio_sample_bytes(device_.sample_type));
    channels_.resize(static_cast<size_t>(count));
    for (long i = 0; i < count; ++i) {
        Channel& c = channels_[static_cast<size_t>(i)];
        c.is_input = infos[i].is_input;
        c.channel_num = infos[i].channel_num;
        // Both halves share one allocation: 256 frames of 2-byte samples make a 512-byte half, so
        // the second starts at byte 512. The pointers given to the client stay valid until
        // release_buffers clears channels_, which isn't resized in between.
        c.halves.assign(half * 2, 0);
        infos[i].buffers[0] = c.halves.data();
        infos[i].buffers[1] = c.halves.data() + half;
    }
    buffer_size_ = buffer_size;
    callbacks_ = callbacks;
    // The client must both know the time info message and accept it; otherwise do_switch uses the
    // plain callback.
    time_info_ = callbacks->message(kAsioSelectorSupported, kAsioSupportsTimeInfo) == 1 &&
                 callbacks->message(kAsioSupportsTimeInfo, 0) == 1;
    return AsioResult::ok;
}

// The stream stops even when the call is made to fail. The buffers then remain, and create_buffers
// keeps refusing until a later dispose_buffers or exit frees them.
AsioResult FakeAsioHost::dispose_buffers() {
    stop();
    if (failing(FakeAsioStep::dispose_buffers)) return AsioResult::hw_malfunction;
    release_buffers();
    return AsioResult::ok;
}

void FakeAsioHost::release_buffers() {
    // The device thread uses the channel memory and the callbacks, so it has to end before they
    // go.
    stop();
    channels_.clear();
    callbacks_ = nullptr;
    buffer_size_ = 0;
}

AsioResult FakeAsioHost::control_panel() {
    return initialised_ ? AsioResult::ok : AsioResult::not_present;
}

AsioResult FakeAsioHost::output_ready() noexcept {
    return device_.output_ready_supported ? AsioResult::ok : AsioResult::not_present;
}

// ---------------------------------------------------------------------------------------------
// FakePcmSystem

struct FakePcmSystem::Device {
    // The system's mutex guards opens, fail and fail_text; the device's own mutex guards played,
    // input and input_pos, which open buffers use too.
    PcmDirection direction = PcmDirection::output;
    std::string name;
    std::string id;
    mutable std::mutex mutex;
    std::vector<int16_t> played;
    std::vector<int16_t> input;
    size_t input_pos = 0; // samples
    int opens = 0;
    PcmResult fail = PcmResult::ok;
    std::string fail_text;
};

namespace {

// A stream whose device side is simulated by frame counters: what was fed or delivered is compared
// with what the clock says has passed. It shares ownership of its device, so it may outlive the
// system that opened it.
class FakePcmBuffer final : public PcmBuffer {
  public:
    FakePcmBuffer(std::shared_ptr<FakePcmSystem::Device> device, PcmDirection direction,
                  const PcmFormat& format, int32_t ring_bytes)
        : PcmBuffer(direction, format, ring_bytes), device_(std::move(device)),
          capacity_(this->ring_bytes() / format.frame_bytes()) {}

  protected:
    int device_start() override {
        // Only the stream's own counters restart. The device's input position is kept, so a
        // restarted capture goes on where the last one ended.
        fed_ = consumed_ = base_consumed_ = delivered_ = 0;
        base_ns_ = start_ns_ = now_ns();
        return 0;
    }
    int device_stop() override { return 0; }

    // Takes as many frames as fit and returns that number, 0 when full. With room for 1000, 1500
    // fed and 800 consumed, 700 are queued, so a write of 400 takes 300. Data must be 16-bit
    // samples.
    long device_write(const uint8_t* data, long frames) noexcept override {
        update();
        const int64_t room = capacity_ - (fed_ - consumed_);
        const int64_t take = std::clamp<int64_t>(room, 0, frames);
        if (take == 0) return 0;
        // Nothing is queued: either this is the first data, or the device ran dry, which counts as
        // an xrun.
        if (fed_ == consumed_) {
            if (fed_ > 0) count_xrun();
            // A device that ran dry plays on from the moment it gets data again.
            base_ns_ = now_ns();
            // Without a new base, the idle time would count as playing time, and the new frames
            // would seem consumed the moment they were written.
            base_consumed_ = consumed_;
        }
        const size_t samples = static_cast<size_t>(take) * static_cast<size_t>(format().channels);
        {
            std::lock_guard lock(device_->mutex);
            const size_t at = device_->played.size();
            device_->played.resize(at + samples);
            std::memcpy(device_->played.data() + at, data, samples * sizeof(int16_t));
        }
        fed_ += take;
        return static_cast<long>(take);
    }

    long device_delay() noexcept override {
        update();
        return static_cast<long>(fed_ - consumed_);
    }

    // Time moves in steps of a millisecond, so a test's clock decides how long a wait is.
    void device_wait(int32_t) noexcept override { sleep_ms(1); }

    long device_read(uint8_t* data, long frames) noexcept override {
        // Frames captured since device_start that haven't been delivered or lost yet.
        int64_t ready = frames_in(now_ns() - start_ns_, format().rate) - delivered_;
        const size_t channels = static_cast<size_t>(format().channels);
        std::lock_guard lock(device_->mutex);
        if (ready > capacity_) {
            // What did not fit the device's buffer is gone.
            const int64_t lost = ready - capacity_;
            // Skips the lost frames in the input as well, so the recording keeps in step with
            // time. With a capacity of 1000 and 1500 frames ready, 500 are skipped and 1000
            // remain.
            device_->input_pos += static_cast<size_t>(lost) * channels;
            delivered_ += lost;
            ready = capacity_;
            count_xrun();
        }
        const int64_t n = std::min<int64_t>(ready, frames);
        auto* out = reinterpret_cast<int16_t*>(data);
        for (size_t i = 0; i < static_cast<size_t>(n) * channels; ++i) {
            const size_t at = device_->input_pos + i;
            // Past the end of the input the device delivers silence, and the position still
            // advances.
            out[i] = at < device_->input.size() ? device_->input[at] : int16_t{0};
        }
        device_->input_pos += static_cast<size_t>(n) * channels;
        delivered_ += n;
        return static_cast<long>(n);
    }

    std::string describe_error(int code) const override {
        return "Fake device error " + std::to_string(code);
    }

  private:
    // Brings consumed_ up to the present, counting from the base so that rounding doesn't add up.
    // It can't pass fed_, as the device can't play what it hasn't received; callers run it before
    // using consumed_.
    void update() noexcept {
        if (fed_ > consumed_)
            consumed_ = std::min(fed_, base_consumed_ + frames_in(now_ns() - base_ns_, format().rate));
    }

    std::shared_ptr<FakePcmSystem::Device> device_;
    int64_t capacity_; // frames the device's own buffer holds: one ring
    int64_t fed_ = 0, consumed_ = 0, base_consumed_ = 0, base_ns_ = 0;
    int64_t start_ns_ = 0, delivered_ = 0;
};

} // namespace

FakePcmSystem::FakePcmSystem() = default;
FakePcmSystem::~FakePcmSystem() = default;

void FakePcmSystem::add_device(PcmDirection direction, std::string name, std::string id) {
    auto device = std::make_shared<Device>();
    device->direction = direction;
    device->name = std::move(name);
    device->id = std::move(id);
    std::lock_guard lock(mutex_);
    devices_.push_back(std::move(device));
}

// The caller holds mutex_. An empty id stands for the device whose id is "default", and the first
// match wins. Growth of the list doesn't move the devices, since it holds shared pointers.
FakePcmSystem::Device* FakePcmSystem::find(PcmDirection direction, std::string_view id) const {
    const std::string_view wanted = id.empty() ? std::string_view("default") : id;
    for (const auto& d : devices_) {
        if (d->direction == direction && d->id == wanted) return d.get();
    }
    return nullptr;
}

// Replaces the capture input and rewinds it, also for a buffer that is already open. An unknown id
// is ignored.
void FakePcmSystem::set_input(std::string_view id, std::vector<int16_t> interleaved) {
    std::lock_guard lock(mutex_);
    if (Device* d = find(PcmDirection::capture, id)) {
        // Taken after the system's mutex, the same order as in played.
        std::lock_guard device_lock(d->mutex);
        d->input = std::move(interleaved);
        d->input_pos = 0;
    }
}

std::vector<int16_t> FakePcmSystem::played(std::string_view id) const {
    std::lock_guard lock(mutex_);
    Device* d = find(PcmDirection::output, id);
    if (d == nullptr) return {};
    std::lock_guard device_lock(d->mutex);
    return d->played;
}

// Makes later opens of the device fail with this result and text; passing ok lets them succeed
// again. Buffers already open aren't affected.
void FakePcmSystem::fail_open(PcmDirection direction, std::string_view id, PcmResult result,
                              std::string text) {
    std::lock_guard lock(mutex_);
    if (Device* d = find(direction, id)) {
        d->fail = result;
        d->fail_text = std::move(text);
    }
}

int FakePcmSystem::open_count(PcmDirection direction, std::string_view id) const {
    std::lock_guard lock(mutex_);
    Device* d = find(direction, id);
    return d != nullptr ? d->opens : 0;
}

std::vector<PcmDeviceInfo> FakePcmSystem::output_devices() {
    std::lock_guard lock(mutex_);
    std::vector<PcmDeviceInfo> list;
    for (const auto& d : devices_) {
        if (d->direction == PcmDirection::output) list.push_back({d->name, d->id});
    }
    return list;
}

std::vector<PcmDeviceInfo> FakePcmSystem::capture_devices() {
    std::lock_guard lock(mutex_);
    std::vector<PcmDeviceInfo> list;
    for (const auto& d : devices_) {
        if (d->direction == PcmDirection::capture) list.push_back({d->name, d->id});
    }
    return list;
}

std::unique_ptr<PcmBuffer> FakePcmSystem::open(PcmDirection direction, std::string_view id,
                                               const PcmFormat& format, int32_t ring_bytes, PcmResult& result,
                                               std::string& error) {
    // Covers the lookup, the failure check and the count, so they see one state of the device
    // list.
    std::lock_guard lock(mutex_);
    if (format.rate <= 0 || format.channels <= 0 || ring_bytes <= 0) {
        result = PcmResult::invalid_parameter;
        error = "The sample rate, channel count and buffer size must be above 0";
        return nullptr;
    }
    Device* d = find(direction, id);
    if (d == nullptr) {
        result = PcmResult::no_device;
        error = "No such device";
        return nullptr;
    }
    if (d->fail != PcmResult::ok) {
        result = d->fail;
        error = d->fail_text;
        return nullptr;
    }
    // Counts successful opens only, as the refusals above return before it.
    ++d->opens;
    result = PcmResult::ok;
    error.clear();
    // find gives a raw pointer, but the buffer needs shared ownership, so the owning entry is
    // looked up again.
    for (const auto& shared : devices_) {
        if (shared.get() == d) return std::make_unique<FakePcmBuffer>(shared, direction, format, ring_bytes);
    }
    return nullptr;
}

} // namespace kv::platform
