#pragma once
// Patch-memory modules: each makes its "Value" plug a patch parameter of the container, so that
// the value changes with the container's patch, and edits the parameter's name through its "Name"
// plug. The container's patch manager keeps the values and carries them to the engine twin; the
// modules only connect the stored value to panel widgets.
//
//   ui_param_enum_in2     "PatchMemListIn2": a list selection carried to the engine; takes over
//                         the list and the choice of the plug its "List Out" feeds
//   ui_param_enum_in_B    "PatchMemListIn_B": the selection of whatever "List Out" is linked to,
//                         kept on the editor side
//   ui_param_float_in2    "PatchMemFloatIn": a float carried to the engine, shown as a position
//                         between Min and Max
//   ui_param_float_out2   "PatchMemFloatOut": a float kept on the editor side, shown likewise
//   ui_param_float_out_b  "PatchMemFloatOutB": a float kept on the editor side, passed on
//   ui_param_text_in      "Patch Mem - Text in": a file name, with a file-dialog button
//
// An empty Min..Max range shows position 0. GUI thread only.

#include "editors/ui_module_base.h"

#include <string>

namespace kv {

class PatchParameter_base;

// The common part: the Name relay follows the name of the patch parameter of one plug.
class ui_patch_memory : public CUG {
  public:
    explicit ui_patch_memory(Module_Info* record, int parameter_plug);
    // The base's work, then the Name relay follows the parameter's name.
    void Initialise(bool loaded) override;
    // The patch parameter of the value plug; null outside a container with patches.
    PatchParameter_base* GetValueParameter();

  protected:
    control_relay<std::string, MetaData_filename> name_;

  private:
    int parameter_plug_; // catalogue index of the plug whose parameter is named
};

class ui_param_enum_in2 : public ui_patch_memory {
    KV_DECLARE_RUNTIME_CLASS()

  public:
    explicit ui_param_enum_in2(Module_Info* record = nullptr);
    void Initialise(bool loaded) override;
    void RegisterFeaturePlug(int plug_index, int feature_index, CPlug2* plug) override;
    // 27: takes the list and the value of the plug fed; 47: takes its value.
    void QueryPlug(CPlug2* plug, CPlug2* asking, int code) override;

  private:
    ui_enum_var value_;
};

class ui_param_enum_in_B : public ui_patch_memory {
    KV_DECLARE_RUNTIME_CLASS()

  public:
    explicit ui_param_enum_in_B(Module_Info* record = nullptr);
    void Initialise(bool loaded) override;
    void RegisterFeaturePlug(int plug_index, int feature_index, CPlug2* plug) override;

  private:
    control_relay<short, MetaData_enum> list_;
};

// The two float memories: a value shown as a position between Min and Max, the four variables
// on plugs that differ only in their places in the catalogue's list.
class ui_float_memory : public ui_patch_memory {
  public:
    // The catalogue indexes of the Value, Position, Min and Max plugs (Name is plug 0).
    struct plug_places {
        int value, position, min, max;
    };
    ui_float_memory(Module_Info* record, plug_places places);
    void Initialise(bool loaded) override;
    void RegisterFeaturePlug(int plug_index, int feature_index, CPlug2* plug) override;

  protected:
    ui_float_var value_;
    ui_float_var position_;
    ui_float_var min_;
    ui_float_var max_;

  private:
    plug_places places_;
};

class ui_param_float_in2 : public ui_float_memory {
    KV_DECLARE_RUNTIME_CLASS()

  public:
    explicit ui_param_float_in2(Module_Info* record = nullptr);
    void OnFeatureChanged(generic_feature* feature) override;

  private:
    bool busy_ = false;
};

class ui_param_float_out2 : public ui_float_memory {
    KV_DECLARE_RUNTIME_CLASS()

  public:
    explicit ui_param_float_out2(Module_Info* record = nullptr);
    void OnFeatureChanged(generic_feature* feature) override;
};

class ui_param_float_out_b : public ui_patch_memory {
    KV_DECLARE_RUNTIME_CLASS()

  public:
    explicit ui_param_float_out_b(Module_Info* record = nullptr);
    void Initialise(bool loaded) override;
    void RegisterFeaturePlug(int plug_index, int feature_index, CPlug2* plug) override;
    void OnFeatureChanged(generic_feature* feature) override;

  private:
    ui_float_ctl out_;
    ui_float_var v_;
};

class ui_param_text_in : public ui_patch_memory {
    KV_DECLARE_RUNTIME_CLASS()

  public:
    explicit ui_param_text_in(Module_Info* record = nullptr);
    void RegisterFeaturePlug(int plug_index, int feature_index, CPlug2* plug) override;
    // Releasing the "File Dialog" button after pressing it opens the open-file dialog.
    void OnFeatureChanged(generic_feature* feature) override;

  private:
    ui_text_var value_;
    bool pressed_ = false; // the File Dialog value last seen
};

// The position shown for a value between min and max, 0 for an empty range; see the modules
// for the limits each applies.
double position_in_range(double value, double min, double max) noexcept;

void register_ui_patch_memory(ModuleFactory& catalogue);

} // namespace kv
