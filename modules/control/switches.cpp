/*
 * Routes one input to a chosen output, or one of several inputs to a single output, by copying
 * sample buffers. Changes arrive through on_plug_state_change, which updates the selection or the
 * recorded signal state, tells the plugs downstream and then installs the processing routine that
 * fits. A running signal is copied block after block; otherwise the static routine copies until
 * static_fill_count runs out and then goes idle. open has to size the per-plug arrays first, since
 * while they are empty both switches select nothing and idle.
 */
#include "modules/control/switches.h"

#include "common/interface_object.h"

#include <algorithm>
#include <cstring>

namespace kv {

// --- one to many ---------------------------------------------------------------------------------

ug_switch::ug_switch() {
    // Copying is the routine in force until the first state change picks one; open selects an
    // output but leaves the routine alone.
    set_sub_process(&ug_switch::sub_process_copy);
}

void ug_switch::list_plugs(InterfaceObjectArray& plugs) {
    list_plug(plugs, plug_choice, &choice_, "Choice", DR_IN, DT_ENUM, "0", "{AUTO}", 0,
              "Chooses which output to route the input signal to.  Connect to a 'List Entry' module.",
              nullptr);
    list_plug(plugs, plug_input, nullptr, "Input", DR_IN, DT_FSAMPLE, "0", "", IO_NO_POLYPHONY, "", &input_);
    list_plug(plugs, plug_spare_output, nullptr, "Spare Output", DR_OUT, DT_FSAMPLE, "", "",
              IO_RENAME | IO_AUTODUPLICATE | IO_CUSTOMISABLE, "", nullptr);
}

void ug_switch::open() {
    ug_base::open();
    const auto outputs = static_cast<size_t>(std::max<int64_t>(int64_t(plugs.size()) - first_output, 0));
    // Every output starts with a whole block of silence owed, so buffers of outputs that are not
    // chosen get zeroed as well.
    clear_counters_.assign(outputs, block_size());
    select_output();
}

void ug_switch::resume() noexcept {
    ug_base::resume();
    // A clear that was under way starts over with a full block. Values of zero or below, the -1
    // mark among them, owe nothing and stay.
    for (int32_t& n : clear_counters_)
        if (n > 0) n = block_size();
}

void ug_switch::select_output() noexcept {
    if (clear_counters_.empty()) return;
    if (selected_) {
        // The output being left still holds old samples in its buffer. It owes a full block of
        // zeros because a change can come mid-block: with 96 samples and a change at 40, the first
        // pass zeroes 56 and the next block covers the remaining 40.
        counter_of(selected_index_) = block_size();
        selected_->transmit_state(clock, ST_STATIC);
    }
    const int32_t last = static_cast<int32_t>(clear_counters_.size()) - 1;
    // A choice out of range goes to the nearest output: with three outputs, choice 7 becomes 2 and
    // selects plug 4.
    const int32_t k = std::clamp<int32_t>(choice_, 0, last);
    selected_index_ = k + first_output;
    selected_ = plugs[static_cast<size_t>(selected_index_)].get();
    selected_buffer_ = selected_->get_sample_buffer();
    // A stopped input is announced as static, because the selected output still gets a block of
    // samples from the static routine.
    selected_->transmit_state(clock, input_state_ == ST_STOP ? ST_STATIC : input_state_);
    restart_static_fill();
}

void ug_switch::on_plug_state_change(sample_time, connector* c, state_type state) noexcept {
    const int32_t index = c->input->index;
    if (index == 0) {
        select_output();
    } else if (index == 1) {
        input_state_ = state;
        if (selected_) selected_->transmit_state(clock, state);
    }
    // With no outputs selected_index_ is still -1, and counter_of would index outside the array,
    // so this has to return before the code below.
    if (clear_counters_.empty()) {
        set_sub_process(&ug_base::sub_process_idle);
        return;
    }
    if (input_state_ == ST_RUN) {
        const bool clearing =
            std::any_of(clear_counters_.begin(), clear_counters_.end(), [](int32_t n) { return n > 0; });
        if (clearing)
            set_sub_process(&ug_switch::sub_process_copy_and_clear);
        else
            set_sub_process(&ug_switch::sub_process_copy);
        // Takes the selected output out of the clearing after the test above. If its own counter
        // was the only one pending, the clearing routine runs once and then hands over to plain
        // copying.
        counter_of(selected_index_) = -1;
    } else {
        counter_of(selected_index_) = block_size();
        set_sub_process(&ug_switch::sub_process_static);
        restart_static_fill();
    }
}

void ug_switch::sub_process_copy(int32_t pos, int32_t count) noexcept {
    if (selected_buffer_ && input_) std::memcpy(selected_buffer_ + pos, input_ + pos, sizeof(float) * count);
}

// Zeroes this stretch of each output that still owes silence, then copies the input. The fill
// covers the whole stretch even when fewer samples are owed, so a counter may end below zero,
// which counts as done.
void ug_switch::sub_process_copy_and_clear(int32_t pos, int32_t count) noexcept {
    bool clearing = false;
    for (size_t i = clear_counters_.size(); i-- > 0;) {
        int32_t& n = clear_counters_[i];
        if (n <= 0) continue;
        if (float* out = plugs[i + first_output]->get_sample_buffer()) std::fill_n(out + pos, count, 0.0f);
        n -= count;
        clearing = clearing || n > 0;
    }
    // sub_process_static calls this method too. Without the check on the installed routine, a
    // finished clear would replace the static routine with endless copying, and the switch would
    // not go idle.
    if (!clearing && sub_process == static_cast<process_func>(&ug_switch::sub_process_copy_and_clear))
        set_sub_process(&ug_switch::sub_process_copy);
    // After the zeros: the selected output always carries the input.
    sub_process_copy(pos, count);
}

void ug_switch::sub_process_static(int32_t pos, int32_t count) noexcept {
    sub_process_copy_and_clear(pos, count);
    static_fill_count -= count;
    if (static_fill_count <= 0) set_sub_process(&ug_base::sub_process_idle);
}

// --- many to one ---------------------------------------------------------------------------------

ug_switch2::ug_switch2() {
    set_sub_process(&ug_switch2::sub_process_copy);
}

void ug_switch2::list_plugs(InterfaceObjectArray& plugs) {
    list_plug(plugs, plug_choice, &choice_, "Choice", DR_IN, DT_ENUM, "0", "{AUTO}", 0, "", nullptr);
    list_plug(plugs, plug_output, nullptr, "Output", DR_OUT, DT_FSAMPLE, "", "", 0, "", &output_);
    list_plug(plugs, plug_spare_input, nullptr, "Spare Input", DR_IN, DT_FSAMPLE, "", "",
              IO_RENAME | IO_AUTODUPLICATE | IO_CUSTOMISABLE | IO_NO_POLYPHONY, "", nullptr);
}

void ug_switch2::open() {
    ug_base::open();
    const auto inputs = static_cast<size_t>(std::max<int64_t>(int64_t(plugs.size()) - first_input, 0));
    // Inputs count as stopped until they report a state, so the selection below announces the
    // output as static.
    input_states_.assign(inputs, ST_STOP);
    select_input();
}

// Uses the states recorded for all inputs, so a switch to an input that is already running
// announces ST_RUN at once, without waiting for that input to report again.
void ug_switch2::select_input() noexcept {
    if (input_states_.empty()) return;
    selected_ = static_cast<int16_t>(std::clamp<int32_t>(choice_, 0, input_count() - 1));
    selected_buffer_ = plugs[static_cast<size_t>(selected_) + first_input]->get_sample_buffer();
    plugs[plug_output]->transmit_state(
        clock, input_states_[static_cast<size_t>(selected_)] == ST_RUN ? ST_RUN : ST_STATIC);
}

void ug_switch2::choose_routine() noexcept {
    if (input_states_.empty()) {
        set_sub_process(&ug_base::sub_process_idle);
    } else if (input_states_[static_cast<size_t>(selected_)] == ST_RUN) {
        set_sub_process(&ug_switch2::sub_process_copy);
    } else {
        set_sub_process(&ug_switch2::sub_process_static);
        restart_static_fill();
    }
}

void ug_switch2::on_plug_state_change(sample_time, connector* c, state_type state) noexcept {
    const int32_t index = c->input->index;
    if (index == 0) {
        select_input();
        choose_routine();
        return;
    }
    // Plug 4 is input 2. The output plug, index 1, gives -1 and is turned away by the range check.
    const int32_t input = index - first_input;
    if (input < 0 || input >= input_count()) return;
    // Recorded even for inputs that are not selected, since select_input and choose_routine read
    // it when the choice moves there. Only the selected input's change is passed on.
    input_states_[static_cast<size_t>(input)] = state;
    if (input != selected_) return;
    plugs[plug_output]->transmit_state(clock, state);
    choose_routine();
}

void ug_switch2::sub_process_copy(int32_t pos, int32_t count) noexcept {
    if (selected_buffer_ && output_)
        std::memcpy(output_ + pos, selected_buffer_ + pos, sizeof(float) * count);
}

// Copies until static_fill_count runs out, so the output buffer holds the settled value before
// processing stops; a later state change installs a routine again.
void ug_switch2::sub_process_static(int32_t pos, int32_t count) noexcept {
    sub_process_copy(pos, count);
    static_fill_count -= count;
    if (static_fill_count <= 0) set_sub_process(&ug_base::sub_process_idle);
}

// --- factories -----------------------------------------------------------------------------------

} // namespace kv
