/*
 * Passes values between a module's plugs and measures signal levels for display. In the value
 * modules an input and an output plug share one member as storage, so passing a value on means
 * just announcing a state change on the output. The level readout works at two speeds: a
 * per-sample routine chosen by the response follows the signal, while check, a callback that posts
 * itself again, compares the result with the last level and publishes changes. When the input
 * rests and the level has settled, check stops itself, and the next state change of the signal
 * starts it again.
 */
#include "modules/control/patch_param_io.h"

#include "engine/signal_utils.h"

#include <cmath>
#include <numbers>

namespace kv {

namespace {

// Denormal levels fall to 0 when this is added and taken away again.
constexpr float flush_guard = 1e-18f;
// The envelopes decay geometrically and would otherwise linger among denormals, which are slow on
// many processors. Ordinary levels pass unchanged, as 0.5 + 1e-18 rounds back to 0.5. This relies
// on the two operations being done in the order written; a build that lets the compiler
// reassociate floats could cancel them.
inline float flush(float v) noexcept {
    return (v + flush_guard) - flush_guard;
}

} // namespace

// --- descriptor binding --------------------------------------------------------------------------

void ug_descriptor_module::on_plug_created(int32_t index, UPlug* plug) {
    if (plug) bind_plug(index, plug);
}

// Points the plug at a member that holds a plain value, so the sample buffer link is cleared. The
// patch flag is added to the flags already set, and passing false does not remove it.
void ug_descriptor_module::bind_value(UPlug* plug, void* value, bool patch_parameter) noexcept {
    plug->storage = value;
    plug->buffer_member = nullptr;
    if (patch_parameter) plug->flags |= PF_PATCH_PARAMETER;
}

// --- list input ----------------------------------------------------------------------------------

ug_param_enum_in2::ug_param_enum_in2() {
    set_sub_process(&ug_base::sub_process_idle);
}

void ug_param_enum_in2::list_plugs(InterfaceObjectArray& plugs) {
    // Both plugs name value_ as storage, so a value written through Value is already in place for
    // List Out.
    list_plug(plugs, plug_value, &value_, "Value", DR_IN, DT_ENUM, "", "",
              IO_PATCH_STORE | IO_UI_COMMUNICATION, "", nullptr);
    list_plug(plugs, plug_list_out, &value_, "List Out", DR_OUT, DT_ENUM, "", "", 0, "", nullptr);
}

void ug_param_enum_in2::bind_plug(int32_t catalogue_index, UPlug* plug) {
    // These numbers are catalogue indices from the descriptor, not the plug enum. Both plugs get
    // the same storage, and index 1 alone becomes the patch parameter; other indices are left
    // unbound.
    if (catalogue_index == 1 || catalogue_index == 2) bind_value(plug, &value_, catalogue_index == 1);
}

void ug_param_enum_in2::on_plug_state_change(sample_time, connector*, state_type) noexcept {
    // No copy is needed because the output shares the input's storage; the change only has to be
    // announced.
    plugs[plug_list_out]->transmit_state(clock, ST_STATIC);
}

// --- float input ---------------------------------------------------------------------------------

void ug_param_float_in2::list_plugs(InterfaceObjectArray& plugs) {
    list_plug(plugs, plug_value, &value_, "Value", DR_IN, DT_FLOAT, "", "",
              IO_PATCH_STORE | IO_UI_COMMUNICATION, "", nullptr);
    list_plug(plugs, plug_value_out, &value_, "Value Out", DR_OUT, DT_FLOAT, "", "", 0, "", nullptr);
}

void ug_param_float_in2::bind_plug(int32_t catalogue_index, UPlug* plug) {
    // Here the output has catalogue index 5, not 2 as in the list input; indices between them stay
    // unbound.
    if (catalogue_index == 1 || catalogue_index == 5) bind_value(plug, &value_, catalogue_index == 1);
}

void ug_param_float_in2::open() {
    ug_base::open();
    // There is no per-sample work: the module acts in on_plug_state_change alone.
    set_sub_process(&ug_base::sub_process_idle);
}

void ug_param_float_in2::on_plug_state_change(sample_time, connector*, state_type) noexcept {
    plugs[plug_value_out]->transmit_state(clock, ST_STATIC);
}

// --- float output --------------------------------------------------------------------------------

void ug_param_float_out2::list_plugs(InterfaceObjectArray& plugs) {
    // The direction is reversed compared with the inputs above: Value In receives the value, and
    // P, sharing its storage, carries the patch store flag.
    list_plug(plugs, plug_p, &value_, "P", DR_OUT, DT_FLOAT, "", "", IO_UI_PATCH_STORE | IO_MINIMISED, "",
              nullptr);
    list_plug(plugs, plug_value_in, &value_, "Value In", DR_IN, DT_FLOAT, "", "", 0, "", nullptr);
}

void ug_param_float_out2::bind_plug(int32_t catalogue_index, UPlug* plug) {
    // The output side, index 2, is the patch parameter here, whereas in the input modules it is
    // the input side.
    if (catalogue_index == 2 || catalogue_index == 3) bind_value(plug, &value_, catalogue_index == 2);
}

void ug_param_float_out2::open() {
    ug_base::open();
    set_sub_process(&ug_base::sub_process_idle);
}

void ug_param_float_out2::on_plug_state_change(sample_time, connector*, state_type) noexcept {
    plugs[plug_p]->transmit_state(clock, ST_STATIC);
}

// --- text input ----------------------------------------------------------------------------------

ug_param_text_in::ug_param_text_in() {
    set_sub_process(&ug_base::sub_process_idle);
}

void ug_param_text_in::list_plugs(InterfaceObjectArray& plugs) {
    list_plug(plugs, plug_value, &value_, "Value", DR_IN, DT_TEXT, "", "",
              IO_PATCH_STORE | IO_UI_COMMUNICATION, "", nullptr);
    list_plug(plugs, plug_text_out, &value_, "Text Out", DR_OUT, DT_TEXT, "", "", 0, "", nullptr);
    list_plug(plugs, plug_file_dialog, &file_dialog_, "File Dialog", DR_IN, DT_BOOL, "", "",
              IO_UI_COMMUNICATION, "", nullptr);
    list_plug(plugs, plug_name, &name_, "Name", DR_IN, DT_TEXT, "", "", IO_UI_COMMUNICATION, "", nullptr);
}

void ug_param_text_in::on_plug_state_change(sample_time, connector*, state_type) noexcept {
    // The connector is not examined, so a change of File Dialog or Name also announces Text Out,
    // with its text unchanged.
    plugs[plug_text_out]->transmit_state(clock, ST_STATIC);
}

// --- level readout -------------------------------------------------------------------------------

ug_param_float_out::ug_param_float_out() {
    flags = UGF_NO_POLYPHONY | UGF_DISPLAY;
}

void ug_param_float_out::list_plugs(InterfaceObjectArray& plugs) {
    list_plug(plugs, plug_signal_in, nullptr, "Signal in", DR_IN, DT_FSAMPLE, "0", "", IO_NO_POLYPHONY,
              "Input signal", &input_);
    list_plug(plugs, plug_midi_in, &midi_in_, "MIDI In", DR_IN, DT_MIDI, "0", "", IO_MINIMISED, "", nullptr);
    list_plug(plugs, plug_midi_out, &midi_out_, "MIDI Out", DR_OUT, DT_MIDI, "", "", IO_MINIMISED, "",
              nullptr);
    // The entries carry no numbers and so count from 0; their order must match the cases in
    // set_response. The default 4 is DC (Fast).
    list_plug(plugs, plug_response, &response_, "Response", DR_PARAMETER, DT_ENUM, "4",
              "VU,PPM,Peak,HeadRoom, DC (Fast), DC Average", 0, "", nullptr);
    list_plug(plugs, plug_update_rate, &update_rate_, "Update Rate", DR_PARAMETER, DT_ENUM, "10",
              "1 Hz=1,5 Hz=5,10 Hz=10,20 Hz=20,40 Hz=40", 0, "", nullptr);
}

void ug_param_float_out::open() {
    ug_base::open();
    set_response();
    post_callback_event(0, &ug_param_float_out::check);
    // A level far outside the normal range makes the first check see a change and publish whatever
    // it finds.
    level_.store(-1000.0f, std::memory_order_relaxed);
    // Records that a check is pending, so that on_plug_state_change does not start a second chain
    // of them.
    timer_running_ = true;
    // One-pole low-pass at 100 Hz for the squared signal. At 44100 Hz the factor is exp(-0.01425),
    // about 0.986.
    mean_square_coefficient_ =
        static_cast<float>(std::exp(-2.0 * std::numbers::pi * 100.0 / static_cast<double>(sample_rate())));
    set_update_rate();
}

void ug_param_float_out::set_routine(process_func routine) noexcept {
    // Kept apart from sub_process because check replaces the latter with the idle routine;
    // measure_ is what gets restored on waking.
    measure_ = routine;
    sub_process = routine;
}

namespace {
// The per-sample factor of an envelope with a time constant of t seconds.
float time_constant(double t, float rate) noexcept {
    // After t seconds the distance to the target has shrunk to 1/e, about 37 percent. For 0.1 s at
    // 44100 Hz the factor is exp(-1/4410), about 0.99977.
    return static_cast<float>(std::exp(-1.0 / (t * static_cast<double>(rate))));
}
} // namespace

void ug_param_float_out::set_response() noexcept {
    const float fs = sample_rate();
    // Peak and headroom run with these values: an attack factor of 0 jumps to a higher level at
    // once, and the release takes 30 ms. The envelope itself is not reset here, so after a change
    // of response it moves on from its old value.
    attack_ = 0.0f;
    release_ = time_constant(0.03, fs);
    switch (response_) {
    case 0: // VU
        attack_ = release_ = time_constant(0.1, fs);
        set_routine(static_cast<process_func>(&ug_param_float_out::sub_process_rms));
        break;
    case 1: // PPM
        attack_ = time_constant(0.017, fs);
        release_ = time_constant(0.65, fs);
        set_routine(static_cast<process_func>(&ug_param_float_out::sub_process_rms));
        break;
    case 2: // peak
    case 3: // headroom
        set_routine(static_cast<process_func>(&ug_param_float_out::sub_process_peak));
        break;
    case 4: // DC (fast): the check reads the input itself
        set_routine(&ug_base::sub_process_nothing);
        break;
    case 5: // DC average
        attack_ = time_constant(0.017, fs);
        release_ = time_constant(0.65, fs);
        set_routine(static_cast<process_func>(&ug_param_float_out::sub_process_dc_average));
        break;
    default:
        set_routine(static_cast<process_func>(&ug_param_float_out::sub_process_rms));
        break;
    }
}

float ug_param_float_out::level_handed_on() const noexcept {
    // Headroom is the distance from the peak to full scale: a peak of 0.75 gives 0.25, and a peak
    // of 1.2 gives -0.2.
    if (response_ == 3) return 1.0f - envelope_;
    if (response_ == 4) return plugs[static_cast<size_t>(signal_plug_)]->get_current_sample();
    return envelope_;
}

bool ug_param_float_out::level_changed(float level, float last) const noexcept {
    // Near 1 neighbouring floats lie about 6e-8 apart, so there any difference counts; the limit
    // matters for the tail of a decay towards 0. A NaN level compares false and is not reported as
    // a change.
    return std::fabs(level - last) >= 1e-8f;
}

void ug_param_float_out::publish(float) noexcept {
    request_gui_refresh();
}

void ug_param_float_out::set_update_rate() noexcept {
    // At 44100 Hz and a rate of 10 the period is 44100 / 10.03, about 4397 samples. The small
    // addition keeps the division finite even for a rate of 0. The lower bound of 1 matters
    // because check posts itself one period ahead, and a period of 0 would fall due at the same
    // clock again.
    const double period = static_cast<double>(sample_rate()) / (update_rate_ + 0.03);
    check_period_ = checked_float_to_int<int32_t>(period, 1, 1 << 30);
}

void ug_param_float_out::sub_process_rms(int32_t pos, int32_t count) noexcept {
    if (!input_) return;
    float ms = mean_square_;
    float env = envelope_;
    const float k = mean_square_coefficient_;
    for (int32_t i = pos; i < pos + count; ++i) {
        const float x2 = input_[i] * input_[i];
        // Smooths the square first; the envelope then follows its root, so the reading is an RMS
        // value, not a peak.
        ms = flush(x2 + k * (ms - x2));
        const float r = std::sqrt(ms);
        const float d = env - r;
        // A negative d means the level is above the envelope, which selects the attack factor.
        // With env 0, r 0.5 and a factor of 0.9 the new envelope is 0.5 - 0.45 = 0.05.
        env = flush(r + d * (d < 0.0f ? attack_ : release_));
    }
    mean_square_ = ms;
    envelope_ = env;
}

void ug_param_float_out::sub_process_peak(int32_t pos, int32_t count) noexcept {
    if (!input_) return;
    float env = envelope_;
    for (int32_t i = pos; i < pos + count; ++i) {
        const float a = std::fabs(input_[i]);
        const float d = env - a;
        // With the attack factor 0 a rise lands exactly on the new peak: env 0.2 and a 0.8 give
        // 0.8. Falls approach the lower level by the release factor.
        env = flush(a + d * (d < 0.0f ? attack_ : release_));
    }
    envelope_ = env;
}

void ug_param_float_out::sub_process_dc_average(int32_t pos, int32_t count) noexcept {
    if (!input_) return;
    float env = envelope_;
    // The sign is kept and one factor serves both directions; different ones would pull the
    // average of an alternating signal away from its true mean.
    for (int32_t i = pos; i < pos + count; ++i) env = flush(input_[i] + (env - input_[i]) * release_);
    envelope_ = env;
}

void ug_param_float_out::check() noexcept {
    const float level = level_handed_on();
    if (level_changed(level, level_.load(std::memory_order_relaxed))) {
        // Stored before publish, so the level is already in place when the refresh is requested.
        level_.store(level, std::memory_order_relaxed);
        // A level that still moves cancels a pending stop, which lets an envelope decay to rest
        // after its input has gone static.
        stop_ = false;
        publish(level);
    }
    if (stop_) {
        // No new check is posted on this path; clearing the flag tells on_plug_state_change that
        // it must start the next one.
        timer_running_ = false;
        set_sub_process(&ug_base::sub_process_idle);
    } else {
        if (measure_) sub_process = measure_;
        post_callback_event(clock + check_period_, &ug_param_float_out::check);
    }
    // Tested last, so the stop takes effect at the next check at the earliest. When the input goes
    // static, one check sets the flag, later ones clear it while the level still changes, and the
    // first that finds no change idles the module.
    if (plugs[static_cast<size_t>(signal_plug_)]->state != ST_RUN) stop_ = true;
}

void ug_param_float_out::on_plug_state_change(sample_time, connector* c, state_type state) noexcept {
    rearm();
    const int32_t index = c->input->index;
    if (index == response_plug_) {
        // Also installs the matching per-sample routine, so the new response is measured from here
        // on.
        set_response();
    } else if (index == rate_plug_) {
        set_update_rate();
    } else if (index == signal_plug_ && (state == ST_STATIC || state == ST_RUN)) {
        // The module may have been idled by check. A static state wakes it as well, since a new
        // constant level must still reach the display.
        if (measure_) sub_process = measure_;
        // Posting while a check is pending would create a second chain, each renewing itself.
        if (!timer_running_) {
            timer_running_ = true;
            post_callback_event(clock + check_period_, &ug_param_float_out::check);
        }
        stop_ = false;
    }
}

// --- older inputs --------------------------------------------------------------------------------

void ug_param_enum_in::list_plugs(InterfaceObjectArray& plugs) {
    // Unlike the list input above, no input plug shares this storage; the list has just the output
    // and the MIDI plugs.
    list_plug(plugs, plug_list_out, &list_value_, "List Out", DR_OUT, DT_ENUM, "", "", 0,
              "Connect this to any input needing a list of values", nullptr);
    list_plug(plugs, plug_midi_in, &midi_in_, "MIDI In", DR_IN, DT_MIDI, "0", "", IO_MINIMISED, "", nullptr);
    list_plug(plugs, plug_midi_out, &midi_out_, "MIDI Out", DR_OUT, DT_MIDI, "", "", IO_MINIMISED, "",
              nullptr);
}

void ug_param_enum_in::open() {
    ug_base::open();
    // Set after the base class has opened, so idle is the routine in force when open returns.
    set_sub_process(&ug_base::sub_process_idle);
}

void ug_param_float_in::list_plugs(InterfaceObjectArray& plugs) {
    // The one output here that carries samples and not a stored value; it is listed with neither
    // storage nor a buffer member.
    list_plug(plugs, plug_signal_out, nullptr, "Signal Out", DR_OUT, DT_FSAMPLE, "", "", 0, "", nullptr);
    list_plug(plugs, plug_midi_in, &midi_in_, "MIDI In", DR_IN, DT_MIDI, "0", "", IO_MINIMISED, "", nullptr);
    list_plug(plugs, plug_midi_out, &midi_out_, "MIDI Out", DR_OUT, DT_MIDI, "", "", IO_MINIMISED, "",
              nullptr);
}

void ug_param_float_in::open() {
    ug_base::open();
    set_sub_process(&ug_base::sub_process_idle);
}

// --- factories -----------------------------------------------------------------------------------

} // namespace kv
