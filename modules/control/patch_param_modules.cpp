/*
 * Gives both service modules the same two MIDI placeholders and an idle sub-process, so their work
 * comes from events and not from rendering samples. The watcher gains one input per bound
 * parameter while the graph is built, and keeps the parameter's pointer in a table indexed by the
 * plug's position after the placeholders. At run time a state report on such an input is turned
 * back into its table slot, and the parameter found there sends the input's value to the editor.
 */
#include "modules/control/patch_param_modules.h"

#include "common/interface_object.h"

namespace kv {

namespace {

void list_midi_placeholders(InterfaceObjectArray& plugs, midi_input* in, midi_output* out) {
    list_plug(plugs, ug_patch_param_setter::plug_placeholder_in, in, "MIDI In", DR_IN, DT_MIDI, "0", "",
              IO_MINIMISED, "", nullptr);
    list_plug(plugs, ug_patch_param_setter::plug_placeholder_out, out, "MIDI Out", DR_OUT, DT_MIDI, "", "",
              IO_MINIMISED, "", nullptr);
}

} // namespace

// --- setter --------------------------------------------------------------------------------------

ug_patch_param_setter::ug_patch_param_setter() {
    flags = UGF_AUTOMATION_IN | UGF_NEVER_SUSPEND;
    set_sub_process(&ug_base::sub_process_idle);
}

void ug_patch_param_setter::list_plugs(InterfaceObjectArray& plugs) {
    list_midi_placeholders(plugs, &midi_in_, &midi_out_);
}

// --- watcher -------------------------------------------------------------------------------------

ug_patch_param_watcher::ug_patch_param_watcher() {
    flags = UGF_AUTOMATION_OUT | UGF_NEVER_SUSPEND;
    set_sub_process(&ug_base::sub_process_idle);
}

void ug_patch_param_watcher::list_plugs(InterfaceObjectArray& plugs) {
    list_midi_placeholders(plugs, &midi_in_, &midi_out_);
}

void ug_patch_param_watcher::add_parameter_plug(dsp_patch_parameter_base& p) {
    UPlug* watched = p.get_plug();
    // A parameter without a bound plug gets no input and takes up no slot.
    if (!watched) return;
    // The placeholders come first, however the plugs were made.
    while (static_cast<int32_t>(plugs.size()) < first_parameter_plug)
        add_plug(std::make_unique<UPlug>(this, DR_IN, DT_MIDI));
    auto in = std::make_unique<UPlug>(this, DR_IN, watched->datatype);
    in->allocate_value_storage();
    UPlug* added = add_plug(std::move(in));
    // With first_parameter_plug at 2, the plug at index 2 fills slot 0 and the one at index 5
    // fills slot 3; slots skipped on the way stay null.
    const auto slot = static_cast<size_t>(added->index - first_parameter_plug);
    if (parameters_.size() <= slot) parameters_.resize(slot + 1, nullptr);
    parameters_[slot] = &p;
    connect_plugs(watched, added);
}

dsp_patch_parameter_base* ug_patch_param_watcher::parameter_of(int32_t plug_index) const noexcept {
    // Widened to 64 bits so that a very low plug index cannot overflow in the subtraction.
    // Placeholder 1 gives slot -1 and so null.
    const int64_t slot = int64_t{plug_index} - first_parameter_plug;
    if (slot < 0 || slot >= static_cast<int64_t>(parameters_.size())) return nullptr;
    return parameters_[static_cast<size_t>(slot)];
}

void ug_patch_param_watcher::on_plug_state_change(sample_time, connector* c, state_type) noexcept {
    // The plug's storage already holds the value the report carried.
    if (dsp_patch_parameter_base* p = parameter_of(c->input->index)) p->send_value_to_gui(*c->input);
}

// --- create functions ----------------------------------------------------------------------------

std::unique_ptr<ug_base> ug_patch_param_setter_create() {
    return std::make_unique<ug_patch_param_setter>();
}

std::unique_ptr<ug_base> ug_patch_param_watcher_create() {
    return std::make_unique<ug_patch_param_watcher>();
}

} // namespace kv
