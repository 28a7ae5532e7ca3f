/*
 * Carries values between a variable and a widget that wants another type. The plain converters
 * hold no value: reads and writes go straight to the attached variable. The MIDI selector instead
 * turns the assignment code into an item list, acts on a choice, then rebuilds the list with value
 * 0 selected.
 */
#include "panels/converters.h"

#include "common/helpers.h"
#include "model/parameters/param_services.h"

namespace kv {

namespace {

MetaData_enum make_false_true() {
    MetaData_enum metadata;
    metadata.set_text("false,true");
    return metadata;
}

// The item naming the current assignment, with its comma; empty when there is none.
std::string assignment_item(int code) {
    // Tested before the shift, since -2 and -1 both give -1 there and would end in the default. A
    // code of 0x02000007 gives kind 2, number 7.
    if (code == -2) return "<Waiting..>,";
    const int number16 = code & 0xFFFF;
    switch (code >> 24) {
    case 2: {
        // Numbers past the 128-entry name table are shown by number.
        const int number = code & 0xFF;
        if (number >= 128) return "CC " + int_to_string(number) + ",";
        return std::string(midi_controller_name(number)) + ",";
    }
    case 3:
        return "RPN " + int_to_string(number16) + ",";
    case 4:
        return "NRPN " + int_to_string(number16) + ",";
    default:
        return {};
    }
}

} // namespace

MetaData_enum* control_converter_enum_bool::get_metadata() {
    static MetaData_enum false_true = make_false_true();
    return &false_true;
}

std::string control_converter_text_int::get_value() const {
    return int_to_string(get_attached()->get_value());
}

void control_converter_text_int::set_value(const std::string& text) {
    get_attached()->set_value(cstring_to_int(text, 10));
}

MetaData_filename* control_converter_text_int::get_metadata() {
    static MetaData_filename none;
    return &none;
}

std::string control_converter_text_float::get_value() const {
    return float_to_text(get_attached()->get_value(), -1);
}

void control_converter_text_float::set_value(const std::string& text) {
    get_attached()->set_value(static_cast<float>(cstring_to_double(text)));
}

MetaData_filename* control_converter_text_float::get_metadata() {
    static MetaData_filename none;
    return &none;
}

control_converter_midi_learn::control_converter_midi_learn(PatchParameter_base* object)
    : controller_(this), object_(object) {
    build_enum_list();
}

void control_converter_midi_learn::build_enum_list() {
    std::string text = assignment_item(controller_.get_attached()->get_value());
    text = text.empty() ? "<none>," : "<none>=-1," + text;
    text += "Learn=-2,Set...=1";
    // Guards against recursion: on_value_changed ends by calling this function, and would do so
    // again for the selection made here.
    building_ = true;
    set_text(text);
    set_value(0);
    building_ = false;
}

void control_converter_midi_learn::on_value_changed() {
    // On false no member is touched any more: a notified control may leave, and remove_control
    // deletes this object with the last one.
    if (!for_each_control([](generic_control* c) { c->on_value_changed(); })) return;
    if (building_) return;
    const short choice = get_value();
    if (choice == -2 || choice == -1) {
        controller_.get_attached()->set_value(choice);
    } else if (choice == 1) {
        ParamAppServices* app = get_param_app_services();
        if (app != nullptr && controller_.is_attached())
            app->assign_controller(object_, *controller_.get_attached());
    }
    build_enum_list();
}

void control_converter_midi_learn::remove_control(generic_control* control) {
    // The base call must come first so that the count is current; nothing may follow the delete.
    generic_feature::remove_control(control);
    if (get_control_count() == 0) delete this;
}

void control_converter_midi_learn::OnControlValueChanged(generic_control* control) {
    if (control == &controller_) build_enum_list();
}

} // namespace kv
