/*
 * Runs a derived module's process over each block and decides from the input's state when that
 * work may cease. A state change is passed to the output and selects one of two routines: one runs
 * without end, the other uses up static_fill_count and then hands over to the idle routine.
 */
#include "engine/ug_generic_1_1.h"

#include "common/interface_object.h"

namespace kv {

void ug_generic_1_1::list_plugs(InterfaceObjectArray& plugs) {
    list_plug(plugs, plug_signal_in, nullptr, "Signal in", DR_IN, DT_FSAMPLE, "0", "", IO_AUDIO_INPUT, "",
              &in_ptr);
    list_plug(plugs, plug_signal_out, nullptr, "Signal Out", DR_OUT, DT_FSAMPLE, "0", "", 0, "", &out_ptr);
}

void ug_generic_1_1::open() {
    set_sub_process(&ug_generic_1_1::sub_process_running);
    ug_base::open();
}

void ug_generic_1_1::on_plug_state_change(sample_time time, connector*, state_type state) noexcept {
    rearm();
    plugs[plug_signal_out]->transmit_state(time, state);
    if (state == ST_RUN) {
        set_sub_process(&ug_generic_1_1::sub_process_running);
    } else {
        restart_static_fill();
        set_sub_process(&ug_generic_1_1::sub_process_settling);
    }
}

void ug_generic_1_1::sub_process_running(int32_t pos, int32_t count) noexcept {
    process(pos, count);
}

void ug_generic_1_1::sub_process_settling(int32_t pos, int32_t count) noexcept {
    process(pos, count);
    static_fill_count -= count;
    // Tested after process, so the block that uses up the count is still written in full: with 96
    // left and blocks of 64, the count goes to 32, then -32, and two blocks are processed.
    if (static_fill_count <= 0) set_sub_process(&ug_base::sub_process_idle);
}

} // namespace kv
