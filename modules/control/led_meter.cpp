/*
 * Measures an input over windows of a sixth of a second and publishes one display number. The
 * processing routine gathers the window's result in level_, and a timed check compares it with the
 * number on display, publishes it and starts the next window by posting itself again. The mode
 * selects one such pair of routines when the module opens. Both modes share the timer flag: a
 * check that finds nothing more to follow lets the timer lapse, and a state change on the signal
 * input starts it again.
 */
#include "modules/control/led_meter.h"

#include "common/interface_object.h"

#include <algorithm>
#include <cmath>

namespace kv {

ug_led::ug_led(int16_t mode) : mode_(mode) {
    flags = UGF_NO_POLYPHONY | UGF_DISPLAY;
}

void ug_led::list_plugs(InterfaceObjectArray& plugs) {
    list_plug(plugs, plug_signal_in, nullptr, "Signal in", DR_IN, DT_FSAMPLE, "0", "", IO_NO_POLYPHONY,
              "Input signal", &input_);
    list_plug(plugs, plug_threshold, nullptr, "Threshold", DR_IN, DT_FSAMPLE, "3.333", "100, 0, 10, 0",
              IO_NO_POLYPHONY, "Voltage where light switches on", &threshold_);
    list_plug(plugs, plug_appearance, &appearance_, "Appearance", DR_PARAMETER, DT_ENUM, "0", "LED", 0,
              "Not currently Used", nullptr);
    list_plug(plugs, plug_midi_in, &midi_in_, "MIDI In", DR_IN, DT_MIDI, "0", "", IO_MINIMISED, "", nullptr);
    list_plug(plugs, plug_midi_out, &midi_out_, "MIDI Out", DR_OUT, DT_MIDI, "", "", IO_MINIMISED, "",
              nullptr);
}

// Plug 1 is the response here but the threshold in the LED. The signal input is plug 0 in both
// lists, which the shared state handler and the checks rely on.
void ug_peak_meter::list_plugs(InterfaceObjectArray& plugs) {
    list_plug(plugs, plug_signal_in, nullptr, "Signal in", DR_IN, DT_FSAMPLE, "0", "", IO_NO_POLYPHONY,
              "Input signal", &input_);
    list_plug(plugs, plug_response, &response_, "Response", DR_IN, DT_ENUM, "0", "Decibel, Linear", 0, "",
              nullptr);
    list_plug(plugs, plug_midi_in, &midi_in_, "MIDI In", DR_IN, DT_MIDI, "0", "", IO_MINIMISED, "", nullptr);
    list_plug(plugs, plug_midi_out, &midi_out_, "MIDI Out", DR_OUT, DT_MIDI, "", "", IO_MINIMISED, "",
              nullptr);
}

void ug_led::open() {
    ug_base::open();
    // The meter lists no threshold plug, so it has no threshold samples to read.
    if (mode_ != 0) threshold_ = nullptr;
    choose_routines();
    // At 44100 Hz a window is 7350 samples; the lower bound keeps the timer from being posted
    // again at the same instant.
    check_period_ = std::max<int32_t>(static_cast<int32_t>(sample_rate()) / 6, 1);
    // -1 is neither of the LED's two values, so its first check always publishes.
    display_.store(-1.0f, std::memory_order_relaxed);
    post_callback_event(0, &ug_led::run_check);
    timer_running_ = true;
}

void ug_led::choose_routines() noexcept {
    if (mode_ == 0) {
        measure_ = static_cast<process_func>(&ug_led::sub_process_threshold);
        check_ = &ug_led::check_led;
    } else if (mode_ == 1) {
        measure_ = static_cast<process_func>(&ug_led::sub_process_peak);
        check_ = &ug_led::check_peak;
    }
    if (measure_) sub_process = measure_;
}

void ug_led::run_check() noexcept {
    if (check_) (this->*check_)();
}

void ug_led::on_plug_state_change(sample_time, connector* c, state_type state) noexcept {
    rearm();
    // A new threshold state only rearms the module; timer and window follow the signal input
    // alone.
    if (c->input->index != 0 || (state != ST_STATIC && state != ST_RUN)) return;
    if (measure_) sub_process = measure_;
    if (!timer_running_) {
        // Only a restarted timer begins with an empty window; if one is running, its gathered
        // level is kept.
        level_ = 0.0f;
        timer_running_ = true;
        post_callback_event(clock + check_period_, &ug_led::run_check);
    }
    // Withdraws a stop that check_led may have scheduled for its next run.
    stop_ = false;
}

void ug_led::sub_process_threshold(int32_t pos, int32_t count) noexcept {
    if (!input_ || !threshold_) return;
    for (int32_t i = pos; i < pos + count; ++i) {
        if (!(input_[i] > threshold_[i])) continue;
        // Nothing more to look at in this window.
        set_sub_process(&ug_base::sub_process_nothing);
        // The light is published at once, without waiting for the check. Holding 100 in level_
        // keeps the coming check from clearing it, so a single high sample stays lit for between
        // one and two windows.
        level_ = 100.0f;
        if (display_.load(std::memory_order_relaxed) != 100.0f) {
            display_.store(100.0f, std::memory_order_relaxed);
            request_gui_refresh();
        }
        return;
    }
}

void ug_led::check_led() noexcept {
    if (level_ != display_.load(std::memory_order_relaxed)) {
        display_.store(level_, std::memory_order_relaxed);
        request_gui_refresh();
    }
    if (stop_) {
        timer_running_ = false;
        set_sub_process(&ug_base::sub_process_idle);
    } else {
        if (measure_) sub_process = measure_;
        level_ = 0.0f;
        post_callback_event(clock + check_period_, &ug_led::run_check);
    }
    // Set after the test above, so an input that has stopped streaming is still measured for one
    // more full window. A steady level over the threshold lights again in that window and stays
    // lit once the timer ends.
    if (plugs[plug_signal_in]->state != ST_RUN) stop_ = true;
}

void ug_led::sub_process_peak(int32_t pos, int32_t count) noexcept {
    if (!input_) return;
    float level = level_;
    // With this argument order a NaN sample loses the comparison and is passed over.
    for (int32_t i = pos; i < pos + count; ++i) level = std::max(level, input_[i]);
    level_ = level;
}

void ug_led::check_peak() noexcept {
    float b = 0.0f;
    if (response_ == 1) {
        b = level_ * 100.0f;
    } else {
        double x = 2.0 * static_cast<double>(level_);
        // Keeps the logarithm defined for silence, negative levels and NaN.
        if (!(x > 1e-12)) x = 1e-12;
        // A level of 0.5 gives x = 1 and reads 90; each doubling adds about 6.8. Silence would
        // come to -180 and is held at -100 below.
        b = static_cast<float>(10.0 * std::log10(x) * 2.25 + 90.0);
        b = std::max(b, -100.0f);
    }
    const float shown = display_.load(std::memory_order_relaxed);
    // Rises are shown in full at once: from 70 to 90 takes one check, while 90 down to 30 takes
    // three.
    float d = b - shown;
    if (!(d >= -20.0f)) d = -20.0f; // falls by at most 20 per check; a NaN reading falls too
    if (d != 0.0f) {
        display_.store(shown + d, std::memory_order_relaxed);
        request_gui_refresh();
    }
    // The next window starts from the present sample, so a steady input keeps its reading even if
    // no further samples are processed.
    const float e = plugs[plug_signal_in]->get_current_sample();
    if (e != level_ || d != 0.0f || plugs[plug_signal_in]->state == ST_RUN) {
        post_callback_event(clock + check_period_, &ug_led::run_check);
        level_ = e;
    } else {
        timer_running_ = false;
    }
}

} // namespace kv
