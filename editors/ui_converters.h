#pragma once
// Editor-side value converters: each turns one panel value into another so that widgets and
// module settings of different kinds can be wired together.
//
//   ui_animation_scaler_db  "dB to Animation": a level in dB to a 0..1 animation position
//   ui_bitmap_frame         "Image to Frame": an animation position to a frame number and back
//   ui_float_scaler         "Float Scaler": out = in x multiply + add, and back
//   ui_float_to_bool        "Float To Bool": in > 0, and back (true is 10)
//   ui_int_to_list          "Int to List": an integer value to the position of its list entry
//   ui_text_to_float        "Text To Float": a number shown as text with chosen decimals, and back
//   ui_bool_splitter        "Bool Splitter": one bool to many (one spare output per wire)
//
// Divisions by a user range that is empty give 0. GUI thread only.

#include "editors/ui_module_base.h"

namespace kv {

class ui_animation_scaler_db : public CUG {
    KV_DECLARE_RUNTIME_CLASS()

  public:
    explicit ui_animation_scaler_db(Module_Info* record = nullptr);
    void RegisterFeaturePlug(int plug_index, int feature_index, CPlug2* plug) override;
    void OnControlValueChanged(generic_control* control) override;

    // The animation position of a level: three straight pieces meeting at -3 dB and -8.75 dB,
    // 0 at -20 dB and below, 1 at +3 dB and above.
    static float position_of_db(float db) noexcept;

  private:
    ui_float_var position_;
    ui_float_ctl db_;
};

class ui_bitmap_frame : public CUG_ui {
    KV_DECLARE_RUNTIME_CLASS()

  public:
    explicit ui_bitmap_frame(Module_Info* record = nullptr);
    bool GetFeature(int index, feature_info& info) override;
    void OnFeatureChanged(generic_feature* feature) override;
    void OnControlValueChanged(generic_control* control) override;

  private:
    ui_float_var position_;
    ui_int_var frame_count_;
    ui_int_ctl frame_;
    bool busy_ = false;
};

class ui_float_scaler : public CUG {
    KV_DECLARE_RUNTIME_CLASS()

  public:
    explicit ui_float_scaler(Module_Info* record = nullptr);
    // A new module multiplies by 0.1.
    void Initialise(bool loaded) override;
    void RegisterFeaturePlug(int plug_index, int feature_index, CPlug2* plug) override;
    void OnFeatureChanged(generic_feature* feature) override;
    void OnControlValueChanged(generic_control* control) override;

  private:
    ui_float_var in_;
    ui_float_var multiply_;
    ui_float_var add_;
    ui_float_ctl out_;
    bool busy_ = false;
};

class ui_float_to_bool : public CUG_ui {
    KV_DECLARE_RUNTIME_CLASS()

  public:
    explicit ui_float_to_bool(Module_Info* record = nullptr);
    void Initialise(bool loaded) override;
    bool GetFeature(int index, feature_info& info) override;
    void OnFeatureChanged(generic_feature* feature) override;
    void OnControlValueChanged(generic_control* control) override;

  private:
    ui_float_var in_;
    ui_bool_ctl out_;
};

class ui_int_to_list : public CUG_ui {
    KV_DECLARE_RUNTIME_CLASS()

  public:
    explicit ui_int_to_list(Module_Info* record = nullptr);
    void Initialise(bool loaded) override;
    bool GetFeature(int index, feature_info& info) override;
    void OnFeatureChanged(generic_feature* feature) override;
    void OnControlValueChanged(generic_control* control) override;

  private:
    void SelectEntryOfValue();

    ui_int_var in_;
    ui_enum_ctl out_;
};

class ui_text_to_float : public CUG_ui {
    KV_DECLARE_RUNTIME_CLASS()

  public:
    explicit ui_text_to_float(Module_Info* record = nullptr);
    bool GetFeature(int index, feature_info& info) override;
    void OnFeatureChanged(generic_feature* feature) override;
    void OnControlValueChanged(generic_control* control) override;

  private:
    void ShowValue();

    ui_float_ctl value_;
    ui_text_var text_;
    ui_enum_var decimals_;
    bool busy_ = false;
};

class ui_bool_splitter : public CUG_ui {
    KV_DECLARE_RUNTIME_CLASS()

  public:
    explicit ui_bool_splitter(Module_Info* record = nullptr);
    bool GetFeature(int index, feature_info& info) override;
    void OnFeatureChanged(generic_feature* feature) override;
    void OnControlValueChanged(generic_control* control) override;

  protected:
    void AddExtraPlugs() override;

  private:
    ui_bool_var in_;
};

void register_ui_converters(ModuleFactory& catalogue);

} // namespace kv
