#pragma once
// The base of the small editor-side modules whose plugs carry panel values rather than signals:
// converters, list and bool groups, step buttons and patch memories. Everything they do happens
// on the GUI thread inside the notifications of the binding framework (model/base/feature.h).
//
// Two ways of declaring plugs exist in this family:
//   - CUG_ui modules describe their plugs by feature index (GetFeature); each description holds
//     either a variable of the module (an input: others attach to it) or a control of the module
//     (an output: it follows the variable of the plug it is wired to). A new module gets one
//     feature plug per description; a loaded one gains the plugs of descriptions newer than its
//     file.
//   - Modules with a catalogue plug list hand their members to the GUI plugs when the plugs ask
//     (RegisterFeaturePlug); a plug they hand nothing makes a holder of its own that still
//     reports to the module.
//
// A module receives the echo of its own writes; each computation either writes a value equal
// to the stored one (no report follows) or is stopped by the module's guard (ui_guard).
//
// Ownership: the members belong to the module; plugs only point at them.

#include "model/base/control.h"
#include "model/base/variable.h"
#include "model/catalogue/module_info.h"
#include "model/document/objects/ug.h"

#include <span>
#include <string>

namespace kv {

class CPlug2;
class ModuleFactory;

// Plug flags of every feature plug of the family: the plug carries an editor-side value.
inline constexpr int UI_PLUG_FLAGS = IO_UI_COMMUNICATION;
// A spare: a copy is added when it gets its first wire, and it takes its partner's name.
inline constexpr int UI_SPARE_FLAGS = IO_AUTODUPLICATE | IO_RENAME | IO_UI_COMMUNICATION;

using ui_bool_var = variable_addin<bool, MetaData_none>;
using ui_int_var = variable_addin<int, MetaData_none>;
using ui_float_var = variable_addin<float, MetaData_float>;
using ui_enum_var = variable_addin<short, MetaData_enum>;
using ui_text_var = variable_addin<std::string, MetaData_filename>;
using ui_bool_ctl = control_addin<bool, MetaData_none>;
using ui_int_ctl = control_addin<int, MetaData_none>;
using ui_float_ctl = control_addin<float, MetaData_float>;
using ui_enum_ctl = control_addin<short, MetaData_enum>;
using ui_text_ctl = control_addin<std::string, MetaData_filename>;

// Sets the guard for a computation and clears it at the end of the scope; entered() is false when
// the guard was already set, and the caller then does nothing.
class ui_guard {
  public:
    explicit ui_guard(bool& flag) noexcept : flag_(flag), entered_(!flag) { flag_ = true; }
    ~ui_guard() {
        if (entered_) flag_ = false;
    }
    ui_guard(const ui_guard&) = delete;
    ui_guard& operator=(const ui_guard&) = delete;
    bool entered() const noexcept { return entered_; }

  private:
    bool& flag_;
    bool entered_;
};

// The value of the variable a control follows, and a write to it; an unattached control reads
// the type's zero and writes nothing.
template <class T, class Meta>
T followed(control_std<T, Meta>& control) {
    return control.get_attached()->get_value();
}
template <class T, class Meta>
void write_followed(control_std<T, Meta>& control, const T& value) {
    control.get_attached()->set_value(value);
}
// The enumeration list of the variable a list control follows ("" when it follows none).
std::string followed_list(control_std<short, MetaData_enum>& control);

class CUG_ui : public CUG {
    KV_DECLARE_RUNTIME_CLASS()

  public:
    explicit CUG_ui(Module_Info* record = nullptr) : CUG(record) {}

    // A new module makes one feature plug per description, then its extra plugs (AddExtraPlugs);
    // a loaded one gives its "{AUTO}" list plugs their lists.
    void Initialise(bool loaded) override;
    // Names of stored feature plugs follow the descriptions; descriptions newer than the file
    // gain their plugs.
    void UpgradeAfterLoad(int file_version) override;
    // Base: no descriptions (the subclasses describe theirs from index 0).
    bool GetFeature(int index, feature_info& info) override;

    // Number of descriptions (the first index without one).
    int CountFeatures();

  protected:
    // Plugs a new module adds after its feature plugs. Base: none.
    virtual void AddExtraPlugs() {}
    // Adds a spare output of the datatype, feature index one past the descriptions, holding a
    // module-owned control.
    CPlug2* AddSparePlug(int datatype);
    // The feature plug made for a variable or a control of this module; null when none.
    CPlug2* FindPlugOfControl(const generic_control* control) const;
    CPlug2* FindPlugOfVariable(const generic_feature* variable) const;
};

// Publishes a module variable as feature (an input plug).
void describe_variable(feature_info& info, const char* name, generic_feature* variable, int datatype,
                       const std::string& list = {}, int plug_flags = 0);
// Publishes a module control as feature (an output plug).
void describe_control(feature_info& info, const char* name, generic_control* control, int datatype,
                      int plug_flags = 0);

} // namespace kv
