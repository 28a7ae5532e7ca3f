#pragma once
// Small document modules that do something particular on the document side:
//
//   CControlPlugs   "Control Plugs": plugs the user adds ("Add Plug..."), each a pair of a
//                   controlled plug and a feature plug; the engine pushes measured values back
//                   into them (refresh for numbers, "updt" for texts)
//   CMidiAutomator  "MIDI Automator": splits its engine side into the automator and a "MIDI
//                   Automator Output" object, and makes the pair the container's automation, so
//                   that panel controls with a MIDI controller send it out when they move
//   Ctl_PatchSel    "Patch Select": keeps the container's patch and its twin's program in step
//   CSwitch         "Switch (1->Many)" and "Switch (Many->1)": plain modules with a class of
//                   their own for stored documents
//
// Threads: GUI thread only. The engine modules the automator makes belong to the engine graph;
// the pointer kept to the output object is valid only while that graph exists.

#include "model/document/objects/ug.h"

#include <functional>
#include <string>

namespace kv {

class ModuleFactory;
class ug_midi_automator_out;

enum : int { ID_CONTROL_PLUGS_ADD_PLUG = 34922 };

class CControlPlugs : public CUG {
    KV_DECLARE_RUNTIME_CLASS()

  public:
    // The choices "Add Plug" offers, as (direction, feature direction) and datatype.
    struct plug_pair {
        const char* label;
        int direction;
        int feature_direction;
    };
    struct plug_kind {
        const char* label;
        int datatype;
    };
    static const plug_pair pairs[4];
    static const plug_kind kinds[3];

    explicit CControlPlugs(Module_Info* record = nullptr) : CUG(record) {}

    void Serialize(platform::Archive& ar) override;
    void AddContextMenuItems(PopupMenu& menu, int x, int y, int view_kind) override;
    void OnMenuCommand(int view_kind, int command_id) override;
    // Files up to revision 94940 stored audio file names with a "default\" folder in front.
    void UpgradeAfterLoad(int file_version) override;
    // Feature i is the i-th user plug (a controlled plug), in plug-list order.
    bool GetFeature(int index, feature_info& info) override;

    // Adds a user plug and its feature plug (a running engine is restarted around it). The
    // direction is 0 input, 1 output or 3 parameter; the datatype 5 voltage, 1 text or 0 list;
    // extra is the list or file kind the plug offers.
    void AddUserPlug(int direction, int feature_direction, int datatype, const std::string& extra);

    // Numbers the twin measured reach their float plugs.
    void Refresh() override;
    // "updt": a plug index and a text for that plug's text holder.
    void on_message(int32_t id, my_input_stream& stream) override;

  private:
    int32_t unused_ = 0; // stored, never used
};

class CMidiAutomator : public CUG {
    KV_DECLARE_RUNTIME_CLASS()

  public:
    explicit CMidiAutomator(Module_Info* record = nullptr);
    ~CMidiAutomator() override;

    // The automator twin, and with it its output object, whose "MIDI Out" the twin's "MIDI Out"
    // stands for.
    std::unique_ptr<engine_module> CreateDspObject() override;
    // Only a container that owns its patches (domain is the container itself) is automated: the
    // pair joins it and becomes its automation source and sink. Anywhere else a warning box says
    // the automator will not work, and it joins no graph.
    void AddToDspGraph(ug_container& container, ug_container* domain) override;
    void ClearDspObject() override;

    ug_midi_automator_out* GetOutputObject() const noexcept { return output_; }

  private:
    // Made with the twin, handed to the engine container with it.
    std::unique_ptr<engine_module> pending_output_;
    ug_midi_automator_out* output_ = nullptr; // not owned; valid while the graph exists
};

inline constexpr const char* midi_automator_warning =
    "Warning, Midi Automator will not function without Patch select module";

class Ctl_PatchSel : public CUG {
    KV_DECLARE_RUNTIME_CLASS()

  public:
    explicit Ctl_PatchSel(Module_Info* record = nullptr);
    ~Ctl_PatchSel() override;

    // Files before revision 50 stored the module as a control: a control made for the purpose
    // reads that block and keeps it until the upgrade pass.
    void Serialize(platform::Archive& ar) override;
    // Below revision 50: the container goes to the stored patch (counted from 1 then), the
    // module takes its plugs from its record and the wires and values of the old control.
    void UpgradeAfterLoad(int file_version) override;

    // The twin starts on the container's current patch.
    std::unique_ptr<engine_module> CreateDspObject() override;
    // The container switched patch: the twin takes it and sends it as a program change.
    void OnProgramChange(int program) override;
    // The twin received a program change: the container follows when it is below 128.
    void Refresh() override;

  private:
    std::unique_ptr<CUG> old_control_; // read from an old file, until the upgrade pass
};

class CSwitch : public CUG {
    KV_DECLARE_RUNTIME_CLASS()

  public:
    explicit CSwitch(Module_Info* record = nullptr) : CUG(record) {}
};

// Gives the rows of these modules their document classes.
void register_small_modules(ModuleFactory& catalogue);

} // namespace kv
