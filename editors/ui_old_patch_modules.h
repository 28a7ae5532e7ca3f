#pragma once
// The older patch-memory modules, built on the panel-control base (which keeps the values inside
// the module itself), with plugs declared like the other editor-side value modules:
//
//   ui_control2         the common base
//   ui_param_enum_in    "Patch Parameter - List": read from older documents only; replaces
//                       itself with a "PatchMemListIn2" right after loading
//   ui_param_float_in   "Patch Parameter - Voltage": likewise, with a "PatchMemFloatIn" and a
//                       "FloatToVolts" that carries its signal output
//   ui_param_float_out  "Patch Parameter - Level Out": a working level readout in volts, dB or a
//                       stretched VU scale
//
// The two obsolete classes cannot be stored: nothing saves them, because they replace themselves
// on load. An empty Lo..Hi range shows 0.
//
// Threads: GUI thread, except the one read of the level the engine twin publishes (an aligned
// float, so never torn; a slightly old value is fine).

#include "editors/control.h"
#include "editors/ui_module_base.h"

namespace kv {

class ui_control2 : public CControl {
    KV_DECLARE_RUNTIME_CLASS()

  public:
    explicit ui_control2(Module_Info* record = nullptr);
    // The module's plugs only; the control's own spreading of a single stored value is not done.
    // A new module makes its feature plugs.
    void Initialise(bool loaded) override;
    void UpgradeAfterLoad(int file_version) override;
    // As the panel control, but the module keeps its own title and loses its hint.
    void OnWireAdded(CLine2* wire) override;

  protected:
    ui_text_var long_name_;
};

class ui_param_enum_in : public ui_control2 {
    KV_DECLARE_RUNTIME_CLASS()

  public:
    explicit ui_param_enum_in(Module_Info* record = nullptr);
    // Reads the older control block (the values wait for the replacement's patch parameter);
    // storing raises the archive's error.
    void Serialize(platform::Archive& ar) override;
    bool GetFeature(int index, feature_info& info) override;
    // Replaced by a "PatchMemListIn2" that takes over plugs, wires and stored values.
    void UpgradeAfterLoad(int file_version) override;

  private:
    ui_enum_var value_;
};

class ui_param_float_in : public ui_control2 {
    KV_DECLARE_RUNTIME_CLASS()

  public:
    explicit ui_param_float_in(Module_Info* record = nullptr);
    void Serialize(platform::Archive& ar) override;
    bool GetFeature(int index, feature_info& info) override;
    // Replaced by a "PatchMemFloatIn" and a "FloatToVolts" 120 pixels to its right, which takes
    // the signal output's wires and is fed by the new module's "Value Out".
    void UpgradeAfterLoad(int file_version) override;

  private:
    ui_float_var unscaled_;
    ui_float_var scaled_;
    ui_float_var hi_;
    ui_float_var lo_;
    ui_bool_var ignore_program_change_;
};

class ui_param_float_out : public ui_control2 {
    KV_DECLARE_RUNTIME_CLASS()

  public:
    enum : short { scale_volts = 0, scale_db = 1, scale_vu_stretch = 2 };

    explicit ui_param_float_out(Module_Info* record = nullptr);
    bool GetFeature(int index, feature_info& info) override;
    void OnFeatureChanged(generic_feature* feature) override;
    // The readout keeps its value to itself: the engine twin measures, it is not told.
    void SendValueToEngine() override {}
    // "refr": shows the level the engine twin published.
    void Refresh() override;
    // Lo..Hi of the plugs' texts, limited to 0..1; 0 for an empty range.
    float get_normalised() override;

    // Shows a measured level (the twin's, 1.0 = 10 V) in the chosen scale.
    void ShowLevel(float level);
    // The number shown for a level: volts (level x 10) or, in the other scales, 20 log10(level)
    // + 10 with -150 for silence.
    static double readout_of_level(float level, short scale) noexcept;
    // The animation position of a shown value in the stretched VU scale: -20 to +3 over three
    // pieces, 0 below, no upper limit.
    static double vu_stretch_position(double shown) noexcept;

  private:
    ui_float_var unscaled_;
    ui_float_var scaled_;
    ui_float_var hi_;
    ui_float_var lo_;
    ui_enum_var scale_;
    bool busy_ = false;
};

void register_ui_old_patch_modules(ModuleFactory& catalogue);

} // namespace kv
