/*
 * Presents one aspect of another parameter as a parameter of its own, chosen by kind_. Reads and
 * writes of the value text are forwarded to the observed parameter, and its notifications are
 * passed on to the map's watchers. The controller kind also keeps a number in controller_, which
 * the list entry edits and OnFeatureChanged hands to the parameter. parameter_ turns null when the
 * parameter ends, so the forwarding methods test it first.
 */
#include "model/parameters/param_msg_map.h"

#include "common/helpers.h"
#include "model/parameters/param_services.h"

namespace kv {

ParamMsgMap::ParamMsgMap(generic_parameter* parameter, int kind)
    : controller_(this), parameter_(parameter), kind_(kind) {
    if (parameter_ != nullptr) parameter_->AddObserver(this);
    if (kind_ == KIND_CONTROLLER) {
        style_.set_value(4);
        controller_.set_text(midi_controller_list_text());
        // Loads the current assignment, so that the list entry starts on the controller the
        // parameter already has.
        if (parameter_ != nullptr)
            controller_.set_value_quiet(static_cast<short>(parameter_->get_midi_controller()));
    }
}

// The end is announced here, while the map's overrides still work and parameter_ is still set, so
// watchers can read the map a last time. Leaving the parameter's list afterwards keeps it from
// calling a deleted map.
ParamMsgMap::~ParamMsgMap() {
    NotifyAllAndDetach(NOTIFY_ENDING);
    if (parameter_ != nullptr) parameter_->RemoveObserver(this);
}

bool ParamMsgMap::from_parameter(const Notifier* notifier) const noexcept {
    return parameter_ != nullptr && notifier == static_cast<const Notifier*>(parameter_);
}

// The other kinds use the base: NRPN, a "range" enumeration, becomes an edit box with a spin
// button, and a name becomes an edit box or a label, depending on is_editable.
CVisualOb* ParamMsgMap::create_panel_control() {
    if (kind_ != KIND_CONTROLLER) return generic_parameter::create_panel_control();
    PanelWidgetFactory* factory = get_panel_widget_factory();
    return factory != nullptr ? factory->make_list_entry(&controller_, &style_) : nullptr;
}

bool ParamMsgMap::is_editable() {
    if (parameter_ == nullptr) return false;
    switch (kind_) {
    case KIND_NAME:
        return parameter_->is_renamable();
    case KIND_CONTROLLER:
    case KIND_NRPN:
        return true;
    default:
        return false;
    }
}

std::string ParamMsgMap::get_value_text() {
    if (parameter_ == nullptr) return {};
    switch (kind_) {
    case KIND_NAME:
        return parameter_->get_name();
    case KIND_DISPLAY_TEXT:
        return parameter_->get_display_text();
    case KIND_CONTROLLER:
        return int_to_string(parameter_->get_midi_controller());
    case KIND_NRPN:
        return int_to_string(parameter_->get_midi_nrpn());
    default:
        return {};
    }
}

// The display text kind is read-only and falls to the default, which drops the text.
void ParamMsgMap::set_value_text(const std::string& text) {
    if (parameter_ == nullptr) return;
    switch (kind_) {
    case KIND_NAME:
        parameter_->set_name(text);
        break;
    case KIND_CONTROLLER:
        parameter_->set_midi_controller(cstring_to_int(text, 10));
        break;
    case KIND_NRPN:
        parameter_->set_midi_nrpn(cstring_to_int(text, 10));
        break;
    default:
        break;
    }
}

int ParamMsgMap::get_datatype() {
    return kind_ == KIND_CONTROLLER || kind_ == KIND_NRPN ? 0 : 1;
}

std::string ParamMsgMap::get_metadata_text() {
    if (kind_ == KIND_CONTROLLER) return midi_controller_list_text();
    if (kind_ == KIND_NRPN) return "range 0,16383";
    return {};
}

std::string ParamMsgMap::get_hint() {
    switch (kind_) {
    case KIND_NAME:
        return "Parameter Name";
    case KIND_DISPLAY_TEXT:
        return parameter_ != nullptr ? parameter_->get_hint() : std::string();
    case KIND_CONTROLLER:
        return "Controller";
    case KIND_NRPN:
        return "Non Registered Parameter Number";
    default:
        return {};
    }
}

bool ParamMsgMap::GetFeature(int index, feature_info& info) {
    if (index != 0) return false;
    info.SetTarget("AUTO_ID", &controller_, 0, "");
    return true;
}

void ParamMsgMap::OnFeatureChanged(generic_feature* feature) {
    if (feature != &controller_ || parameter_ == nullptr) return;
    // Read before the set overwrites it: going from -1 to 7 restarts a running engine, going from
    // 7 to 10 does not.
    const int old_controller = parameter_->get_midi_controller();
    parameter_->set_midi_controller(controller_.get_value());
    if (old_controller != -1) return;
    ParamAppServices* app = get_param_app_services();
    if (app != nullptr) app->restart_engine_if_running();
}

int ParamMsgMap::OnNotify(Notifier* notifier, int code, intptr_t) {
    // The kinds are numbered like the notification codes, so one comparison filters them. A
    // controller map hears 32 and sends its own watchers the value-changed code, 31, whatever its
    // kind.
    if (code == kind_) {
        notify_value_changed();
    } else if (code == NOTIFY_ENDING && from_parameter(notifier)) {
        // Leaving the list shortens it, which NotifyAllAndDetach takes as the sign to go on to the
        // next observer. The null then keeps the map's destructor away from the ended parameter.
        parameter_->RemoveObserver(this);
        parameter_ = nullptr;
    }
    return 0;
}

} // namespace kv
