/*
 * Turns input edges into steps on logic outputs. The base class decides when the logic runs: once
 * per state change while the inputs are static, or at each sample where an input level flips while
 * one streams. Each derived clock_logic then reads the inputs at the module's clock, updates its
 * own count, position or register, and calls set_output for the outputs that differ. Because both
 * input and set_output work at that clock, it has to stand at the edge's sample before clock_logic
 * is called.
 */
#include "modules/sound/logic_complex.h"

#include "common/interface_object.h"
#include "modules/sound/logic_gate.h"

#include <algorithm>
#include <string>

namespace kv {

namespace {

void add_input(InterfaceObjectArray& plugs, int32_t index, const char* name) {
    list_plug(plugs, index, nullptr, name, DR_IN, DT_FSAMPLE, "", "", IO_AUDIO_INPUT, "", nullptr);
}

// Outputs B0..B<n-1>, output k as plug number first + k.
void add_outputs(InterfaceObjectArray& plugs, int32_t first, int32_t n) {
    for (int32_t k = 0; k < n; ++k) {
        // Appended, not prepended: GCC 12 warns falsely (-Wrestrict) about "B" put before a
        // temporary string.
        std::string name(1, 'B');
        name += std::to_string(k);
        list_plug(plugs, first + k, nullptr, name, DR_OUT, DT_FSAMPLE, "", "", 0, "", nullptr);
    }
}

// True when x made level rise (the level follows x with the logic hysteresis).
bool rising_edge(float x, bool& level) noexcept {
    return hysteresis_gate(x, level) && level;
}
} // namespace

// --- base ----------------------------------------------------------------------------------------

ug_logic_complex::ug_logic_complex() {
    set_sub_process(&ug_logic_complex::sub_process_outputs);
}

// Clearing the lists first lets the count be repeated without doubling entries. Outputs are
// numbered by their order among the audio outputs, so output 0 is the first of them whatever its
// plug number.
void ug_logic_complex::count_audio_plugs() {
    ug_base::count_audio_plugs();
    input_plugs_.clear();
    outputs_.clear();
    outputs_.reserve(static_cast<size_t>(audio_outputs));
    for (auto& p : plugs) {
        if (p->datatype != DT_FSAMPLE) continue;
        if (p->direction == DR_IN) {
            input_plugs_.push_back(p->index);
        } else if (p->direction == DR_OUT) {
            value_ramp& r = outputs_.emplace_back();
            r.init(value_ramp::mode_jump, 0);
            r.attach(p.get());
        }
    }
    levels_ = std::make_unique<bool[]>(input_plugs_.size()); // all low
    read_.assign(input_plugs_.size(), nullptr);
}

// Reads the driver's target, not the sample buffer, so a new level shows as soon as set_output has
// been called. k must be within range; it is not checked here.
bool ug_logic_complex::output_high(int32_t k) const noexcept {
    return outputs_[static_cast<size_t>(k)].target > 0.25f;
}

void ug_logic_complex::set_output(int32_t k, bool high) noexcept {
    // An index without an output is ignored, which lets a step counter with no Out plugs run its
    // logic unharmed.
    if (k < 0 || k >= output_count()) return;
    outputs_[static_cast<size_t>(k)].set_target_now(clock, high ? logic_high : 0.0f);
}

void ug_logic_complex::on_plug_state_change(sample_time, connector*, state_type) noexcept {
    rearm();
    input_streaming_ = std::any_of(input_plugs_.begin(), input_plugs_.end(), [this](int32_t i) {
        return plugs[static_cast<size_t>(i)]->state == ST_RUN;
    });
    if (input_streaming_) {
        set_sub_process(&ug_logic_complex::sub_process_running);
    } else {
        // With static inputs no later scan would find the edge, so the logic runs here, at the
        // time of the change.
        set_sub_process(&ug_logic_complex::sub_process_outputs);
        clock_logic();
    }
}

void ug_logic_complex::render(int32_t pos, int32_t count) noexcept {
    // The drivers' answer about sleeping is dropped, since this is used only while an input
    // streams.
    bool unused = true;
    for (value_ramp& r : outputs_) r.process(pos, count, unused);
}

void ug_logic_complex::sub_process_outputs(int32_t pos, int32_t count) noexcept {
    bool may_sleep = true;
    for (value_ramp& r : outputs_) r.process(pos, count, may_sleep);
    if (may_sleep && !input_streaming_) set_sub_process(&ug_base::sub_process_idle);
}

void ug_logic_complex::sub_process_running(int32_t pos, int32_t count) noexcept {
    const size_t n = input_plugs_.size();
    for (size_t k = 0; k < n; ++k)
        read_[k] = plugs[static_cast<size_t>(input_plugs_[k])]->get_sample_buffer() + pos;
    bool* levels = levels_.get();
    const sample_time start = clock;
    // The piece is written in stretches between level changes. With 64 samples and changes at 10
    // and 40, samples 0 to 9 get the old outputs, 10 to 39 those after the first change and 40 to
    // 63 the last. A change at sample 0 renders an empty stretch first.
    int32_t rendered = 0; // samples of the piece already written
    for (int32_t j = 0; j < count; ++j) {
        bool changed = false;
        // The non-short-circuiting |= makes sure every input's level is updated even after one has
        // already changed.
        for (size_t k = 0; k < n; ++k) changed |= hysteresis_gate(read_[k][j], levels[k]);
        if (!changed) continue;
        render(pos + rendered, j - rendered);
        rendered = j;
        clock = start + j;
        clock_logic();
    }
    render(pos + rendered, count - rendered);
}

// --- binary counter ------------------------------------------------------------------------------

void ug_logic_Bin_Count::list_plugs(InterfaceObjectArray& plugs) {
    add_input(plugs, plug_clock, "Clock");
    add_input(plugs, plug_reset, "Reset");
    add_outputs(plugs, plug_out0, output_bits);
}

void ug_logic_Bin_Count::clock_logic() noexcept {
    const uint32_t before = count_;
    // Reset is handled before the clock, so when both rise on the same sample the count ends at 0.
    if (rising_edge(input(plug_reset), reset_level_)) count_ = 0;
    if (rising_edge(input(plug_clock), clock_level_) && !reset_level_ && clock != 0) ++count_;
    // Only flipped bits are sent. Going from 3 to 4 changes B0, B1 and B2; going from 255 to 256
    // drops all eight outputs, while count_ itself keeps the higher bits.
    const uint32_t changed = before ^ count_;
    for (int32_t k = 0; k < output_bits; ++k)
        if (changed & (1u << k)) set_output(k, (count_ >> k) & 1u);
}

// --- step counters -------------------------------------------------------------------------------

void ug_logic_counter::list_plugs(InterfaceObjectArray& plugs) {
    add_input(plugs, plug_clock, "Clock");
    add_input(plugs, plug_reset, "Reset");
    list_plug(plugs, plug_out0, nullptr, "Out", DR_OUT, DT_FSAMPLE, "", "", IO_AUTODUPLICATE, "", nullptr);
}

void ug_logic_counter::open() {
    ug_base::open();
    // Every plug after Clock and Reset counts as a step, so a module with five plugs has three.
    steps_ = static_cast<int32_t>(plugs.size()) - plug_out0;
    if (steps_ >= 1) set_output(0, true);
}

void ug_logic_counter::clock_logic() noexcept {
    const int32_t before = position_;
    if (rising_edge(input(plug_reset), reset_level_)) position_ = 0;
    if (rising_edge(input(plug_clock), clock_level_) && !reset_level_ &&
        (counts_edge_at_start_ || clock != 0)) {
        // Three steps run 0, 1, 2, 0. With one step the position returns to 0, equals before, and
        // no output is touched.
        if (++position_ >= steps_) position_ = 0;
    }
    if (position_ == before) return;
    set_output(before, false);
    set_output(position_, true);
}

void ug_logic_decade::list_plugs(InterfaceObjectArray& plugs) {
    add_input(plugs, plug_clock, "Clock");
    add_input(plugs, plug_reset, "Reset");
    // Reuses the step counter's plug numbers, so open finds twelve plugs, takes ten steps, and the
    // inherited clock_logic works as it is.
    add_outputs(plugs, plug_out0, output_bits);
}

// --- shift register ------------------------------------------------------------------------------

void ug_logic_shift::list_plugs(InterfaceObjectArray& plugs) {
    add_input(plugs, plug_clock, "Clock");
    add_input(plugs, plug_input, "Input");
    add_input(plugs, plug_reset, "Reset");
    add_outputs(plugs, plug_out0, output_bits);
}

void ug_logic_shift::clock_logic() noexcept {
    const uint32_t before = register_;
    if (rising_edge(input(plug_reset), reset_level_)) register_ = 0;
    // The Input level is brought up to date before the clock is tested, so data that changes on
    // the same sample as the clock edge is what gets shifted in.
    hysteresis_gate(input(plug_input), data_level_);
    // From binary 101 with Input high the register becomes 1011, and outputs 1, 2 and 3 change. If
    // Reset rises on the same sample, the data bit enters an already cleared register.
    if (rising_edge(input(plug_clock), clock_level_)) register_ = (register_ << 1) | (data_level_ ? 1u : 0u);
    const uint32_t changed = before ^ register_;
    for (int32_t k = 0; k < output_bits; ++k)
        if (changed & (1u << k)) set_output(k, (register_ >> k) & 1u);
}

// --- factories -----------------------------------------------------------------------------------

} // namespace kv
