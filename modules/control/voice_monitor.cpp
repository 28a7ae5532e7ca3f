/*
 * Feeds two displays and watches for voices that have gone silent. The volt meter's sub-process
 * keeps running_ current, while update_timer reposts itself as long as there is something to
 * follow and copies running_ into published_ for the editor; restart wakes both after a sleep. The
 * voice monitor records the state of the wires reaching it, and process_block asks the note source
 * to suspend the voice once none is running.
 */
#include "modules/control/voice_monitor.h"

#include "common/interface_object.h"
#include "engine/scheduler.h"
#include "engine/voice.h"

#include <algorithm>
#include <cmath>

namespace kv {

// --- scope ---------------------------------------------------------------------------------------

void ug_scope::list_plugs(InterfaceObjectArray& plugs) {
    list_plug(plugs, plug_signal_a, nullptr, "Signal A", DR_IN, DT_FSAMPLE, "0", "", IO_NO_POLYPHONY, "",
              nullptr);
    list_plug(plugs, plug_signal_b, nullptr, "Signal B", DR_IN, DT_FSAMPLE, "0", "", IO_NO_POLYPHONY, "",
              nullptr);
}

// --- volt meter ----------------------------------------------------------------------------------

namespace {
// The averages forget at this many samples whatever the span length.
constexpr int32_t average_span = 1000;
} // namespace

ug_volt_meter::ug_volt_meter() {
    flags |= UGF_NO_POLYPHONY | UGF_DISPLAY;
    chosen_ = static_cast<process_func>(&ug_volt_meter::sub_process_dc);
}

void ug_volt_meter::list_plugs(InterfaceObjectArray& plugs) {
    list_plug(plugs, plug_signal_in, nullptr, "Signal in", DR_IN, DT_FSAMPLE, "0", "", IO_NO_POLYPHONY,
              "Input signal", &input_);
    list_plug(plugs, plug_mode, &mode_, "Mode", DR_PARAMETER, DT_ENUM, "0", "DC,AC RMS", 0,
              "Choose between DC Average Voltage, or AC RMS Voltage Readout", nullptr);
    // The default 0 is not one of the item values; rate_per_second turns it into 2, the regular
    // rate.
    list_plug(plugs, plug_update_rate, &update_rate_, "Update Rate", DR_PARAMETER, DT_ENUM, "0",
              "Regular=2, Fast=5", 0, "Chooses how often the display is updated", nullptr);
    // The meter never reads or sends MIDI; the plugs only keep wires a document may hold.
    list_plug(plugs, plug_midi_in, nullptr, "MIDI In", DR_IN, DT_MIDI, "0", "", IO_MINIMISED, "", nullptr);
    list_plug(plugs, plug_midi_out, nullptr, "MIDI Out", DR_OUT, DT_MIDI, "", "", IO_MINIMISED, "", nullptr);
}

// chosen_ is kept apart from sub_process, which may be idle at this moment. A mode other than 0 or
// 1 leaves the previous choice in place.
void ug_volt_meter::select_sub_process() noexcept {
    if (mode_ == 0)
        chosen_ = static_cast<process_func>(&ug_volt_meter::sub_process_dc);
    else if (mode_ == 1)
        chosen_ = static_cast<process_func>(&ug_volt_meter::sub_process_rms);
}

int32_t ug_volt_meter::rate_per_second() noexcept {
    if (update_rate_ <= 0) update_rate_ = 2;
    return update_rate_;
}

void ug_volt_meter::open() {
    ug_base::open();
    select_sub_process();
    sub_process = chosen_;
    published_.store(-1.0f, std::memory_order_relaxed);
    post_callback_event(clock, &ug_volt_meter::update_timer);
    timer_running_ = true;
}

void ug_volt_meter::sub_process_dc(int32_t pos, int32_t count) noexcept {
    if (!input_) return;
    const float* x = input_ + pos;
    while (count > 0) {
        const int32_t n = std::min(count, average_span);
        float sum = 0.0f;
        for (int32_t i = 0; i < n; ++i) sum += x[i];
        running_ = (sum + static_cast<float>(average_span - n) * running_) * 0.001f;
        x += n;
        count -= n;
    }
}

// Averages the squares and leaves the root to the reader: a steady 0.5 (5 V) settles at 0.25. The
// factor 0.001f is 1/average_span, here and in sub_process_dc, and must change with it.
void ug_volt_meter::sub_process_rms(int32_t pos, int32_t count) noexcept {
    if (!input_) return;
    const float* x = input_ + pos;
    while (count > 0) {
        const int32_t n = std::min(count, average_span);
        float sum = 0.0f;
        for (int32_t i = 0; i < n; ++i) sum += x[i] * x[i];
        running_ = (sum + static_cast<float>(average_span - n) * running_) * 0.001f;
        x += n;
        count -= n;
    }
}

void ug_volt_meter::update_timer() noexcept {
    const int32_t interval = std::max(1, static_cast<int32_t>(sample_rate()) / rate_per_second());
    bool changed = false;
    const float shown = published_.load(std::memory_order_relaxed);
    if (shown != running_) {
        // NaN differs even from itself, so a second NaN reading in a row reaches the else branch.
        // running_ is cleared there because a NaN in a running mean would never fade.
        if (std::isfinite(shown) || std::isfinite(running_)) {
            published_.store(running_, std::memory_order_relaxed);
            request_gui_refresh();
            changed = true;
        } else {
            running_ = 0.0f;
        }
    }
    // Sleeps only when a tick finds the input still and the reading unchanged. input_still_ is set
    // at the end of a tick, so the average gets at least one more interval: 22050 samples at 44100
    // Hz and rate 2.
    if (input_still_ && !changed) {
        set_sub_process(&ug_base::sub_process_idle);
        timer_running_ = false;
    } else {
        sub_process = chosen_;
        post_callback_event(clock + interval, &ug_volt_meter::update_timer);
    }
    if (plugs[plug_signal_in]->state != ST_RUN) input_still_ = true;
}

void ug_volt_meter::restart() noexcept {
    sub_process = chosen_;
    // A second pending timer would keep reposting itself beside the first, so one is posted only
    // after a sleep.
    if (!timer_running_) {
        timer_running_ = true;
        const auto interval = static_cast<sample_time>(sample_rate() / static_cast<float>(rate_per_second()));
        post_callback_event(clock + std::max<sample_time>(interval, 1), &ug_volt_meter::update_timer);
    }
    input_still_ = false;
}

// A mode change wakes the meter even if the input is still, as the reading has to move to the
// other measure. A stopping input needs no restart: update_timer sees it from the plug's state.
void ug_volt_meter::on_plug_state_change(sample_time, connector* c, state_type state) noexcept {
    rearm();
    if (c->input == plugs[plug_mode].get()) {
        select_sub_process();
        restart();
    } else if (state != ST_STOP) {
        restart();
    }
}

// --- voice monitor -------------------------------------------------------------------------------

void ug_voice_monitor::open() {
    ug_adder::open();
    voice_ = get_voice();
    // It only watches: nothing is summed and the output stays unwritten.
    set_sub_process(&ug_base::sub_process_nothing);
    // The voice counts as busy until the first check, 4 samples on, so it is not suspended before
    // its wires have been looked at.
    busy_ = 2;
    post_callback_event(clock + 4, &ug_voice_monitor::check_inputs);
}

void ug_voice_monitor::handle_event(ug_event* e) noexcept {
    if (e->kind != UET_STAT_CHANGE) {
        ug_base::handle_event(e);
        return;
    }
    const connector* c = e->get_connector();
    if (BaseInputArray* states = c->input->input_array())
        states->set_value_for_plug(c->output, static_cast<state_type>(e->a));
    check_inputs();
}

void ug_voice_monitor::check_inputs() noexcept {
    countdown_ = block_size();
    if (master->debug_values().disable_voice_suspend.load(std::memory_order_relaxed)) return;
    busy_ = 0;
    if (const BaseInputArray* states = plugs.size() > plug_in ? plugs[plug_in]->input_array() : nullptr)
        if (states->any_running()) busy_ = 2;
}

void ug_voice_monitor::process_block(int32_t count) noexcept {
    ug_base::process_block(count);
    if (busy_ != 0 || !voice_) return;
    // If a check has just set the count to a block of 64, this block takes it to 0, which fails
    // the test below; the next takes it to -64 and passes. One further block therefore goes by
    // after a state change.
    countdown_ -= count;
    // Signed 64-bit times: a held voice (release at the largest time) never counts as released.
    if (voice_->release_time < clock - 30 && countdown_ < 0 && voice_->note_source) {
        ug_base* source = voice_->note_source;
        ug_event* e = source->make_event(clock, UET_SUSPEND, 0);
        // The event carries the voice, so that the note source can tell which one is meant.
        if (e) e->b = reinterpret_cast<intptr_t>(voice_);
        source->add_event(e, true);
    }
}

} // namespace kv
