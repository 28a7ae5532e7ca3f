/*
 * Brings panel values into the engine as a gliding voltage, a list value or a text, and adds a
 * plain module with constant outputs. The slider and the list entry take a value from the patch
 * table, from an edit message or from a MIDI controller; the text entry reads its text from the
 * table. A new value is stored in the member first and then ramped or transmitted, because those
 * steps read the member. The slider and the list entry also store an atomic copy, which their
 * value text is made from, so that text can be asked for on another thread.
 */
#include "modules/control/slider_controls.h"

#include "common/helpers.h"
#include "common/interface_object.h"

#include <cstdio>

namespace kv {

namespace {
constexpr const char* title_help = "Leaves control's title blank on Control Panel";
} // namespace

// --- slider --------------------------------------------------------------------------------------

ug_slider::ug_slider() {
    flags |= UGF_NEVER_SUSPEND;
    output.init(value_ramp::mode_linear, 4);
}

// The calls must follow the order of the plug enum. The base class lists its plugs first and takes
// numbers 0 to 5, which is why Signal Out is number 6; a plug inserted here without changing the
// enum would shift the numbers after it.
void ug_slider::list_plugs(InterfaceObjectArray& plugs) {
    ug_control::list_plugs(plugs);
    list_plug(plugs, plug_signal_out, nullptr, "Signal Out", DR_OUT, DT_FSAMPLE, "", "", 0, "", nullptr);
    list_plug(plugs, plug_lo_value, &lo_value, "Lo Value", DR_PARAMETER, DT_FLOAT, "0", "", 0,
              "Minimum output value", nullptr);
    list_plug(plugs, plug_hi_value, &hi_value, "Hi Value", DR_PARAMETER, DT_FLOAT, "10", "", 0,
              "Maximum output value", nullptr);
    list_plug(plugs, plug_appearance, &appearance, "Appearance", DR_PARAMETER, DT_ENUM, "1",
              "None=-1,Plain Slider, Vert Slider, Horiz Slider, Knob, Button, Button (toggle),Plain "
              "Button, Small Knob, Small Button, Small Button (Toggle)",
              0, "Sets the appearance of the control", nullptr);
    list_plug(plugs, plug_show_readout, &show_placeholder_, "Show Readout", DR_PARAMETER, DT_BOOL, "1", "", 0,
              "Adds text readout of value", nullptr);
    list_plug(plugs, plug_show_title_on_panel, &show_placeholder_, "Show Title On Panel", DR_PARAMETER,
              DT_BOOL, "1", "", 0, title_help, nullptr);
}

void ug_slider::open() {
    ug_control::open();
    output.attach(plugs[plug_signal_out].get());
    // Length 0 makes the output start at the stored value instead of gliding up to it.
    output.set_target(clock, value, 0);
    set_sub_process(&ug_slider::sub_process_ramp);
}

void ug_slider::resume() noexcept {
    ug_base::resume();
    output.restart_static_fill();
}

// Runs while the output still moves. When the ramp leaves may_sleep true, the module switches to
// the idle process, and start_ramp() brings this one back for the next change.
void ug_slider::sub_process_ramp(int32_t pos, int32_t count) noexcept {
    bool may_sleep = true;
    output.process(pos, count, may_sleep);
    if (may_sleep) set_sub_process(&ug_base::sub_process_idle);
}

int32_t ug_slider::smooth_length() const noexcept {
    switch (appearance) {
    case 4:
    case 5:
    case 6:
    case 8:
        return 4;
    default:
        // At 44100 Hz this gives 1378 samples, the fraction being dropped.
        return static_cast<int32_t>(sample_rate()) / 32;
    }
}

// The target is read from value, so a caller must store the new value before calling this.
void ug_slider::start_ramp(int32_t length) noexcept {
    output.set_target(clock, value, length);
    set_sub_process(&ug_slider::sub_process_ramp);
}

// The factor 0.1 turns the number shown to the user into sample units: a stored 5 becomes 0.5.
// Until UGF_OPEN is set the value is just kept, and open() hands it to the output. A patch change
// without smoothing asks for length 0, which is a jump.
void ug_slider::set_value(double stored, bool smooth) noexcept {
    value = static_cast<float>(
        button_value(stored, appearance, static_cast<double>(lo_value), static_cast<double>(hi_value)) * 0.1);
    shown_value_.store(value, std::memory_order_relaxed);
    if ((flags & UGF_OPEN) != 0) start_ramp(smooth ? smooth_length() : 0);
}

void ug_slider::take_patch_value(const control_patch_table& table, int32_t patch, bool smooth) noexcept {
    set_value(table.doubles[static_cast<size_t>(patch)], smooth);
}

void ug_slider::take_value(const control_value& v) noexcept {
    set_value(v.double_value, true);
}

// Maps x onto the range in shown units and then scales it like set_value(). With Lo Value 2 and Hi
// Value 6, x = 0.25 gives 2 + 4 * 0.25 = 3, stored as 0.3. A position that leads to the same value
// returns false before anything is restarted or redrawn.
bool ug_slider::on_controller_value(float x) noexcept {
    const float v = (lo_value + (hi_value - lo_value) * x) * 0.1f;
    if (v == value) return false;
    value = v;
    shown_value_.store(value, std::memory_order_relaxed);
    rearm();
    start_ramp(smooth_length());
    request_gui_refresh();
    return true;
}

// Undoes the 0.1 scale, so a value of 0.3 reads "3.000". It reads the atomic copy because value
// itself belongs to the engine side.
std::string ug_slider::get_value_text() const {
    char text[64];
    std::snprintf(text, sizeof text, "%.3f",
                  static_cast<double>(shown_value_.load(std::memory_order_relaxed)) * 10.0);
    return text;
}

// The inverse of on_controller_value(): with a range of 2 to 6, a value of 0.3 gives (3 - 2) / 4 =
// 0.25. The test for an empty range must come before the division.
float ug_slider::get_normalised_value() const noexcept {
    const float span = hi_value - lo_value;
    if (span == 0.0f) return 0.0f; // an empty range moves nothing
    const float n = (value * 10.0f - lo_value) / span;
    return n >= 0.0f ? n : 0.0f; // negative and NaN: 0
}

// --- list entry ----------------------------------------------------------------------------------

ug_combobox::ug_combobox() {
    flags |= UGF_NEVER_SUSPEND;
}

void ug_combobox::list_plugs(InterfaceObjectArray& plugs) {
    ug_control::list_plugs(plugs);
    list_plug(plugs, plug_choice, &choice, "Choice", DR_OUT, DT_ENUM, "", "", 0,
              "Connect this to any input needing a list of values", nullptr);
    list_plug(plugs, plug_appearance, &appearance_placeholder_, "Appearance", DR_PARAMETER, DT_ENUM, "0",
              "Combo Box=0, LED Stack, Labeled LED Stack, Selector, Button Stack, Rotary Switch, Rotary "
              "(No Text), Up/Down Select",
              0, "Sets the appearance of the control", nullptr);
    list_plug(plugs, plug_show_title_on_panel, &show_placeholder_, "Show Title On Panel", DR_PARAMETER,
              DT_BOOL, "1", "", 0, title_help, nullptr);
}

void ug_combobox::open() {
    ug_control::open();
    set_sub_process(&ug_base::sub_process_idle);
}

// The output plug is bound to choice, so the member has to hold the new value before the state
// change is sent. Unlike on_controller_value(), this sends even when the choice stays the same.
void ug_combobox::set_choice(int32_t v) noexcept {
    choice = static_cast<int16_t>(v);
    shown_choice_.store(choice, std::memory_order_relaxed);
    plugs[plug_choice]->transmit_state(clock, ST_STATIC);
}

void ug_combobox::take_patch_value(const control_patch_table& table, int32_t patch, bool) noexcept {
    set_choice(table.ints[static_cast<size_t>(patch)]);
}

void ug_combobox::take_value(const control_value& v) noexcept {
    set_choice(v.int_value);
}

// choice_list must be filled in by now, since the position is turned into a value of that list.
// Small controller movements that land on the same entry end at the comparison and cause no state
// change.
bool ug_combobox::on_controller_value(float x) noexcept {
    const int v = normalised_to_enum_value(choice_list, x);
    if (v == choice) return false;
    choice = static_cast<int16_t>(v);
    shown_choice_.store(choice, std::memory_order_relaxed);
    rearm();
    plugs[plug_choice]->transmit_state(clock, ST_STATIC);
    request_gui_refresh();
    return true;
}

// Gives the number of the choice, not the name of its entry.
std::string ug_combobox::get_value_text() const {
    return std::to_string(shown_choice_.load(std::memory_order_relaxed));
}

float ug_combobox::get_normalised_value() const noexcept {
    return enum_index_to_normalised(choice_list, choice);
}

// --- text entry ----------------------------------------------------------------------------------

ug_text_entry::ug_text_entry() {
    // Room for typical texts, so that taking one over on the engine thread does not allocate.
    text.reserve(256);
}

void ug_text_entry::list_plugs(InterfaceObjectArray& plugs) {
    ug_control::list_plugs(plugs);
    list_plug(plugs, plug_text_out, &text, "Text Out", DR_OUT, DT_TEXT, "0", "", 0, "", nullptr);
    list_plug(plugs, plug_show_title_on_panel, &show_placeholder_, "Show Title On Panel", DR_PARAMETER,
              DT_BOOL, "1", "", 0, title_help, nullptr);
}

void ug_text_entry::open() {
    ug_control::open();
    // Before the first block storages may still grow: room for the longest text already stored.
    size_t longest = 0;
    // Without a slot, or with no table published in it yet, longest stays 0.
    if (const std::shared_ptr<control_value_slot>& slot = value_slot()) {
        const snapshot_read<control_patch_table> read(*slot);
        if (read.get() != nullptr) longest = read.get()->longest_text();
    }
    text.reserve(longest);
    visit_fed_text_storages(*plugs[plug_text_out],
                            [longest](std::string& storage) { storage.reserve(longest); });
}

int32_t ug_text_entry::text_room() noexcept {
    int32_t room = 0;
    // Adds up the whole chain of clones, as a text change reaches them too. Two copies that each
    // feed three inputs count 2 * (1 + 3) = 8 storages.
    for (ug_base* m = this; m != nullptr; m = m->clones) room += text_storages_from(*m->plugs[plug_text_out]);
    return std::max(room, ug_control::text_room());
}

void ug_text_entry::take_patch_value(const control_patch_table& table, int32_t patch, bool) noexcept {
    // A negative patch number becomes a huge size_t here, so it is turned away together with one
    // past the end. The old text then stays and nothing is sent.
    if (static_cast<size_t>(patch) >= table.texts.size()) return;
    const std::string& taken = table.texts[static_cast<size_t>(patch)];
    // Room first, in this output and in every input that will copy it: a text longer than any
    // before brings the buffers in its table, so nothing grows on the engine thread.
    const auto make_room = [&](std::string& storage) {
        // Capacity is tested first, so a spare buffer of the table is used just where a storage is
        // too small.
        return storage.capacity() >= taken.size() || table.room.grow(storage, taken.size());
    };
    UPlug* out = plugs[plug_text_out].get();
    visit_fed_text_storages(*out, make_room);
    // Without room the output keeps its old text rather than grow on the engine thread.
    if (!make_room(text)) return;
    // The text fits the capacity secured above, so this does not allocate; an allocation that
    // failed here would throw out of a noexcept method and end the program. The assignment comes
    // before the state change, which announces the new text.
    text.assign(taken);
    out->transmit_state(clock, ST_STATIC);
}

void ug_text_entry::take_value(const control_value& v) noexcept {
    // The edit's text was published with the table before its message was sent.
    apply_patch_value(v.patch, true);
}

// --- fixed values --------------------------------------------------------------------------------

ug_fixed_values::ug_fixed_values() = default;

// This module is not built on the panel control, so no base plugs come first and its plug is
// number 0. No member is bound to it.
void ug_fixed_values::list_plugs(InterfaceObjectArray& plugs) {
    list_plug(plugs, plug_spare_value, nullptr, "Spare Value", DR_OUT, DT_FSAMPLE, "0", "",
              IO_RENAME | IO_AUTODUPLICATE | IO_SETABLE_OUTPUT | IO_CUSTOMISABLE, "Pre-Set Voltage", nullptr);
}

void ug_fixed_values::open() {
    ug_base::open();
    // The outputs hold constants, so there is nothing to compute per block.
    set_sub_process(&ug_base::sub_process_idle);
}

} // namespace kv
