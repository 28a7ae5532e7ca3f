#include "engine/ug_io_mod.h"

#include "engine/audio_driver.h"
#include "engine/io_manager.h"
#include "engine/scheduler.h"
#include "model/interface_object.h"

#include <algorithm>
#include <string>

namespace kv {

namespace {
// Faded samples of every channel for one piece; one engine thread uses it at a time.
alignas(16) float g_fade_scratch[ug_soundcard_out::max_channels][ug_soundcard_out::fade_piece];

UIoManager* io_manager_of(KvAudioMaster* master) {
    return master ? dynamic_cast<UIoManager*>(master->get_io_manager()) : nullptr;
}

// 1 + the index of the last live plug among the first n plugs; 0 when none is live.
int32_t live_channels(const std::vector<std::unique_ptr<UPlug>>& plugs, int32_t n) {
    int32_t count = 0;
    for (int32_t i = 0; i < n && i < static_cast<int32_t>(plugs.size()); ++i)
        if (plugs[static_cast<size_t>(i)]->is_live()) count = i + 1;
    return count;
}
} // namespace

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
    channel_count_ = live_channels(plugs, max_channels);
    set_sub_process(&ug_base::sub_process_idle);
    if (UIoManager* io = io_manager_of(master)) io->register_sound_in(this);
}

void ug_soundcard_in::bind_device(IO_base* driver) noexcept {
    driver_ = driver;
    channel_count_ = std::min(channel_count_, driver ? driver->input_channel_count() : 0);
    channel_count_ = std::max(channel_count_, 0);
    channels_[channel_count_] = nullptr;
    for (int32_t i = 0; i < channel_count_; ++i) plugs[static_cast<size_t>(i)]->transmit_state(clock, ST_RUN);
    if (channel_count_ > 0) {
        set_sub_process(&ug_soundcard_in::process);
        master->requeue_if_sleeping(this);
    }
}

void ug_soundcard_in::process(int32_t pos, int32_t count) noexcept {
    for (int32_t i = 0; i < channel_count_; ++i) channels_[i] = out_ptrs_[i] + pos;
    driver_->read_inputs(count, channels_);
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
    channels_[channel_count_] = nullptr;
    for (int32_t i = 0; i < channel_count_; ++i)
        if (!in_ptrs_[i] && !silence_) silence_ = std::make_unique<USampBlock>();
    if (channel_count_ > 0) {
        io_manager_ = io_manager_of(master);
        // A second live output makes the device manager stop the engine.
        if (io_manager_) io_manager_->register_sound_out(this, -1.0f);
    }
}

const float* ug_soundcard_out::input(int32_t channel) const noexcept {
    const float* in = in_ptrs_[channel];
    return in ? in : silence_->samples();
}

void ug_soundcard_out::bind_device(IO_base* driver) noexcept {
    driver_ = driver;
    const int32_t device_channels = driver ? driver->output_channel_count() : 0;
    channel_count_ = static_cast<int16_t>(std::clamp<int32_t>(channel_count_, 0, device_channels));
    channels_[channel_count_] = nullptr;
    set_sub_process(&ug_soundcard_out::process_ramped);
    gain_step_ = 1.0f / (engine_sample_rate * 0.002f);
    gain_ = gain_step_;
    fading_out_ = false;
    audible_.store(true, std::memory_order_release);
    master->requeue_if_sleeping(this);
}

void ug_soundcard_out::stop_output() noexcept {
    stop_wanted_.store(true, std::memory_order_release);
}

bool ug_soundcard_out::take_stop_request() noexcept {
    if (fading_out_ || !stop_wanted_.exchange(false, std::memory_order_acq_rel)) return false;
    fading_out_ = true;
    set_sub_process(&ug_soundcard_out::process_ramped);
    gain_step_ = -1.0f / (engine_sample_rate * 0.002f);
    gain_ = 1.0f + gain_step_;
    const double latency_ms = io_manager_ ? static_cast<double>(io_manager_->get_latency()) : 0.0;
    silence_countdown_ = static_cast<int32_t>(latency_ms * static_cast<double>(engine_sample_rate) * 0.0023);
    return true;
}

void ug_soundcard_out::process(int32_t pos, int32_t count) noexcept {
    if (take_stop_request()) {
        process_ramped(pos, count);
        return;
    }
    for (int32_t i = 0; i < channel_count_; ++i) channels_[i] = input(i) + pos;
    driver_->write_outputs(count, channels_);
}

void ug_soundcard_out::write_ramped(int32_t pos, int32_t count) noexcept {
    for (int32_t i = 0; i < channel_count_; ++i) channels_[i] = g_fade_scratch[i];
    for (int32_t done = 0; done < count;) {
        const int32_t piece = std::min(count - done, fade_piece);
        float g = gain_;
        for (int32_t c = 0; c < channel_count_; ++c) {
            g = gain_;
            const float* in = input(c) + pos + done;
            float* out = g_fade_scratch[c];
            for (int32_t k = 0; k < piece; ++k) {
                out[k] = g * in[k];
                g = std::clamp(g + gain_step_, 0.0f, 1.0f);
            }
        }
        if (channel_count_ == 0)
            for (int32_t k = 0; k < piece; ++k) g = std::clamp(g + gain_step_, 0.0f, 1.0f);
        gain_ = g;
        driver_->write_outputs(piece, channels_);
        done += piece;
    }
}

void ug_soundcard_out::process_ramped(int32_t pos, int32_t count) noexcept {
    take_stop_request();
    write_ramped(pos, count);
    if (gain_ == 1.0f) {
        set_sub_process(&ug_soundcard_out::process);
    } else if (gain_ == 0.0f) {
        // Not audible any more: the scheduler takes the next stop request itself.
        audible_.store(false, std::memory_order_release);
        silence_countdown_ -= count;
        if (silence_countdown_ < 0) master->request_stop();
    }
}

} // namespace kv
