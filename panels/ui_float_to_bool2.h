#pragma once
// The panel object of the "FloatToBool2" record: a float to bool converter that lives in a panel
// view's visual tree without taking any room there. "In" (feature index 0) is a float variable;
// "Out" (index 1) is a bool control following the variable it is wired to. In > 0 switches Out on;
// Out reported true sets In to 10, false to 0. Its features are found by index, not described:
// the owning document module hands its plug values to them when the panel shows it. Its values
// live as long as the panel view and are never stored.
//
// GUI thread only.

#include "common/app_services.h"
#include "model/base/control.h"
#include "model/base/feature.h"
#include "model/base/variable.h"
#include "panels/visual_ob.h"

#include <cstdint>

namespace kv {

class Module_Info2;

class ui_float_to_bool2 : public NonVisualOb, public has_features, public visual_object {
  public:
    ui_float_to_bool2();

    // The catalogue's view of the visual sets flags through this.
    using CVisualOb::SetFlags;
    void SetFlags(int32_t bits, bool on) override { CVisualOb::SetFlags(static_cast<uint32_t>(bits), on); }

    bool GetFeature(int /*index*/, feature_info& /*info*/) override { return false; }
    // Index 0: the "In" variable; null otherwise.
    generic_feature* FindFeatureB(int index) override;
    // Index 1: the "Out" control; null otherwise.
    generic_control* FindFeatureControl(int index);

    void OnFeatureChanged(generic_feature* feature) override;
    void OnControlValueChanged(generic_control* control) override;

  private:
    variable_addin<float, MetaData_float> in_;
    control_addin<bool, MetaData_none> out_;
};

// The view-object factory of the "FloatToBool2" record.
visual_object* make_float_to_bool2_visual(Module_Info2* record);

} // namespace kv
