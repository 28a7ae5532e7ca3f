#pragma once
// One aspect of a parameter presented as a parameter of its own, so that ordinary widgets can
// edit it: its name (kind 30), its display text (31), its MIDI controller (32) or its NRPN (33).
// The automation tables show name, controller and NRPN columns with it, property panes edit
// names with it, and a hosted plug-in parameter's knob shows its value text with it.
//
// The map observes the parameter: when the parameter notifies the code equal to the map's kind,
// the map tells its own watchers that its value changed; when the parameter ends, the map
// forgets it and from then on answers empty texts and 0, ignores sets and is not editable.
//
// In a panel the map is an invisible owned child of the group it serves (see
// PanelWidgetFactory::adopt_param_msg_map) and is deleted with it. GUI thread only.

#include "model/base/feature.h"
#include "model/base/variable.h"
#include "model/parameters/generic_parameter.h"

namespace kv {

class ParamMsgMap : public generic_parameter, public has_features, public Notifiable {
  public:
    enum : int { KIND_NAME = 30, KIND_DISPLAY_TEXT = 31, KIND_CONTROLLER = 32, KIND_NRPN = 33 };

    // parameter: not owned; may be null (the map then behaves as after the parameter ended).
    ParamMsgMap(generic_parameter* parameter, int kind);
    // Announces the end to the map's own watchers and leaves the parameter's observers.
    ~ParamMsgMap() override;

    generic_parameter* get_parameter() const noexcept { return parameter_; }
    int get_kind() const noexcept { return kind_; }

    // generic_parameter face.
    CVisualOb* create_panel_control() override;
    float get_normalised() override { return 0.0f; }
    void set_normalised(float) override {}
    std::string get_units_text() override { return {}; }
    bool follows_programs() override { return false; }
    bool is_renamable() override { return false; }
    bool is_editable() override;
    std::string get_value_text() override;
    void set_value_text(const std::string& text) override;
    std::string get_name() override { return "err"; }
    void set_name(const std::string&) override {}
    int get_datatype() override;
    std::string get_metadata_text() override;
    std::string get_hint() override;
    std::string get_file_extension() override { return {}; }
    bool wants_browse_button() override { return false; }

    // has_features face: feature 0 is "AUTO_ID", the controller value variable.
    bool GetFeature(int index, feature_info& info) override;
    // The list entry chose a controller: hand it to the parameter; giving a controller to a
    // parameter that had none while the engine runs restarts the engine.
    void OnFeatureChanged(generic_feature* feature) override;

    // Observer face, registered with the parameter.
    int OnNotify(Notifier* notifier, int code, intptr_t data) override;

  private:
    bool from_parameter(const Notifier* notifier) const noexcept;

    // Kind 32: the controller number the list entry shows and sets.
    variable_addin<short, MetaData_enum> controller_;
    // Kind 32: the display style handed to the list entry.
    variable<short, MetaData_enum> style_;
    generic_parameter* parameter_; // not owned; null once it has ended
    int kind_;
};

} // namespace kv
