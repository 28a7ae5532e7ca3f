#pragma once
// Modules that turn an enumeration list into a group of plugs, one per entry, and keep the group
// in step with the list. The group is the plug list from the second plug on.
//
//   ui_bools_to_enum   "Bools to List": one bool input per entry of the list its Value follows;
//                      switching one on selects its entry, a new selection switches the others off
//   ui_enum_to_bools   "List To Bools": one bool output per wired spare; List's items are the
//                      spares' names, and the selected item's bool is switched on
//   ui_floats_to_enum  "Floats to List": one float input per entry; nothing is computed
//
// A plug of another kind standing among the group ends the group there: walks stop at it and
// nothing after it is touched. GUI thread only.

#include "editors/ui_module_base.h"

namespace kv {

class ui_bools_to_enum : public CUG_ui {
    KV_DECLARE_RUNTIME_CLASS()

  public:
    explicit ui_bools_to_enum(Module_Info* record = nullptr);
    // While a stored module is read, reports from its Value link change nothing.
    void Serialize(platform::Archive& ar) override;
    void Initialise(bool loaded) override;
    bool GetFeature(int index, feature_info& info) override;
    void OnControlValueChanged(generic_control* control) override;
    void OnControlMetadataChanged(generic_control* control) override;
    void OnFeatureChanged(generic_feature* feature) override;

  private:
    ui_enum_ctl value_;
    bool loading_ = false;
};

class ui_enum_to_bools : public CUG_ui {
    KV_DECLARE_RUNTIME_CLASS()

  public:
    explicit ui_enum_to_bools(Module_Info* record = nullptr);
    void Initialise(bool loaded) override;
    bool GetFeature(int index, feature_info& info) override;
    void OnFeatureChanged(generic_feature* feature) override;
    void OnControlValueChanged(generic_control* control) override;
    // A removed plug's bool is forgotten and the selection goes back to the first item.
    void RemovePlug(CPlug2* plug) override;

  protected:
    void AddExtraPlugs() override;

  private:
    void SwitchOnSelected();

    ui_enum_var list_;
    generic_control* current_ = nullptr; // the bool last switched on; not owned
};

class ui_floats_to_enum : public CUG_ui {
    KV_DECLARE_RUNTIME_CLASS()

  public:
    explicit ui_floats_to_enum(Module_Info* record = nullptr);
    bool GetFeature(int index, feature_info& info) override;
    void OnControlValueChanged(generic_control* control) override;

  private:
    ui_enum_ctl value_;
};

void register_ui_groups(ModuleFactory& catalogue);

} // namespace kv
