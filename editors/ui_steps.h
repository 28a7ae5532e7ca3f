#pragma once
// Modules that act when a button-like bool is released rather than convert a value:
//
//   ui_incrementor    "Increment": steps a list selection when its Increment or Decrement
//                     control (following a button) reports false
//   ui_incrementor2   "Increment2": the same with the two bools as its own inputs
//   ui_spring         "Spring": puts a control back to its rest value when the mouse is released
//   ui_system_command "System Command2": opens a file named by the document when its trigger is
//                     released
//
// The file a document names is untrusted: only the verbs "" (the default), "open", "edit" and
// "explore" start anything, the desktop's launcher with the file as its one argument, and they go
// through the document's command route (the user is asked once per document, the program is
// started without a shell); other verbs are written to the error stream and do nothing.
//
// GUI thread only.

#include "editors/ui_module_base.h"

#include <string>

namespace kv {

// The list step of the increment modules: the value after (up) or before (down) the current one
// in the list; with wrap, the last steps up to the first and the first down to the last. An empty
// list answers the current value.
short step_list_value(const std::string& list, short current, bool up, bool wrap);

class ui_incrementor : public CUG_ui {
    KV_DECLARE_RUNTIME_CLASS()

  public:
    explicit ui_incrementor(Module_Info* record = nullptr);
    bool GetFeature(int index, feature_info& info) override;
    void OnControlValueChanged(generic_control* control) override;

  private:
    ui_enum_ctl value_;
    ui_bool_ctl increment_;
    ui_bool_ctl decrement_;
    variable<bool, MetaData_none> wrap_;
};

class ui_incrementor2 : public CUG_ui {
    KV_DECLARE_RUNTIME_CLASS()

  public:
    explicit ui_incrementor2(Module_Info* record = nullptr);
    bool GetFeature(int index, feature_info& info) override;
    void OnFeatureChanged(generic_feature* feature) override;

  private:
    ui_enum_ctl value_;
    ui_bool_var increment_;
    ui_bool_var decrement_;
    variable<bool, MetaData_none> wrap_;
};

class ui_spring : public CUG_ui {
    KV_DECLARE_RUNTIME_CLASS()

  public:
    explicit ui_spring(Module_Info* record = nullptr);
    bool GetFeature(int index, feature_info& info) override;
    void OnControlValueChanged(generic_control* control) override;

  private:
    ui_float_ctl normalised_;
    ui_bool_ctl mouse_down_;
    variable<float, MetaData_float> reset_value_;
};

class ui_system_command : public CUG_ui {
    KV_DECLARE_RUNTIME_CLASS()

  public:
    explicit ui_system_command(Module_Info* record = nullptr);
    bool GetFeature(int index, feature_info& info) override;
    void OnFeatureChanged(generic_feature* feature) override;

    // The command line handed to the document's command route for a verb and a completed path;
    // empty when the verb is not run or the path cannot be passed as one word.
    static std::string command_line_for(const std::string& verb, const std::string& path);

  private:
    ui_bool_var trigger_;
    ui_enum_var command_;
    ui_text_var filename_;
};

void register_ui_steps(ModuleFactory& catalogue);

} // namespace kv
