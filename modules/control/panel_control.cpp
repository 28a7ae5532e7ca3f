#include "modules/control/panel_control.h"

#include "common/helpers.h"
#include "common/interface_object.h"
#include "engine/scheduler.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <utility>

namespace kv {

bool text_room::grow(std::string& storage, size_t needed) const noexcept {
    if (storage.capacity() >= needed) return false;
    std::string* old = spares_.take(storage, needed);
    if (old == nullptr) return false;
    // The text comes back from the old buffer, which is shorter than the new room.
    storage.assign(*old);
    return true;
}

size_t control_patch_table::longest_text() const noexcept {
    size_t longest = 0;
    for (const std::string& t : texts) longest = std::max(longest, t.size());
    return longest;
}

double button_value(double stored, int32_t appearance, double lo, double hi) noexcept {
    switch (appearance) {
    case 4:
    case 5:
    case 6:
    case 8:
    case 9:
        return std::fabs(hi - stored) <= std::fabs(lo - stored) ? hi : lo;
    default:
        return stored;
    }
}

ug_control::ug_control() {
    set_sub_process(&ug_base::sub_process_idle);
}

void ug_control::list_plugs(InterfaceObjectArray& plugs) {
    list_plug(plugs, plug_channel, &channel_placeholder_, "Channel", DR_IN, DT_ENUM, "-1",
              "All=-1,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16",
              IO_AUDIO_INPUT | IO_IGNORE_PATCH_CHANGE | IO_MINIMISED, "MIDI Channel", nullptr);
    list_plug(plugs, plug_midi_in, &midi_in_placeholder_, "MIDI In", DR_IN, DT_MIDI, "0", "", IO_MINIMISED,
              "", nullptr);
    list_plug(plugs, plug_midi_out, &midi_out_placeholder_, "MIDI Out", DR_OUT, DT_MIDI, "", "", IO_MINIMISED,
              "", nullptr);
    list_plug(plugs, plug_midi_controller_id, &midi_controller, "MIDI Controller ID", DR_PARAMETER, DT_ENUM,
              "-1", midi_controller_id_list(), IO_AUDIO_INPUT,
              "Sets which MIDI controller this sends/responds to", nullptr);
    list_plug(plugs, plug_ignore_program_change, &ignore_program_change, "Ignore Program Change",
              DR_PARAMETER, DT_BOOL, "0", "", 0,
              "Prevents this control responding to patch changes from 'Patch Select' module", nullptr);
    list_plug(plugs, plug_midi_nrpn, &midi_nrpn, "MIDI NRPN", DR_PARAMETER, DT_ENUM, "0", "range 0,16255", 0,
              "Used with Controller 99 and 101 to provide user definable controllers", nullptr);
}

void ug_control::open() {
    ug_base::open();
    // Found once: an edit, a program change or a new controller number uses it while playing.
    container_ = parent_container(this);
    if (container_ != nullptr) container_->make_controller_room();
    file_controller();
}

void ug_control::attach_values(std::shared_ptr<control_value_slot> slot, int32_t current_patch) {
    values_ = std::move(slot);
    current_patch_ = std::clamp(current_patch, 0, program_count - 1);
}

std::unique_ptr<ug_base> ug_control::clone() {
    std::unique_ptr<ug_base> copy = ug_base::clone();
    // create_new makes the prototype's own class, so the copy is a control too.
    auto& control = static_cast<ug_control&>(*copy);
    control.values_ = values_;
    control.current_patch_ = current_patch_;
    return copy;
}

void ug_control::apply_patch_value(int32_t patch, bool smooth) noexcept {
    if (!values_) return;
    if (patch < 0) patch = current_patch();
    if (patch >= program_count) patch = 0;
    const snapshot_read<control_patch_table> read(*values_);
    if (read.get() != nullptr) take_patch_value(*read.get(), patch, smooth);
}

void ug_control::on_message(int32_t id, my_input_stream& stream) noexcept {
    if (id != msg_ctlv) {
        ug_base::on_message(id, stream);
        return;
    }
    control_value value;
    if (!read_control_value(stream, value)) return;
    // Registered under the handle is the prototype; its voice copies hear the same edit.
    for (ug_base* m = this; m != nullptr; m = m->clones) static_cast<ug_control*>(m)->receive_value(value);
}

void ug_control::receive_value(const control_value& value) noexcept {
    arrived_ = value;
    if (master == nullptr || !master->running.load()) {
        handle_internal_event(notify_value_arrived, 0);
        return;
    }
    if ((flags & UGF_SUSPENDED) != 0) {
        catch_up(master->clock);
        handle_internal_event(notify_value_arrived, 0);
        return;
    }
    add_event(make_event(master->clock, UET_UI_NOTIFY, notify_value_arrived, 0, 0), true);
}

void ug_control::file_controller() noexcept {
    ug_container* c = container_;
    if (c == nullptr || filed_as_ == midi_controller) return;
    filed_as_ = midi_controller;
    try {
        c->register_controller(this, *this);
    } catch (const std::bad_alloc&) { // a list that cannot grow: the control then answers no controller
    }
}

void ug_control::handle_internal_event(int32_t code, int32_t value) noexcept {
    rearm();
    switch (code) {
    case notify_value_arrived:
        // A value sent before a program change that reached the engine first belongs to a patch
        // no longer current: the table has it for when that patch returns.
        if (arrived_.patch != current_patch()) break;
        take_value(arrived_);
        if (container_ != nullptr)
            container_->send_automation(clock, get_midi_controller(), get_midi_nrpn(),
                                        get_normalised_value());
        break;
    case notify_created:
        // The patch current when the document made this object.
        current_patch_ = std::clamp(value, 0, program_count - 1);
        apply_patch_value(-1, false);
        break;
    default:
        ug_base::handle_internal_event(code, value);
        break;
    }
}

void ug_control::handle_event(ug_event* e) noexcept {
    switch (e->kind) {
    case UET_PROG_CHANGE:
        on_program_change(-1, static_cast<int32_t>(static_cast<uint16_t>(e->a)));
        break;
    case UET_CONTROLLER:
        on_controller_value(e->value_float());
        break;
    default:
        ug_base::handle_event(e);
        break;
    }
}

void ug_control::on_program_change(int32_t, int32_t program) noexcept {
    // Kept even while programs are ignored, so that a control told to follow them again knows
    // which one is current.
    current_patch_ = std::clamp(program, 0, program_count - 1);
    if (ignore_program_change) return;
    apply_patch_value(current_patch_, false);
}

void ug_control::on_plug_state_change(sample_time, connector* c, state_type) noexcept {
    if (c->input == plugs[plug_midi_controller_id].get()) file_controller();
}

} // namespace kv
