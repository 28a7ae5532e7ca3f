/*
 * Forwards each MIDI message from its input to its output with time and value unchanged, so
 * merging needs no code here beyond several wires sharing one input.
 */
#include "modules/control/adder_midi.h"

#include "common/interface_object.h"

namespace kv {

void ug_adder_midi::list_plugs(InterfaceObjectArray& plugs) {
    list_plug(plugs, plug_out, &midi_out_, "Out", DR_OUT, DT_MIDI, "", "", 0, "", nullptr);
    list_plug(plugs, plug_in, &midi_in_, "In", DR_IN, DT_MIDI, "", "", IO_SEPARATE_INPUTS, "", nullptr);
}

void ug_adder_midi::open() {
    // Output comes from events alone, so no block processing is needed.
    set_sub_process(&ug_base::sub_process_idle);
    ug_base::open();
}

void ug_adder_midi::handle_event(ug_event* e) noexcept {
    if (e->kind == UET_MIDI) {
        on_midi(e->time, static_cast<int32_t>(e->a));
        return;
    }
    ug_base::handle_event(e);
}

void ug_adder_midi::on_midi(sample_time time, int32_t midi) noexcept {
    UPlug::transmit_midi(midi_out_, time, midi);
}

} // namespace kv
