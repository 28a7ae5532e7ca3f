/*
 * Turns audio-rate inputs into high or low levels with hysteresis and writes a two-level output.
 * The gates with many inputs share ug_logic_gate: process refreshes levels_ sample by sample,
 * update_output asks the derived class's gate_rule for the result, and only a changed result is
 * sent downstream. ug_logic_not does the same for one input, but scans for the next crossing and
 * fills whole runs. Both count static_fill_count down once nothing streams and then switch to the
 * idle routine, from which a state change or a new output value wakes them.
 */
#include "modules/sound/logic_gate.h"

#include "common/interface_object.h"
#include "engine/signal_utils.h"

#include <algorithm>

namespace kv {

namespace {
// The thresholds of hysteresis_gate: a high input drops below 1/6, a low one rises above 1/3.
constexpr float falls_below = 1.0f / 6.0f;
// Between the two thresholds the old level stands: 0.25 reads high after a high and low after a
// low.
constexpr float rises_above = 1.0f / 3.0f;
} // namespace

// --- gates with many inputs ----------------------------------------------------------------------

ug_logic_gate::ug_logic_gate() {
    set_sub_process(&ug_logic_gate::process);
}

void ug_logic_gate::list_plugs(InterfaceObjectArray& plugs) {
    list_plug(plugs, plug_output, nullptr, "Output", DR_OUT, DT_FSAMPLE, "", "", 0, "", &out_);
    // No buffer variable is bound, since the number of inputs varies; process fetches each buffer
    // itself. The inputs must stay behind the output, because on_plug_state_change takes the plug
    // index less one as the input number.
    list_plug(plugs, plug_input, nullptr, "Input", DR_IN, DT_FSAMPLE, "", "",
              IO_AUDIO_INPUT | IO_AUTODUPLICATE | IO_CUSTOMISABLE, "", nullptr);
}

void ug_logic_gate::count_audio_plugs() {
    ug_base::count_audio_plugs();
    input_count_ = audio_inputs;
    const auto n = static_cast<size_t>(input_count_);
    levels_ = std::make_unique<bool[]>(n); // all low
    states_.assign(n, ST_STOP);
    read_.assign(n, nullptr);
    highest_state_ = ST_STOP;
}

void ug_logic_gate::open() {
    ug_base::open();
    // Gates that are true with every input low (NAND, NOR, AND without inputs) go high here.
    post_callback_event(clock, &ug_logic_gate::update_output_now);
}

void ug_logic_gate::on_plug_state_change(sample_time, connector* c, state_type state) noexcept {
    const int32_t i = c->input->index - 1;
    if (i < 0 || i >= input_count_) return;
    states_[static_cast<size_t>(i)] = state;
    // Taken afresh over all inputs, because the one that changed may have been the last one
    // streaming.
    highest_state_ = *std::max_element(states_.begin(), states_.end());
    // The fill count is not restarted here: a gate woken from idle whose output does not change
    // goes back to idle after one piece.
    set_sub_process(&ug_logic_gate::process);
}

void ug_logic_gate::update_output(sample_time time) noexcept {
    const float v = gate_rule(levels_.get(), input_count_) ? logic_high : logic_low;
    // output_value_ starts at 0, so a gate whose rule gives low at open sends nothing.
    if (v == output_value_) return;
    output_value_ = v;
    plugs[plug_output]->transmit_state(time, ST_STATIC);
    restart_static_fill();
    set_sub_process(&ug_logic_gate::process);
}

void ug_logic_gate::process(int32_t pos, int32_t count) noexcept {
    const int32_t n = input_count_;
    for (int32_t k = 0; k < n; ++k)
        read_[static_cast<size_t>(k)] =
            plugs[static_cast<size_t>(plug_input) + static_cast<size_t>(k)]->get_sample_buffer() + pos;
    bool* levels = levels_.get();
    const float* const* in = read_.data();
    int32_t settled_samples = count; // from the last input change to the end of the piece
    for (int32_t j = 0; j < count; ++j) {
        bool changed = false;
        // The compound |= calls hysteresis_gate for every input; a short-circuiting || would skip
        // the rest after the first flip and leave their levels stale.
        for (int32_t k = 0; k < n; ++k) changed |= hysteresis_gate(in[k][j], levels[k]);
        if (changed) {
            update_output(clock + j);
            settled_samples = count - j;
        }
        out_[pos + j] = output_value_;
    }
    if (highest_state_ < ST_RUN) {
        // With count 64 and the last flip at j = 40, only 24 samples count as settled.
        static_fill_count -= settled_samples;
        if (static_fill_count <= 0) set_sub_process(&ug_base::sub_process_idle);
    }
}

bool ug_logic_AND::gate_rule(const bool* levels, int32_t count) const noexcept {
    // With no inputs this is true, so the output is high.
    return std::none_of(levels, levels + count, [](bool l) { return !l; });
}

bool ug_logic_OR::gate_rule(const bool* levels, int32_t count) const noexcept {
    return std::any_of(levels, levels + count, [](bool l) { return l; });
}

bool ug_logic_XOR::gate_rule(const bool* levels, int32_t count) const noexcept {
    // Two high inputs give low, three give high.
    return (std::count(levels, levels + count, true) & 1) != 0;
}

bool ug_logic_NAND::gate_rule(const bool* levels, int32_t count) const noexcept {
    return std::any_of(levels, levels + count, [](bool l) { return !l; });
}

bool ug_logic_NOR::gate_rule(const bool* levels, int32_t count) const noexcept {
    return std::none_of(levels, levels + count, [](bool l) { return l; });
}

// --- NOT -----------------------------------------------------------------------------------------

void ug_logic_not::on_plug_state_change(sample_time, connector*, state_type state) noexcept {
    rearm();
    input_state_ = state;
    if (state == ST_RUN) {
        set_sub_process(&ug_logic_not::process);
        restart_static_fill();
    } else {
        check_input();
    }
}

void ug_logic_not::check_input() noexcept {
    // Without a flip nothing is sent and the current routine stays, so an idle module remains
    // idle.
    if (!hysteresis_gate(plugs[plug_signal_in]->get_current_sample(), level_)) return;
    output_value_ = level_ ? logic_low : logic_high;
    set_sub_process(&ug_logic_not::process);
    restart_static_fill();
    plugs[plug_signal_out]->transmit_state(clock, ST_STATIC);
}

void ug_logic_not::process(int32_t pos, int32_t count) noexcept {
    const sample_time start = clock;
    const int32_t end = pos + count;
    int32_t settled_from = pos;
    int32_t i = pos;
    while (i < end) {
        // A NaN crosses neither threshold, so it keeps the level.
        int32_t j = i;
        if (level_)
            while (j < end && !(in_ptr[j] < falls_below)) ++j;
        else
            while (j < end && !(in_ptr[j] > rises_above)) ++j;
        std::fill(out_ptr + i, out_ptr + j, output_value_);
        if (j == end) break;
        // check_input reads its sample and stamps its state at clock, so clock must first move to
        // the crossing. It is computed from the saved start, as earlier crossings have already
        // moved it: pos 16 and j 20 give start + 4.
        clock = start + (j - pos);
        check_input();
        settled_from = j;
        i = j;
        // The scan and the hysteresis share their thresholds, so the level has flipped and the
        // next run starts at j with the new value.
    }
    if (input_state_ < ST_RUN) {
        static_fill_count -= end - settled_from;
        if (static_fill_count <= 0) set_sub_process(&ug_base::sub_process_idle);
    }
}

// --- factories -----------------------------------------------------------------------------------

} // namespace kv
