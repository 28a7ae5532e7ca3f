/*
 * Turns the feature descriptions a subclass gives by index into plugs, at creation or after a
 * load, and finds the plug that belongs to a variable or control. A subclass answers GetFeature
 * from index 0 without gaps, because counting stops at the first refusal.
 */
#include "editors/ui_module_base.h"

#include "model/catalogue/module_factory.h"
#include "model/document/objects/plug.h"
#include "model/document/objects/plug_kinds.h"

#include <memory>
#include <stdexcept>

namespace kv {

KV_IMPLEMENT_SERIAL(CUG_ui, CUG, 1);

std::string followed_list(control_std<short, MetaData_enum>& control) {
    return control.get_attached()->get_metadata()->get_text();
}

void CUG_ui::Initialise(bool loaded) {
    CUG::Initialise(loaded);
    if (loaded) {
        RefreshAutoLists();
        return;
    }
    CreateFeaturePlugs();
    AddExtraPlugs();
}

void CUG_ui::UpgradeAfterLoad(int file_version) {
    CUG::UpgradeAfterLoad(file_version);
    UpdateFeaturePlugs();
}

bool CUG_ui::GetFeature(int /*index*/, feature_info& /*info*/) {
    return false;
}

// info is renewed at each step, so nothing of one description leaks into the next. A module that
// describes index 0 alone yields 1.
int CUG_ui::CountFeatures() {
    int count = 0;
    for (feature_info info; GetFeature(count, info); info = feature_info{}) ++count;
    return count;
}

// With one description the spare gets feature index 1, which GetFeature refuses; CreateHolders
// therefore gives it its own control before it is added.
CPlug2* CUG_ui::AddSparePlug(int datatype) {
    auto spare = std::make_unique<CPlugFeature4>(this, CountFeatures(), -1, "0", "Spare", DR_OUT, datatype,
                                                 "", UI_SPARE_FLAGS);
    spare->CreateHolders();
    return AddPlugNotify(std::move(spare));
}

// Pass a non-null control: null would match the first plug that has no control.
CPlug2* CUG_ui::FindPlugOfControl(const generic_control* control) const {
    for (CPlug2* plug : GetPlugs())
        if (plug->GetFeatureControl() == control) return plug;
    return nullptr;
}

CPlug2* CUG_ui::FindPlugOfVariable(const generic_feature* variable) const {
    for (CPlug2* plug : GetPlugs())
        if (plug->GetFeatureVariable() == variable) return plug;
    return nullptr;
}

void describe_variable(feature_info& info, const char* name, generic_feature* variable, int datatype,
                       const std::string& list, int plug_flags) {
    info.SetTarget(name, variable, datatype, list, 0, plug_flags | UI_PLUG_FLAGS);
}

void describe_control(feature_info& info, const char* name, generic_control* control, int datatype,
                      int plug_flags) {
    info.Set(name, control, datatype, "", 0, plug_flags | UI_PLUG_FLAGS);
}

} // namespace kv
