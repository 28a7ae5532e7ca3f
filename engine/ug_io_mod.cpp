/*
 * Moves samples between the engine's blocks and the sound driver, and shapes the start and stop of
 * the output with a gain ramp. Modules register in open and stay idle until bind_device gives them
 * the driver, fits their channel count to the device, installs a processing routine and wakes
 * them. Output runs through the ramped routine until the gain is 1, then through the plain one. A
 * stop request is only a flag, which the next block picks up to turn the ramp downwards; once the
 * gain is 0, a countdown of silence leads to the scheduler's stop.
 */
#include "engine/ug_io_mod.h"

#include "common/interface_object.h"
#include "engine/audio_driver.h"
#include "engine/io_manager.h"
#include "engine/scheduler.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

namespace kv {

namespace {
// 1 + the index of the last live plug among the first n plugs; 0 when none is live.
int32_t live_channels(const std::vector<std::unique_ptr<UPlug>>& plugs, int32_t n) {
    int32_t count = 0;
    // Gaps are counted, so plug numbers keep matching device channels: with only plugs 1 and 3
    // live the result is 3.
    for (int32_t i = 0; i < n && i < static_cast<int32_t>(plugs.size()); ++i)
        if (plugs[static_cast<size_t>(i)]->is_live()) count = i + 1;
    return count;
}
} // namespace

UIoManager* io_manager_of(KvAudioMaster* master) noexcept {
    // The cast also gives null for a manager of another type, so callers need just one null test.
    return master ? dynamic_cast<UIoManager*>(master->get_io_manager()) : nullptr;
}

// --- input base ----------------------------------------------------------------------------------

void ug_soundcard_in_base::register_sound_in() noexcept {
    if (UIoManager* io = io_manager_of(master)) io->register_sound_in(this);
}

void ug_soundcard_in_base::take_device_inputs(IO_base* driver, int32_t wanted) noexcept {
    driver_ = driver;
    const int32_t device_inputs = driver ? driver->input_channel_count() : 0;
    // The smaller of the two counts wins: 2 wanted from a device with 8 gives 2, and no driver
    // gives 0.
    channel_count_ = std::clamp(std::min(wanted, device_inputs), 0, max_channels);
    // The array has one entry more than max_channels, so the terminator fits even at 12 channels.
    // read_device relies on it and rewrites only the entries before it.
    device_channels_[channel_count_] = nullptr;
}

// Needs a bound driver, since driver_ is used without a test. The pointers are rebuilt on each
// call because pos changes.
void ug_soundcard_in_base::read_device(float* const* outputs, int32_t pos, int32_t count) noexcept {
    for (int32_t i = 0; i < channel_count_; ++i) device_channels_[i] = outputs[i] + pos;
    driver_->read_inputs(count, device_channels_);
}

// --- output base ---------------------------------------------------------------------------------

float ug_soundcard_out_base::fade_step() const noexcept {
    // At 48000 Hz, 2 ms is 96 samples, so the step is 1/96.
    return 1.0f / (sample_rate() * 0.002f);
}

bool ug_soundcard_out_base::register_live_output() noexcept {
    io_manager_ = io_manager_of(master);
    return !io_manager_ || io_manager_->register_sound_out(this, -1.0f);
}

void ug_soundcard_out_base::register_timed_output(double limit) noexcept {
    io_manager_ = io_manager_of(master);
    // A limit too small for a float must not read as 0, which would make a live output of it.
    const float value = std::max(static_cast<float>(limit), std::numeric_limits<float>::min());
    // The original limit is tested, because the line above has already raised 0 and negative
    // limits to a tiny positive value.
    if (io_manager_ && limit > 0.0) io_manager_->register_sound_out(this, value);
}

int32_t ug_soundcard_out_base::stop_tail_samples() const noexcept {
    const double latency_ms = io_manager_ ? static_cast<double>(io_manager_->get_latency()) : 0.0;
    // The factor joins milliseconds to seconds (0.001) with the 2.3 latencies: 10 ms at 48000 Hz
    // gives about 1104 samples, or 23 ms.
    return static_cast<int32_t>(latency_ms * static_cast<double>(sample_rate()) * 0.0023);
}

bool ug_soundcard_out_base::all_finite(const float* const* inputs, int32_t n, int32_t pos,
                                       int32_t count) noexcept {
    bool finite = true;
    for (int32_t c = 0; c < n; ++c) {
        const float* in = inputs[c] + pos;
        // An integer "and" of comparisons, free of branches, so the pass vectorises; a NaN fails
        // the comparison.
        int32_t ok = 1;
        for (int32_t k = 0; k < count; ++k)
            ok &= static_cast<int32_t>(std::fabs(in[k]) <= std::numeric_limits<float>::max());
        finite = finite && ok != 0;
    }
    return finite;
}

const float* ug_soundcard_out_base::finite_copy(int32_t channel, const float* in, int32_t count) noexcept {
    float* out = fade_scratch_[channel];
    int64_t bad = 0;
    for (int32_t k = 0; k < count; ++k) {
        const bool finite = std::fabs(in[k]) <= std::numeric_limits<float>::max();
        out[k] = finite ? in[k] : 0.0f;
        bad += finite ? 0 : 1;
    }
    if (bad > 0) count_nonfinite(bad);
    return out;
}

void ug_soundcard_out_base::count_nonfinite(int64_t n) noexcept {
    // fetch_add returns the total before the addition, so only the call that moves it off 0 can
    // show the message.
    const int64_t before = nonfinite_.fetch_add(n, std::memory_order_relaxed);
    if (before == 0 && tell_nonfinite_at_once_)
        message_box("The sound output was given samples that are not numbers (NaN) or are infinite; "
                    "they are played as silence.");
}

void ug_soundcard_out_base::write_plain(const float* const* inputs, int32_t n, int32_t pos,
                                        int32_t count) noexcept {
    // Finite input goes to the driver straight from the engine's blocks, without a copy. One bad
    // sample in any channel sends the whole block through the scratch, which holds 40 samples a
    // channel: a block of 100 is written as 40, 40 and 20.
    if (!all_finite(inputs, n, pos, count)) {
        for (int32_t done = 0; done < count;) {
            const int32_t piece = std::min(count - done, fade_piece);
            for (int32_t i = 0; i < n; ++i)
                device_channels_[i] = finite_copy(i, inputs[i] + pos + done, piece);
            device_channels_[n] = nullptr;
            driver_->write_outputs(piece, device_channels_);
            done += piece;
        }
        return;
    }
    for (int32_t i = 0; i < n; ++i) device_channels_[i] = inputs[i] + pos;
    device_channels_[n] = nullptr;
    driver_->write_outputs(count, device_channels_);
}

void ug_soundcard_out_base::write_ramped(const float* const* inputs, int32_t n, int32_t pos,
                                         int32_t count) noexcept {
    // Set once for all pieces, as each piece reuses the same scratch rows.
    for (int32_t i = 0; i < n; ++i) device_channels_[i] = fade_scratch_[i];
    device_channels_[n] = nullptr;
    for (int32_t done = 0; done < count;) {
        const int32_t piece = std::min(count - done, fade_piece);
        float g = gain_;
        for (int32_t c = 0; c < n; ++c) {
            // Every channel starts the piece from the same stored gain, so all fade alike; gain_
            // itself moves on only after the last channel.
            g = gain_;
            // finite_copy returns the scratch row that out also points to, so the scaling below
            // works in place.
            const float* in = finite_copy(c, inputs[c] + pos + done, piece);
            float* out = fade_scratch_[c];
            for (int32_t k = 0; k < piece; ++k) {
                out[k] = g * in[k];
                // The clamp makes the ramp end on exactly 0 or 1, which the equality tests in
                // follow_ramp depend on.
                g = std::clamp(g + gain_step_, 0.0f, 1.0f);
            }
        }
        // With no channels the loop above never moves the gain, so it is advanced here; otherwise
        // a fade-out would never reach 0 and the stop would never follow.
        if (n == 0)
            for (int32_t k = 0; k < piece; ++k) g = std::clamp(g + gain_step_, 0.0f, 1.0f);
        gain_ = g;
        driver_->write_outputs(piece, device_channels_);
        done += piece;
    }
}

bool ug_soundcard_out_base::follow_ramp(int32_t count) noexcept {
    if (gain_ == 1.0f) return true;
    if (gain_ == 0.0f) {
        // Not audible any more: the scheduler takes the next stop request itself.
        audible_.store(false, std::memory_order_release);
        // The whole block is subtracted, even the one in which the gain reached 0. A countdown of
        // 100 with blocks of 64 goes to 36, then -28, and the second block asks for the stop.
        // Further blocks ask again, as the count stays negative.
        silence_countdown_ -= count;
        if (silence_countdown_ < 0) master->request_stop();
    }
    return false;
}

// --- Sound In ------------------------------------------------------------------------------------

ug_soundcard_in::ug_soundcard_in() {
    set_sub_process(&ug_base::sub_process_idle);
}

void ug_soundcard_in::list_plugs(InterfaceObjectArray& plugs) {
    for (int32_t i = 0; i < max_channels; ++i)
        plugs.emplace_back(nullptr, std::to_string(i + 1), DR_OUT, DT_FSAMPLE, "", "", 0, "", &out_ptrs_[i]);
}

void ug_soundcard_in::open() {
    ug_base::open();
    // Holds the number of channels the patch uses until bind_device lowers it to what the device
    // has.
    channel_count_ = live_channels(plugs, max_channels);
    set_sub_process(&ug_base::sub_process_idle);
    register_sound_in();
}

void ug_soundcard_in::bind_device(IO_base* driver) noexcept {
    take_device_inputs(driver, channel_count_);
    for (int32_t i = 0; i < channel_count_; ++i) plugs[static_cast<size_t>(i)]->transmit_state(clock, ST_RUN);
    // Without channels the idle routine stays in place, which also keeps read_device from running
    // without a driver.
    if (channel_count_ > 0) {
        set_sub_process(&ug_soundcard_in::process);
        master->requeue_if_sleeping(this);
    }
}

void ug_soundcard_in::process(int32_t pos, int32_t count) noexcept {
    read_device(out_ptrs_, pos, count);
}

// --- Sound Out -----------------------------------------------------------------------------------

ug_soundcard_out::ug_soundcard_out() {
    flags |= UGF_NO_POLYPHONY;
    set_sub_process(&ug_base::sub_process_idle);
}

void ug_soundcard_out::list_plugs(InterfaceObjectArray& plugs) {
    for (int32_t i = 0; i < max_channels; ++i)
        plugs.emplace_back(nullptr, std::to_string(i + 1), DR_IN, DT_FSAMPLE, "", "", IO_NO_POLYPHONY, "",
                           &in_ptrs_[i]);
}

void ug_soundcard_out::open() {
    ug_base::open();
    set_sub_process(&ug_base::sub_process_idle);
    channel_count_ = static_cast<int16_t>(live_channels(plugs, max_channels));
    // One block serves all inputs without a source. It is made here so that processing need not
    // allocate, and gather_inputs uses it without a test.
    for (int32_t i = 0; i < channel_count_; ++i)
        if (!in_ptrs_[i] && !silence_) silence_ = std::make_unique<USampBlock>(block_size());
    // A second live output makes the device manager stop the engine.
    if (channel_count_ > 0) register_live_output();
}

void ug_soundcard_out::gather_inputs(const float** inputs) const noexcept {
    for (int32_t i = 0; i < channel_count_; ++i) inputs[i] = in_ptrs_[i] ? in_ptrs_[i] : silence_->samples();
}

void ug_soundcard_out::bind_device(IO_base* driver) noexcept {
    driver_ = driver;
    const int32_t device_channels = driver ? driver->output_channel_count() : 0;
    channel_count_ = static_cast<int16_t>(std::clamp<int32_t>(channel_count_, 0, device_channels));
    // Installed even when the device leaves no channels, unlike Sound In, because the ramp must
    // run for a stop request to be carried through.
    set_sub_process(&ug_soundcard_out::process_ramped);
    gain_step_ = fade_step();
    // Starts one step above 0, so the first sample is already heard faintly.
    gain_ = gain_step_;
    fading_out_ = false;
    audible_.store(true, std::memory_order_release);
    master->requeue_if_sleeping(this);
}

void ug_soundcard_out::stop_output() noexcept {
    want_stop();
}

bool ug_soundcard_out::take_stop_request() noexcept {
    // fading_out_ is tested first, so a further request during the fade-out stays unread and
    // cannot restart the fade from full gain.
    if (fading_out_ || !take_stop_wanted()) return false;
    fading_out_ = true;
    set_sub_process(&ug_soundcard_out::process_ramped);
    gain_step_ = -fade_step();
    // The first faded sample is already one step below full gain, so follow_ramp cannot mistake
    // the start of the fade-out for a finished fade-in.
    gain_ = 1.0f + gain_step_;
    silence_countdown_ = stop_tail_samples();
    return true;
}

void ug_soundcard_out::process(int32_t pos, int32_t count) noexcept {
    if (take_stop_request()) {
        // The block in which the request is found must still be written, so the ramped routine is
        // called directly as well as installed for later blocks.
        process_ramped(pos, count);
        return;
    }
    const float* inputs[max_channels];
    gather_inputs(inputs);
    write_plain(inputs, channel_count_, pos, count);
}

void ug_soundcard_out::process_ramped(int32_t pos, int32_t count) noexcept {
    // The result is not needed: this is already the ramped routine, and a request taken here has
    // set the new gain and step that write_ramped reads below.
    take_stop_request();
    const float* inputs[max_channels];
    gather_inputs(inputs);
    write_ramped(inputs, channel_count_, pos, count);
    // Only a fade-in gets here with true; after a fade-out the ramped routine stays and writes the
    // silent tail.
    if (follow_ramp(count)) set_sub_process(&ug_soundcard_out::process);
}

} // namespace kv
