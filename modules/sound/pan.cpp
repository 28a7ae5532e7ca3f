/*
 * Scales one signal onto two outputs, or two signals onto one, with gains that are worked out once
 * while the controls rest and per sample while they stream. Each plug change ends in
 * on_plug_state_change(), which refreshes left_gain and right_gain where needed, picks the
 * processing loop and announces the output state. When the result is constant, a static loop
 * writes it until static_fill_count runs out, then hands over to sub_process_idle. open() has to
 * come before processing, because it selects the table that the table loops read without a null
 * test. The cross-fade inherits open(), the gains and law_gains() from the pan.
 */
#include "modules/sound/pan.h"

#include "common/interface_object.h"
#include "modules/sound/vca.h"

#include <algorithm>
#include <cmath>
#include <mutex>

namespace kv {

namespace {
constexpr int32_t table_entries = 514;
constexpr const char* law_list = "Equal Intensity (0dB), Equal Power(+3dB), Sqr Root";
constexpr const char* law_help = "Chooses different cross fade laws";

struct law_tables {
    Uwavetable equal_power;
    Uwavetable sine;
};

// Both accessors share this one object. A thread that arrives during the fill waits in call_once,
// so no caller gets a half-filled table.
const law_tables& shared_tables() {
    static law_tables t;
    static std::once_flag built;
    std::call_once(built, [] {
        t.equal_power.set_size(table_entries);
        t.sine.set_size(table_entries);
        // Entries 0 to 512 span an input of 0 to 1: 512 * 0.001953125 = 1 for the root and 512 *
        // 0.0030679617 is about pi/2 for the sine, so both curves reach 1 there. Entry 513 lies
        // one step past that end.
        for (int32_t i = 0; i < table_entries; ++i) {
            t.equal_power.set_value(i, static_cast<float>(std::sqrt(i * 0.001953125)));
            t.sine.set_value(i, static_cast<float>(std::sin(i * 0.0030679617)));
        }
        t.equal_power.filled = true;
        t.sine.filled = true;
    });
    return t;
}

// Anything but ST_RUN goes out as ST_STATIC, so these outputs do not announce ST_STOP even when
// every input has stopped.
state_type settled(state_type s) noexcept {
    return s == ST_RUN ? ST_RUN : ST_STATIC;
}
} // namespace

const Uwavetable& pan_equal_power_table() {
    return shared_tables().equal_power;
}
const Uwavetable& pan_sine_table() {
    return shared_tables().sine;
}

float pan_balance(float p) noexcept {
    const float b = 0.5f - p;
    if (!(b > 0.0f)) return 0.0f;
    return b > 1.0f ? 1.0f : b;
}

// Values up to 1 (10 V) read the table and larger ones work out the formula directly. The negated
// test sends NaN to the table too.
float pan_volume_gain(float v) noexcept {
    if (!(v > 1.0f)) return vca_db_table().interpolate(v);
    return vca_db_formula(v);
}

// --- pan -----------------------------------------------------------------------------------------

void ug_pan::list_plugs(InterfaceObjectArray& plugs) {
    list_plug(plugs, plug_input, nullptr, "Input", DR_IN, DT_FSAMPLE, "0", "", IO_NO_POLYPHONY,
              "Audio signal input", &in_);
    list_plug(plugs, plug_pan, nullptr, "Pan", DR_IN, DT_FSAMPLE, "0", "5,-5,5,-5", IO_AUDIO_INPUT,
              "-5V = Left, +5V = Right", &pan_);
    list_plug(plugs, plug_left_out, nullptr, "Left Out", DR_OUT, DT_FSAMPLE, "5", "", 0, "", &left_);
    list_plug(plugs, plug_right_out, nullptr, "Right Out", DR_OUT, DT_FSAMPLE, "5", "", 0, "", &right_);
    list_plug(plugs, plug_volume, nullptr, "Volume", DR_IN, DT_FSAMPLE, "8", "", IO_AUDIO_INPUT,
              "Controls the Volume of the input signal. 10 V = original volume, 0 V = silence", &volume_);
    list_plug(plugs, plug_fade_law, &law, "Fade Law", DR_PARAMETER, DT_ENUM, "1", law_list, 0, law_help,
              nullptr);
}

// Asking for the law tables here makes a first-time fill happen before processing starts, not
// inside a block.
void ug_pan::open() {
    shared_tables();
    vca_db_table();
    select_table();
    ug_base::open();
}

bool ug_pan::has_marked_input() {
    const auto marked = [this](size_t i) { return (plugs[i]->flags & PF_VOICE_SIGNAL) != 0; };
    return marked(0) && (marked(1) || marked(4));
}

// Equal Intensity gets the sine table as well, not null. It goes unread under that law, because
// law_gains() and the choice of loop both test the law first.
void ug_pan::select_table() noexcept {
    const law_tables& t = shared_tables();
    table_ = law == fade_equal_power ? static_cast<const ULookup*>(&t.equal_power) : &t.sine;
}

// For b = 0.3 the linear law gives 0.3 and 0.7, the root 0.548 and 0.837, the sine 0.454 and
// 0.891. Until select_table() has run, the null table falls back to the linear pair.
void ug_pan::law_gains(float b, float& first, float& second) const noexcept {
    if (law == fade_equal_intensity || table_ == nullptr) {
        first = b;
        second = 1.0f - b;
    } else {
        first = table_->interpolate(b);
        second = table_->interpolate(1.0f - b);
    }
}

void ug_pan::on_plug_state_change(sample_time time, connector* c, state_type state) noexcept {
    UPlug* input = plugs[plug_input].get();
    UPlug* pan = plugs[plug_pan].get();
    UPlug* volume = plugs[plug_volume].get();
    const UPlug* changed = c->input;
    if (changed == plugs[plug_fade_law].get()) select_table();
    // A control that starts streaming is left out, since the balance loops work out their own
    // gains. When it comes to rest, this stores the pair that the fixed-gain loops use.
    if ((changed == volume || changed == pan || changed == plugs[plug_fade_law].get()) && state != ST_RUN) {
        law_gains(pan_balance(pan->get_current_sample()), left_gain, right_gain);
        const float g = pan_volume_gain(volume->get_current_sample());
        left_gain *= g;
        right_gain *= g;
    }
    // max() relies on ST_RUN ranking above the other states, so that one streaming plug keeps the
    // output running.
    state_type out = std::max({input->state, pan->state, volume->state});
    // A resting zero on the input or the volume silences both outputs whatever the other plugs do,
    // so the result counts as constant even while they stream.
    if (input->state != ST_RUN && input->get_current_sample() == 0.0f) out = ST_STATIC;
    if (volume->state != ST_RUN && volume->get_current_sample() == 0.0f) out = ST_STATIC;
    if (out == ST_RUN) {
        if (pan->state == ST_RUN || volume->state == ST_RUN) {
            if (law == fade_equal_intensity)
                set_sub_process(&ug_pan::sub_process_balance_linear);
            else
                set_sub_process(&ug_pan::sub_process_balance_table);
        } else {
            set_sub_process(&ug_pan::sub_process_gains);
        }
    } else {
        // The new constant must reach the output buffers before the module idles, so each such
        // change starts the fill count afresh, even in the middle of an earlier fill.
        set_sub_process(&ug_pan::sub_process_static);
        restart_static_fill();
    }
    plugs[plug_left_out]->transmit_state(time, settled(out));
    plugs[plug_right_out]->transmit_state(time, settled(out));
}

// The gains are copied first because a write through left_ or right_ could, as far as the compiler
// knows, alter the float members and force a reload for each sample.
void ug_pan::sub_process_gains(int32_t pos, int32_t count) noexcept {
    const float lg = left_gain;
    const float rg = right_gain;
    for (int32_t i = pos; i < pos + count; ++i) {
        left_[i] = lg * in_[i];
        right_[i] = in_[i] * rg;
    }
}

// Leaves left_gain and right_gain untouched; the state change that ends the streaming stores them
// again.
void ug_pan::sub_process_balance_linear(int32_t pos, int32_t count) noexcept {
    for (int32_t i = pos; i < pos + count; ++i) {
        const float g = pan_volume_gain(volume_[i]);
        const float b = pan_balance(pan_[i]);
        left_[i] = b * in_[i] * g;
        right_[i] = (1.0f - b) * in_[i] * g;
    }
}

// pan_balance() keeps b, and so 1 - b, within 0..1, the span of the tables. The members end up
// holding the last sample's gains.
void ug_pan::sub_process_balance_table(int32_t pos, int32_t count) noexcept {
    for (int32_t i = pos; i < pos + count; ++i) {
        const float g = pan_volume_gain(volume_[i]);
        const float b = pan_balance(pan_[i]);
        left_gain = table_->interpolate(b) * g;
        right_gain = table_->interpolate(1.0f - b) * g;
        left_[i] = left_gain * in_[i];
        right_[i] = right_gain * in_[i];
    }
}

// The count falls by samples, not calls, so a fill may take several pieces before the idle loop
// takes over.
void ug_pan::sub_process_static(int32_t pos, int32_t count) noexcept {
    sub_process_gains(pos, count);
    static_fill_count -= count;
    if (static_fill_count <= 0) set_sub_process(&ug_base::sub_process_idle);
}

// --- cross-fade ----------------------------------------------------------------------------------

void ug_cross_fade::list_plugs(InterfaceObjectArray& plugs) {
    // in_ holds Input A, pan_ the mix control and left_ the output, so the shared members serve.
    list_plug(plugs, plug_input_a, nullptr, "Input A", DR_IN, DT_FSAMPLE, "0", "", IO_NO_POLYPHONY, "", &in_);
    list_plug(plugs, plug_input_b, nullptr, "Input B", DR_IN, DT_FSAMPLE, "0", "", IO_NO_POLYPHONY, "", &b_);
    list_plug(plugs, plug_mix, nullptr, "Mix", DR_IN, DT_FSAMPLE, "0", "5,-5,5,-5", IO_AUDIO_INPUT,
              "Varies the mix from +5V - Input A, to -5V - Input B", &pan_);
    list_plug(plugs, plug_signal_out, nullptr, "Signal Out", DR_OUT, DT_FSAMPLE, "5", "", 0, "", &left_);
    list_plug(plugs, plug_fade_law, &law, "Fade Law", DR_PARAMETER, DT_ENUM, "1", law_list, 0, law_help,
              nullptr);
}

// A streaming mix makes the output run even while both inputs rest, since the blend of two
// constants still moves with it. Unlike the pan, this makes no exception for inputs at zero.
void ug_cross_fade::on_plug_state_change(sample_time time, connector* c, state_type state) noexcept {
    UPlug* a = plugs[plug_input_a].get();
    UPlug* b = plugs[plug_input_b].get();
    UPlug* mix = plugs[plug_mix].get();
    const UPlug* changed = c->input;
    if (changed == plugs[plug_fade_law].get()) select_table();
    if ((changed == mix || changed == plugs[plug_fade_law].get()) && state != ST_RUN)
        law_gains(pan_balance(mix->get_current_sample()), left_gain, right_gain);
    state_type out = std::max(a->state, b->state);
    if (mix->state == ST_RUN) {
        out = ST_RUN;
        if (law == fade_equal_intensity)
            set_sub_process(&ug_cross_fade::sub_process_mix_linear);
        else
            set_sub_process(&ug_cross_fade::sub_process_mix_table);
    } else if (out == ST_RUN) {
        set_sub_process(&ug_cross_fade::sub_process_mix_gains);
    } else {
        set_sub_process(&ug_cross_fade::sub_process_mix_static);
        restart_static_fill();
    }
    plugs[plug_signal_out]->transmit_state(time, settled(out));
}

// A mix of +5 V is p = 0.5, so b = 0, the gains are 0 and 1 and Input A passes alone; -5 V gives 1
// and 0, Input B alone.
void ug_cross_fade::sub_process_mix_gains(int32_t pos, int32_t count) noexcept {
    for (int32_t i = pos; i < pos + count; ++i) left_[i] = b_[i] * left_gain + in_[i] * right_gain;
}

void ug_cross_fade::sub_process_mix_linear(int32_t pos, int32_t count) noexcept {
    for (int32_t i = pos; i < pos + count; ++i) {
        const float b = pan_balance(pan_[i]);
        left_[i] = (1.0f - b) * in_[i] + b * b_[i];
    }
}

// At a mix of 0 V both gains are about 0.707 with either table, against 0.5 each in the linear
// loop.
void ug_cross_fade::sub_process_mix_table(int32_t pos, int32_t count) noexcept {
    for (int32_t i = pos; i < pos + count; ++i) {
        const float b = pan_balance(pan_[i]);
        left_gain = table_->interpolate(b);
        right_gain = table_->interpolate(1.0f - b);
        left_[i] = right_gain * in_[i] + left_gain * b_[i];
    }
}

void ug_cross_fade::sub_process_mix_static(int32_t pos, int32_t count) noexcept {
    sub_process_mix_gains(pos, count);
    static_fill_count -= count;
    if (static_fill_count <= 0) set_sub_process(&ug_base::sub_process_idle);
}

} // namespace kv
