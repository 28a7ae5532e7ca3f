/*
 * Both generators write their blocks through whichever sub-process routine is installed. The tone
 * keeps one routine for good and carries its phase from block to block. The random voltage
 * alternates: a plug change hands a new target to the ramp and installs the ramp routine, which
 * gives way to the idle one once the ramp lets it sleep.
 */
#include "modules/sound/test_tone.h"

#include "common/interface_object.h"
#include "platform/framework/clock.h"
#include "platform/framework/random.h"

#include <cmath>

namespace kv {

// --- test tone -----------------------------------------------------------------------------------

ug_test_tone::ug_test_tone() {
    set_sub_process(&ug_test_tone::sub_process_tone);
}

void ug_test_tone::list_plugs(InterfaceObjectArray& plugs) {
    list_plug(plugs, plug_signal_out, nullptr, "Signal Out", DR_OUT, DT_FSAMPLE, "0", "", 0, "Output Signal",
              &out_);
}

void ug_test_tone::open() {
    ug_base::open();
    plugs[plug_signal_out]->transmit_state(clock, ST_RUN);
    angle_ = 0.0f;
    // 2000 pi radians per second over the sample rate: at 48000 Hz the step is about 0.1309, or 48
    // samples a cycle.
    step_ = 6283.1855f / sample_rate();
}

void ug_test_tone::on_plug_state_change(sample_time, connector*, state_type) noexcept {}

void ug_test_tone::sub_process_tone(int32_t pos, int32_t count) noexcept {
    float angle = angle_;
    for (int32_t i = pos; i < pos + count; ++i) {
        angle += step_;
        out_[i] = 0.5f * std::sin(angle);
        // The wrap lands a little past 2 pi each cycle, a different sub-sample point each time.
        if (angle > 6.283185307179586) angle -= 6.2831855f;
    }
    angle_ = angle;
}

// --- random voltage ------------------------------------------------------------------------------

ug_random::ug_random() {
    output_.init(value_ramp::mode_linear, 4);
}

void ug_random::list_plugs(InterfaceObjectArray& plugs) {
    list_plug(plugs, plug_trigger_in, &trigger_, "Trigger in", DR_IN, DT_BOOL, "1", "", IO_AUDIO_INPUT, "",
              nullptr);
    list_plug(plugs, plug_output, nullptr, "Output", DR_OUT, DT_FSAMPLE, "", "", 0, "", nullptr);
}

void ug_random::open() {
    ug_base::open();
    output_.attach(plugs[plug_output].get());
    platform::rand_seed(static_cast<unsigned>(platform::current_clock().wall_seconds()));
}

void ug_random::resume() noexcept {
    ug_base::resume();
    output_.restart_static_fill();
}

void ug_random::on_plug_state_change(sample_time, connector*, state_type) noexcept {
    // Neither the plug nor its state is examined, so a change reported while the trigger is true
    // draws a level; a change to false leaves a running ramp alone.
    if (!trigger_) return;
    const float level = static_cast<float>(platform::rand15()) * level_per_step;
    output_.set_target(clock, level, 1);
    set_sub_process(&ug_random::sub_process_ramp);
}

void ug_random::sub_process_ramp(int32_t pos, int32_t count) noexcept {
    // Sleep is the default, which process has to withdraw for this routine to stay installed.
    bool may_sleep = true;
    output_.process(pos, count, may_sleep);
    if (may_sleep) set_sub_process(&ug_base::sub_process_idle);
}

} // namespace kv
