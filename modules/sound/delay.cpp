#include "modules/sound/delay.h"

#include "common/interface_object.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace kv {

namespace {

constexpr float max_seconds = 10.0f;
// What is left of a tiny value after the flush is a multiple of the constant's last bit. A tail fed
// back with a gain of 0.5 or more rounds back up to that one step on every pass and would never
// reach zero, so the delay would never sleep: one step counts as silence.
constexpr float flush_step = 0x1p-83f;

// Samples of a duration at a rate, truncated; NaN and anything below 1 give 1. The product is
// taken in single precision, so that 0.01 s at 44100 Hz is 441 samples.
int32_t samples_for(float seconds, float rate, int32_t limit) noexcept {
    const float n = rate * seconds;
    if (!(n >= 1.0f)) return 1;
    if (n >= static_cast<float>(limit)) return limit;
    return static_cast<int32_t>(n);
}

} // namespace

ug_delay::ug_delay() : ug_delay(0.5f) {}

ug_delay::ug_delay(float modulation_offset) : modulation_offset_(modulation_offset) {
    set_sub_process(&ug_base::sub_process_idle);
}

ug_delay::~ug_delay() = default;

void ug_delay::list_plugs(InterfaceObjectArray& plugs) {
    list_plug(plugs, plug_in, nullptr, "Signal In", DR_IN, DT_FSAMPLE, "", "", IO_NO_POLYPHONY, "", &in_);
    list_plug(plugs, plug_modulation, nullptr, "Modulation", DR_IN, DT_FSAMPLE, "5", "5,-5,5,-5",
              IO_AUDIO_INPUT, "Varies the delay time dynamically ( -5V to +5V )", &modulation_);
    list_plug(plugs, plug_out, nullptr, "Signal Out", DR_OUT, DT_FSAMPLE, "", "", 0, "", &out_);
    list_plug(plugs, plug_time, &delay_time_, "Delay Time (secs)", DR_PARAMETER, DT_FLOAT, "0.25", "", 0,
              "Max delay time in Seconds. Limited to maximum 10s.", nullptr);
    list_plug(plugs, plug_interpolate, &interpolate_, "Interpolate Output", DR_PARAMETER, DT_BOOL, "0", "", 0,
              "Provides smoother modulation of delay time, but increases CPU load", nullptr);
    list_plug(plugs, plug_feedback, nullptr, "Feedback", DR_IN, DT_FSAMPLE, "0", "10,0,10,0", IO_AUDIO_INPUT,
              "", &feedback_in_);
}

void ug_delay::open() {
    ug_base::open();
    plugs[plug_out]->transmit_state(clock, ST_RUN);
    // The whole ring is made here, once per rate, so that a Delay Time change on the engine
    // thread never allocates.
    const int32_t capacity = samples_for(max_seconds, sample_rate(), 1 << 30);
    if (!buffer_ || capacity_ != capacity) {
        buffer_ = std::make_unique<float[]>(static_cast<size_t>(capacity));
        capacity_ = capacity;
    }
    resize_buffer();
}

void ug_delay::resize_buffer() noexcept {
    size_ = samples_for(delay_time_, sample_rate(), capacity_);
    std::fill_n(buffer_.get(), size_, 0.0f);
    write_ = 0;
    offset_ = std::min(offset_, size_);
}

void ug_delay::set_read_offset(float m) noexcept {
    const float t = (modulation_offset_ - m) * static_cast<float>(size_);
    if (!std::isfinite(t)) {
        // NaN reads as 0 and is clamped like any other value below 1.
        offset_ = t > 0.0f ? size_ : 1;
        fraction_ = 0.0f;
        return;
    }
    const float whole = std::trunc(t);
    fraction_ = t - whole; // taken before the clamp, so past the range interpolation extrapolates
    if (whole < 1.0f)
        offset_ = 1;
    else if (whole >= static_cast<float>(size_))
        offset_ = size_;
    else
        offset_ = static_cast<int32_t>(whole);
}

void ug_delay::choose_routine() noexcept {
    const bool mod_runs = plugs[plug_modulation]->state == ST_RUN;
    const bool fb_runs = plugs[plug_feedback]->state == ST_RUN;
    if (interpolate_) {
        if (mod_runs)
            fb_runs ? set_sub_process(&ug_delay::sub_process_delay<true, true, true>)
                    : set_sub_process(&ug_delay::sub_process_delay<true, true, false>);
        else
            fb_runs ? set_sub_process(&ug_delay::sub_process_delay<true, false, true>)
                    : set_sub_process(&ug_delay::sub_process_delay<true, false, false>);
    } else {
        if (mod_runs)
            fb_runs ? set_sub_process(&ug_delay::sub_process_delay<false, true, true>)
                    : set_sub_process(&ug_delay::sub_process_delay<false, true, false>);
        else
            fb_runs ? set_sub_process(&ug_delay::sub_process_delay<false, false, true>)
                    : set_sub_process(&ug_delay::sub_process_delay<false, false, false>);
    }
}

void ug_delay::on_plug_state_change(sample_time time, connector* c, state_type state) noexcept {
    const int32_t plug = c->input->index;
    if (plug == plug_time) {
        resize_buffer();
        set_read_offset(plugs[plug_modulation]->get_current_sample());
        return;
    }
    if (plug == plug_feedback) {
        // Held to +-10 V: a larger loop gain grows without bound, and a NaN reads as 0.
        const float fb = plugs[plug_feedback]->get_current_sample();
        feedback_ = fb == fb ? std::clamp(fb, -1.0f, 1.0f) : 0.0f;
    }
    if (plug == plug_modulation) set_read_offset(plugs[plug_modulation]->get_current_sample());
    choose_routine();
    if (plug == plug_in) {
        static_fill_count = size_;
        plugs[plug_out]->transmit_state(time, ST_RUN);
    }
    if (plugs[plug_in]->state != ST_RUN || (plug == plug_in && state != ST_RUN)) {
        saved_sub_process_ = sub_process;
        set_sub_process(&ug_delay::sub_process_drain);
    }
}

template <bool Interpolate, bool ModulationRuns, bool FeedbackRuns>
void ug_delay::sub_process_delay(int32_t pos, int32_t count) noexcept {
    float* const ring = buffer_.get();
    const int32_t n = size_;
    int32_t w = write_;
    float y_prev = last_output_;
    const float fb_static = feedback_;
    for (int32_t i = pos; i < pos + count; ++i) {
        if constexpr (ModulationRuns) set_read_offset(modulation_[i]);
        const float fb = FeedbackRuns ? feedback_in_[i] : fb_static;
        ring[w] = in_[i] + fb * y_prev;
        int32_t r = w + offset_;
        if (r >= n) r -= n;
        float y;
        if constexpr (Interpolate) {
            const int32_t r1 = r + 1 == n ? 0 : r + 1;
            y = (1.0f - fraction_) * ring[r] + fraction_ * ring[r1];
        } else {
            y = ring[r];
        }
        y = (y + denormal_flush) - denormal_flush;
        if (std::fabs(y) <= flush_step) y = 0.0f;
        out_[i] = y;
        y_prev = y;
        if (++w == n) w = 0;
    }
    write_ = w;
    last_output_ = y_prev;
    clear_if_not_finite(pos, count);
}

void ug_delay::clear_if_not_finite(int32_t pos, int32_t count) noexcept {
    // One pass over the block's output that vectorises; only a NaN or an infinity that came out
    // costs the clearing of the line, so that the feedback cannot bring it round again.
    int32_t ok = 1;
    for (int32_t i = pos; i < pos + count; ++i)
        ok &= static_cast<int32_t>(std::fabs(out_[i]) <= std::numeric_limits<float>::max());
    if (ok != 0) return;
    float* const ring = buffer_.get();
    for (int32_t k = 0; k < size_; ++k)
        if (!std::isfinite(ring[k])) ring[k] = 0.0f;
    last_output_ = 0.0f;
}

void ug_delay::sub_process_drain(int32_t pos, int32_t count) noexcept {
    (this->*saved_sub_process_)(pos, count);
    const bool silent = std::all_of(out_ + pos, out_ + pos + count, [](float s) { return s == 0.0f; });
    if (!silent) {
        static_fill_count = size_;
        return;
    }
    static_fill_count -= count;
    if (static_fill_count <= 0) {
        set_sub_process(&ug_base::sub_process_idle);
        plugs[plug_out]->transmit_state(clock + count, ST_STATIC);
    }
}

ug_delay2::ug_delay2() : ug_module(1.0f) {}

void ug_delay2::list_plugs(InterfaceObjectArray& plugs) {
    ug_delay::list_plugs(plugs);
    plugs[plug_modulation] = InterfaceObject(nullptr, "Modulation", DR_IN, DT_FSAMPLE, "10", "10,0,10,0",
                                             IO_AUDIO_INPUT, "Varies the delay time dynamically ( 0 to 10V )",
                                             plugs[plug_modulation].get_buffer_pointer_address());
    plugs[plug_time] =
        InterfaceObject(plugs[plug_time].get_value_address(), "Delay Time (secs)", DR_PARAMETER, DT_FLOAT,
                        "1.0", "", 0, "Max delay time in Seconds. Limited to maximum 10s.", nullptr);
}

} // namespace kv
