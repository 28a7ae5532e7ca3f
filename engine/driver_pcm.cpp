/*
 * Plays and records 16-bit stereo through rings of eight chunks, with the devices' progress pacing
 * the engine. open sizes the chunks and creates the rings, start sets them going, and run repeats
 * one cycle: hand back the last locked chunk, wait for the device to move on, lock the next chunk
 * and let the scheduler process it. read_inputs and write_outputs work through pointers into the
 * locked chunks, or into scratch memory when a lock fails. A device failure in the cycle ends the
 * run. stop releases the rings, so another start needs open first.
 */
#include "engine/driver_pcm.h"

#include "common/helpers.h"
#include "engine/scheduler.h"
#include "engine/uplug.h"
#include "engine/wav_file.h"
#include "platform/framework/clock.h"
#include "platform/settings/profile.h"

#include <algorithm>
#include <cstring>
#include <string_view>

namespace kv {

namespace {

using platform::PcmDirection;
using platform::PcmResult;

// The device failures as the user reads them, when the sound system gave no reason of its own.
std::string_view describe(PcmResult result) noexcept {
    switch (result) {
    case PcmResult::no_device:
        return "no such sound device";
    case PcmResult::bad_format:
        return "the device does not take this sample format or rate";
    case PcmResult::invalid_parameter:
        return "the device refused a setting";
    case PcmResult::invalid_call:
        return "the device was used in a state that does not allow it";
    case PcmResult::device_error:
        return "the sound device reported an error";
    case PcmResult::ok:
        break;
    }
    return {};
}

constexpr std::string_view no_capture_text =
    "ALSA: no capture device was found; the patch runs without audio input";

// The part of a device id that tells the devices of one card apart.
constexpr size_t id_tail_length = 23;

// An id of 23 characters or fewer is compared whole; of a longer one only the last 23 count, so
// ids that differ only before that tail are taken as equal.
std::string_view id_tail(std::string_view id) noexcept {
    return id.size() > id_tail_length ? id.substr(id.size() - id_tail_length) : id;
}

// The system default device is listed under the empty id.
constexpr std::string_view default_device_id = "default";

// A clock reading and a cursor query taken within 1 ms of each other; a few tries at most.
constexpr int cursor_read_tries = 10;

// The capture wait gives up after this many ms; the playback wait after this or four chunks,
// whichever is longer. Both wait in the device's poll, which wakes them as soon as the device
// has moved on.
constexpr int64_t capture_wait_ms = 52;
// The longest the playback wait stays in the device before it looks for a stop request.
constexpr int64_t stop_check_ms = 10;

} // namespace

IO_Directsound::IO_Directsound(platform::PcmSystem& system) : system_(system) {
    for (const platform::PcmDeviceInfo& d : system_.capture_devices()) capture_device_found(d);
    capture_supported_ = !capture_devices_.empty();
}

IO_Directsound::~IO_Directsound() {
    release();
}

void IO_Directsound::output_device_found(const platform::PcmDeviceInfo& device) {
    add_device(device.name, device.id == default_device_id ? std::string() : device.id);
}

void IO_Directsound::capture_device_found(const platform::PcmDeviceInfo& device) {
    capture_devices_.push_back(device.id);
}

void IO_Directsound::enumerate() {
    if (is_enumerated()) return;
    for (const platform::PcmDeviceInfo& d : system_.output_devices()) output_device_found(d);
    set_enumerated();
}

// A chunk is about a quarter of the latency, rounded so that it splits into n equal parts close to
// the engine's base block. With a base of 96 and l = 2205, q is 551, n is 599 / 96 = 6, and the
// result is 6 * 92 = 552. It is at least 1 even for a rate of zero, as the waits divide by the
// chunk size.
int32_t IO_Directsound::chunk_samples_for(int32_t rate, int32_t latency_ms) noexcept {
    const int64_t latency = std::clamp(latency_ms, min_latency, max_latency);
    const int64_t l = std::max<int64_t>(rate, 0) * latency / 1000;
    const int64_t q = l / 4;
    const int64_t base = KvAudioMaster::engine_base_block();
    const int64_t n = std::max<int64_t>((q + base / 2) / base, 1);
    return static_cast<int32_t>(std::max<int64_t>(n * ((q + n / 2) / n), 1));
}

// Finds the recording side of the chosen output device by its id tail. The search runs backwards,
// so of several matches the last one listed wins. With an empty id or no match the result is
// empty, and open passes that on as the capture id.
std::string IO_Directsound::match_capture_device(const std::string& device_id) const {
    if (device_id.empty()) return {};
    const std::string_view wanted = id_tail(device_id);
    for (auto it = capture_devices_.rbegin(); it != capture_devices_.rend(); ++it)
        if (id_tail(*it) == wanted) return *it;
    return {};
}

// Composes a message such as: ALSA output "default": no such sound device. device_direction_ must
// be set beforehand. put copies only what still fits, so a long reason is cut at 256 characters.
void IO_Directsound::fail(PcmResult result, std::string_view why) noexcept {
    // Built in place: a failure while running must not allocate.
    char text[256];
    size_t n = 0;
    const auto put = [&](std::string_view part) {
        const size_t k = std::min(part.size(), sizeof text - n);
        if (k) std::memcpy(text + n, part.data(), k);
        n += k;
    };
    put("ALSA ");
    put(device_direction_);
    // The system's reason may name the device itself.
    if (why.find(device_name_) == std::string_view::npos) {
        put(" \"");
        put(device_name_);
        put("\"");
    }
    put(": ");
    put(why.empty() ? describe(result) : why);
    set_run_error_text(std::string_view(text, n));
}

void IO_Directsound::lose(PcmResult result, std::string_view why, std::string_view direction) noexcept {
    if (lost_) return; // the first failure is the reason; the rest follow from it
    device_direction_ = direction;
    fail(result, why);
    lost_ = true;
}

// The locks and pointers are cleared because they refer to ring memory. With them null,
// write_outputs does nothing and read_inputs delivers silence.
void IO_Directsound::release() noexcept {
    if (playback_) playback_->stop();
    playback_.reset();
    if (capture_ && capture_->stop() != PcmResult::ok) {
        device_direction_ = "capture";
        fail(PcmResult::device_error);
    }
    capture_.reset();
    playback_lock_ = {};
    capture_lock_ = {};
    output_write_ = output_end_ = nullptr;
    input_read_ = input_end_ = nullptr;
}

bool IO_Directsound::open(const std::string& device_id, bool inputs_wanted, bool outputs_wanted) {
    release();
    set_error_text({});
    // Must not stay empty: an empty name is found in every reason, so fail would never print one.
    device_name_ = device_id.empty() ? std::string(default_device_id) : device_id;
    device_direction_ = "output";
    rate_ = requested_sample_rate();
    if (rate_ < 1) {
        fail(PcmResult::bad_format);
        return false;
    }
    chunk_samples_ = chunk_samples_for(rate_, latency_);
    const platform::PcmFormat format{rate_, 2};
    chunk_bytes_ = chunk_samples_ * format.frame_bytes();
    // A whole number of chunks, so that a locked chunk never crosses the ring's end and the waits
    // can use the first part of a lock alone. At 4 bytes a sample pair, 552 samples make a chunk
    // of 2208 bytes and a ring of 17664.
    ring_bytes_ = 8 * chunk_bytes_;
    output_scratch_.assign(static_cast<size_t>(chunk_samples_) * 2, 0);
    input_scratch_.assign(static_cast<size_t>(chunk_samples_) * 2, 0);

    const std::string capture_id = match_capture_device(device_id);
    bool inputs_opened = false;
    // Having no capture device is only reported and the patch goes on with output, whereas a
    // capture device that refuses to open fails the whole call.
    if (inputs_wanted) {
        if (!capture_supported_) {
            if (KvAudioMaster* master = get_master()) master->message_box(no_capture_text, "", 0);
        } else {
            PcmResult result = PcmResult::ok;
            std::string why;
            capture_ = system_.open(PcmDirection::capture, capture_id, format, ring_bytes_, result, why);
            if (!capture_) {
                device_direction_ = "capture";
                fail(result == PcmResult::ok ? PcmResult::device_error : result, why);
                return false;
            }
            // The first wait adds one chunk before it locks, so reading starts three chunks into
            // the ring; playback below does the same.
            capture_read_position_ = 2 * chunk_bytes_;
            inputs_opened = true;
        }
    }
    // Playback is left out only when capture is there to pace run. If inputs alone were wanted but
    // no capture device exists, playback is opened all the same.
    if (inputs_opened && !outputs_wanted) return true;

    PcmResult result = PcmResult::ok;
    std::string why;
    playback_ = system_.open(PcmDirection::output, device_id, format, ring_bytes_, result, why);
    if (!playback_) {
        device_direction_ = "output";
        fail(result == PcmResult::ok ? PcmResult::device_error : result, why);
        capture_.reset();
        return false;
    }
    playback_write_position_ = 2 * chunk_bytes_;
    return true;
}

int32_t IO_Directsound::get_sample_rate() {
    return requested_sample_rate();
}

int32_t IO_Directsound::get_block_size() {
    return chunk_samples_;
}

int32_t IO_Directsound::get_latency() {
    return latency_;
}

// The new value reaches the device only at the next open, which computes the chunk size from it;
// get_latency reports it at once.
void IO_Directsound::set_latency(int32_t ms) {
    const int32_t latency = std::clamp(ms, min_latency, max_latency);
    if (latency == latency_) return;
    latency_ = latency;
    platform::WriteProfileInt(platform::profile_section, "Latency", latency_);
}

int32_t IO_Directsound::output_channel_count() {
    return 2;
}

int32_t IO_Directsound::input_channel_count() {
    return capture_ ? 2 : 0;
}

// Resets what get_timing_offset compares, taking the start time just before the rings begin to
// move. The ring positions stay as open set them.
bool IO_Directsound::start() {
    samples_written_ = 0;
    start_time_ = platform::now_ms();
    playback_lock_ = {};
    capture_lock_ = {};
    output_write_ = output_end_ = nullptr;
    input_read_ = input_end_ = nullptr;
    for (platform::PcmBuffer* ring : {playback_.get(), capture_.get()}) {
        if (!ring) continue;
        const PcmResult result = ring->play();
        if (result != PcmResult::ok) {
            fail(result);
            return false;
        }
    }
    return true;
}

void IO_Directsound::stop() {
    release();
}

// Brings the distance between two ring positions to within half a ring either way, so that passing
// the ring's end does not look like a jump. In chunks, -7 becomes 1 and 9 becomes 1. One
// correction is enough because the callers' values stay within one and a half rings.
int32_t IO_Directsound::wrap_distance(int32_t d) const noexcept {
    if (d < -ring_bytes_ / 2) d += ring_bytes_;
    if (d > ring_bytes_ / 2) d -= ring_bytes_;
    return d;
}

void IO_Directsound::run() {
    KvAudioMaster* master = get_master();
    if (!master || chunk_samples_ < 1) return;
    lost_ = false;
    while (!master->stop_requested.load()) {
        // Counted before the chunk is processed, which is why get_timing_offset takes one chunk
        // off again.
        samples_written_ += chunk_samples_;
        if (capture_) wait_for_capture();
        if (playback_) wait_for_playback();
        if (lost_) {
            // A device that fails while playing (unplugged, taken by the system) does not come
            // back by itself: the run ends as a failed one, with the device's own reason.
            master->message_box(get_error_text());
            master->fail_run();
            break;
        }
        master->process_span(chunk_samples_);
    }
}

void IO_Directsound::wait_for_capture() noexcept {
    // Until the next chunk is locked, reads give silence.
    std::fill(input_scratch_.begin(), input_scratch_.end(), int16_t{0});
    input_read_ = input_scratch_.data();
    input_end_ = input_read_ + input_scratch_.size();
    if (capture_lock_.held) {
        capture_lock_.held = false;
        const PcmResult r =
            capture_->unlock(capture_lock_.p1, capture_lock_.n1, capture_lock_.p2, capture_lock_.n2);
        if (r != PcmResult::ok) {
            lose(r, capture_->error_text(), "capture");
            return;
        }
    }
    capture_read_position_ = (capture_read_position_ + chunk_bytes_) % ring_bytes_;

    const int64_t before = platform::now_ms();
    for (int64_t now = before;; now = platform::now_ms()) {
        int32_t cursor = 0, read_cursor = 0;
        const PcmResult r = capture_->get_current_position(cursor, read_cursor);
        if (r != PcmResult::ok) {
            lose(r, capture_->error_text(), "capture");
            break;
        }
        // d reaches one chunk when the cursor is at least five chunks past the read position.
        // Reading at chunk 4 with the cursor at 1 gives 1 - 4 - 4 = -7, wrapped to 1, so the wait
        // ends.
        const int32_t d = wrap_distance(cursor - 4 * chunk_bytes_ - capture_read_position_);
        // Running out of time is no error here: the chunk is locked as it stands and the engine
        // goes on.
        if (d / chunk_bytes_ >= 1 || now - before >= capture_wait_ms) break;
        capture_->wait(static_cast<int32_t>(capture_wait_ms - (now - before)));
    }
    add_idle_time(platform::now_ms() - before);

    ring_lock& l = capture_lock_;
    const PcmResult r = capture_->lock(capture_read_position_, chunk_bytes_, l.p1, l.n1, l.p2, l.n2);
    if (r != PcmResult::ok) {
        lose(r, capture_->error_text(), "capture");
        return;
    }
    l.held = true;
    input_read_ = static_cast<const int16_t*>(l.p1);
    input_end_ = input_read_ + l.n1 / 2;
}

void IO_Directsound::wait_for_playback() noexcept {
    // Until the next chunk is locked, writes go nowhere.
    output_write_ = output_scratch_.data();
    output_end_ = output_write_ + output_scratch_.size();
    if (playback_lock_.held) {
        playback_lock_.held = false;
        const PcmResult r =
            playback_->unlock(playback_lock_.p1, playback_lock_.n1, playback_lock_.p2, playback_lock_.n2);
        if (r != PcmResult::ok) {
            lose(r, playback_->error_text(), "output");
            return;
        }
    }
    playback_write_position_ = (playback_write_position_ + chunk_bytes_) % ring_bytes_;

    // A device whose play cursor stands still is given up on after four chunks' time (at least
    // as long as the capture wait), so a stop request is seen soon after.
    const int64_t chunk_ms = (int64_t{chunk_samples_} * 1000 + rate_ - 1) / rate_;
    // chunk_ms is rounded up. A chunk of 960 samples at 48000 Hz lasts 20 ms, so the limit is 80
    // ms; for short chunks the 52 ms apply.
    const int64_t max_wait = std::max<int64_t>(capture_wait_ms, 4 * chunk_ms);
    KvAudioMaster* master = get_master();
    const int64_t before = platform::now_ms();
    for (int64_t now = before;; now = platform::now_ms()) {
        int32_t play = 0, write = 0;
        const PcmResult r = playback_->get_current_position(play, write);
        if (r != PcmResult::ok) {
            lose(r, playback_->error_text(), "output");
            break;
        }
        // d reaches one chunk once the write position is at most three chunks ahead of the play
        // cursor. Writing at chunk 0 with the cursor at 4 gives 4 + 4 - 0 = 8, wrapped to 0, and
        // the wait goes on; with the cursor at 5 it is 9, wrapped to 1, and the chunk can be
        // filled.
        const int32_t d = wrap_distance(4 * chunk_bytes_ + play - playback_write_position_);
        if (d / chunk_bytes_ >= 1 || now - before >= max_wait || master->stop_requested.load()) break;
        // Short slices, so that a stop request is seen within a few milliseconds.
        playback_->wait(static_cast<int32_t>(std::min<int64_t>(max_wait - (now - before), stop_check_ms)));
    }
    add_idle_time(platform::now_ms() - before);

    ring_lock& l = playback_lock_;
    const PcmResult r = playback_->lock(playback_write_position_, chunk_bytes_, l.p1, l.n1, l.p2, l.n2);
    if (r != PcmResult::ok) {
        lose(r, playback_->error_text(), "output");
        return;
    }
    l.held = true;
    // What the engine does not write this time plays as silence, not as the ring's old contents.
    std::memset(l.p1, 0, static_cast<size_t>(l.n1));
    output_write_ = static_cast<int16_t*>(l.p1);
    output_end_ = output_write_ + l.n1 / 2;
}

// Successive calls within a chunk continue where the last one ended, since output_write_ moves on.
// Without a right channel the left one goes to both sides. Samples beyond the chunk's end are
// dropped.
void IO_Directsound::write_outputs(int32_t count, const float* const* channels) noexcept {
    if (!output_write_ || !channels || !channels[0]) return;
    const float* left = channels[0];
    const float* right = channels[1] ? channels[1] : left;
    const int32_t room = static_cast<int32_t>((output_end_ - output_write_) / 2);
    const int32_t n = std::clamp(count, 0, room);
    int16_t* out = output_write_;
    for (int32_t i = 0; i < n; ++i) {
        *out++ = encode_wave_sample_16(left[i]);
        *out++ = encode_wave_sample_16(right[i]);
    }
    output_write_ = out;
}

void IO_Directsound::read_inputs(int32_t count, float* const* channels) noexcept {
    if (!channels || !channels[0]) return;
    float* left = channels[0];
    float* right = channels[1];
    // Without an input pointer there is no room, so the whole request falls through to the silence
    // loop below.
    const int32_t room = input_read_ ? static_cast<int32_t>((input_end_ - input_read_) / 2) : 0;
    const int32_t n = std::clamp(count, 0, room);
    // Maps -32768 to -1.0 and 16384 to 0.5; the largest value, 32767, stays just below 1.0.
    constexpr float scale = 1.0f / 32768.0f;
    const int16_t* in = input_read_;
    for (int32_t i = 0; i < n; ++i) {
        left[i] = static_cast<float>(in[0]) * scale;
        if (right) right[i] = static_cast<float>(in[1]) * scale;
        in += 2;
    }
    if (input_read_) input_read_ = in;
    // Past the recorded chunk there is nothing to read.
    for (int32_t i = n; i < count; ++i) {
        left[i] = 0.0f;
        if (right) right[i] = 0.0f;
    }
}

int32_t IO_Directsound::get_timing_offset() {
    platform::PcmBuffer* ring = playback_ ? playback_.get() : capture_.get();
    if (!ring || rate_ < 1) return 0;
    int32_t cursor = 0, second = 0;
    int64_t t = 0;
    for (int tries = 0; tries < cursor_read_tries; ++tries) {
        t = platform::now_ms();
        const PcmResult r = ring->get_current_position(cursor, second);
        if (r != PcmResult::ok) {
            fail(r);
            return 0;
        }
        // A slow query makes t a poor match for the cursor, so both are read again; after ten
        // tries the last pair is used.
        if (platform::now_ms() - t <= 1) break;
    }
    const int64_t since_start = t - start_time_;
    if (playback_) {
        const int32_t q = wrap_distance(playback_write_position_ - cursor);
        // Engine samples the device has played, negative until the cursor reaches chunk 3, where
        // the first output was placed. After five chunks, with the write position at chunk 7 and
        // the cursor at 4, it is 5 - 3 - 1 = 1 chunk. Dividing q by 4 turns bytes into sample
        // pairs.
        const int64_t played = samples_written_ - q / 4 - chunk_samples_;
        return static_cast<int32_t>(since_start - samples_to_ms(played, rate_));
    }
    const int32_t q = wrap_distance(capture_read_position_ - cursor);
    const int64_t position = q / 4 - chunk_samples_ + samples_written_;
    return static_cast<int32_t>(samples_to_ms(position, rate_) - since_start);
}

} // namespace kv
