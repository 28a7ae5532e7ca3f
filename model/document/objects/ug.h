#pragma once
// CUG: the document-side module. One box in a container's structure, made from its catalogue
// record, holding the module's plugs in the order of their descriptor index, a title, a mute flag,
// its structure-view rectangle, a short list of parameters of its own and, while an engine graph
// exists, a pointer to its engine twin.
//
// Ownership: a module owns its plugs (they die with it, taking their wires along) and its own
// parameters. The engine twin is not owned: the engine deletes it; the module clears the twin's
// back pointer when it dies first. The container that holds the module owns it.
//
// Threads: GUI thread only, except the refresh-pending byte, which the engine thread sets before
// it queues "refr" for the module and the GUI thread clears before it redraws.
//
// The engine is reached through engine_link (engine_link.h), which the engine installs at start-up; the
// model itself never includes engine headers.

#include "model/base/feature.h"
#include "model/base/variable.h"
#include "model/document/objects/doc_ob.h"
#include "model/document/objects/engine_link.h"
#include "model/document/objects/plug_owner.h"
#include "platform/framework/archive.h" // Rect

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace kv {

class CLine2;
class CPlug2;
class InterfaceObject;
class ModuleFactory;
class engine_module;
class generic_parameter;
class parameter_cpu_history;
class ug_container;

// Menu command ids of modules.
enum : int {
    ID_UG_CONNECT = 34913,
    ID_UG_MUTE = 34918,
    ID_UG_RESET = 34920,
    ID_UG_AUTOMATION = 34926,
    ID_UG_PROGRAM_FIRST = 34927, // selects program 0; up to 35126 for program 199
    ID_UG_PROGRAM_LAST = 35126,
};

// Input/output needs collected before the audio device opens (CUG::CollectIoNeeds).
enum : int { IO_NEED_FILE_OUT = 1, IO_NEED_MIDI = 2, IO_NEED_SOUND_IN = 4, IO_NEED_SOUND_OUT = 8 };

class CUG : public CDocOb, public Refreshable, public plug_owner {
    KV_DECLARE_RUNTIME_CLASS()

  public:
    // A module of the record's type with one plug per descriptor (GUI plugs first); null for the
    // archive reader, which fills the module from the file.
    explicit CUG(Module_Info* record = nullptr);
    // Forgets the twin's back pointer, tells observers code 16, deletes the own parameters and
    // removes every plug (with its wires).
    ~CUG() override;

    // --- Document object ----------------------------------------------------------------------
    void Serialize(platform::Archive& ar) override;
    // Passes the flag to every plug, in list order.
    void Initialise(bool loaded) override;
    void CollectIoNeeds(int& flags) override;
    void OnMenuCommand(int view_kind, int command_id) override;
    void AddContextMenuItems(PopupMenu& menu, int x, int y, int view_kind) override;
    // Deletes the wires of every plug (last plug first), then the document object's Delete.
    void Delete() override;
    DocRect GetViewRect(int view_kind) override;
    void SetViewRect(int view_kind, const DocRect& rect) override;
    std::string GetTitle() override;
    // The installed visual factory's box for the view kind, and its caption.
    CVisualOb* CreateVisual(int view_kind) override;
    void BuildVisual(CVisualOb* visual) override;
    void SetTitle(const std::string& title) override;
    // Repairs modules read from older files: replaces obsolete types, adds plugs of descriptors
    // newer than the file, re-sorts plugs of files before revision 44, applies the plug removals
    // that the reader noted. May delete this module (it must be in a container then).
    void UpgradeAfterLoad(int file_version) override;
    std::unique_ptr<GenericIterator<generic_parameter>> GetParameterIterator() override;

    // --- Features -----------------------------------------------------------------------------
    // Feature 0 "Short Name": the title variable.
    bool GetFeature(int index, feature_info& info) override;
    void OnFeatureChanged(generic_feature* feature) override;

    // --- Module operations --------------------------------------------------------------------
    // "{AUTO}" becomes the names of the wired spare plugs joined by "," ("<none>" without any);
    // any other text is returned unchanged.
    std::string ExpandAutoList(const std::string& list_text) override;
    // The list one of this module's plugs offers: ExpandAutoList of its list text, unless the
    // module answers for that plug itself.
    std::string ExpandPlugList(CPlug2& /*plug*/, const std::string& list_text) override {
        return ExpandAutoList(list_text);
    }
    // Makes the twin and hands it to the engine container; nothing when none is made.
    virtual void AddToDspGraph(ug_container& container, ug_container* domain);
    // A new twin, which the module keeps pointing at but the caller (the engine) owns; null when
    // muted or the type has no engine module.
    virtual std::unique_ptr<engine_module> CreateDspObject();
    // Drops the plug's patch parameter, removes its wall partner too, deletes it (with its
    // wires) and tells the container.
    virtual void RemovePlug(CPlug2* plug);
    void OnPlugsChanged(CPlug2* plug) override;
    // Sends a changed value to a running twin when the plug's value reaches the engine from the
    // document.
    void OnPlugValueChanged(CPlug2* plug) override;
    // A query that reached an output plug (53 binds, 54 unbinds a GUI output).
    void QueryPlug(CPlug2* plug, CPlug2* asking, int code) override;
    void OnWireAdded(CLine2* /*wire*/) override {}
    // Removes a spare plug (flag 0x8) that has no wire and whose partner has none.
    void RemovePlugIfUnconnected(CPlug2* plug) override;
    void RegisterFeaturePlug(int /*plug_index*/, int /*feature_index*/, CPlug2* /*plug*/) override {}
    virtual void OnProgramChange(int /*program*/) {}
    virtual void ClearDspObject() { dsp_object_ = nullptr; }
    // True when muted or inside a muted container.
    bool IsMuted() override;
    // Shows the twin's voice, processing position and polyphony in front of the title (code 10).
    virtual void DebugDescribe();
    virtual bool TakesMidiAutomation() { return false; }

    // --- Plug list ----------------------------------------------------------------------------
    // Takes the plug over, makes this module its owner and inserts it after the plugs of equal
    // or lower index.
    CPlug2* AddPlug(std::unique_ptr<CPlug2> plug);
    // AddPlug, then tells the container (code 14).
    CPlug2* AddPlugNotify(std::unique_ptr<CPlug2> plug);
    void SortPlugs();
    size_t GetPlugCount() const noexcept { return plugs_.size(); }
    CPlug2* GetPlug(size_t position) const;
    int GetPlugIndex(const CPlug2* plug) const;
    CPlug2* FindPlug(const std::string& name) const;
    // The n-th plug (from 0) of that direction and datatype.
    CPlug2* GetPlugByKind(int direction, int datatype, int n) const;
    CPlug2* FindContainerIoPlug() const;
    // The plug's position among the plugs that exist on the twin; -1 when it has none there.
    int GetDspPlugIndex(CPlug2* plug) const;
    // GetDspPlugIndex of every plug, in the order of GetPlugs, in one walk.
    std::vector<int> GetDspPlugIndices() const;
    // The plug's position among the GUI plugs stored per patch; -1 when not among them.
    int GetPatchParameterIndex(CPlug2* plug) const;
    // A snapshot of the plug list, for walks during which plugs may come and go.
    std::vector<CPlug2*> GetPlugs() const;
    // Gives every "{AUTO}" list plug its current list.
    void RefreshAutoLists();
    // While held, a changed or removed plug does not refresh the lists at once; the last release
    // refreshes them once if anything changed. A batch edit that renames or adds a wall plug for
    // each of thousands of wires would otherwise walk every plug for each one.
    void HoldListRefresh() noexcept {
        if (refresh_held_++ == 0) wall_search_from_ = 0;
    }
    void ReleaseListRefresh();
    void DisconnectAllPlugs();
    // Highlights the wires from this module's outputs to the module; true when any was.
    bool HighlightWiresTo(CUG* module);
    // The audio plugs (datatype 5) of that direction that are not unwired spares: the plug-in
    // export counts a synth container's inputs and outputs with it.
    int CountConnectedPlugs(int direction);
    // The "Connect" dialog on this module, through the opener the shell installed; nothing
    // without one.
    void ShowConnectDialog();

    // --- Mute, twin and refresh ---------------------------------------------------------------
    void ToggleMute();
    bool GetMuteByte() const noexcept { return muted_ != 0; }
    void SetMuteByte(bool muted) noexcept { muted_ = muted ? 1 : 0; }
    void ResetDspObject();
    void SendToDspClones(int code, int value);
    engine_module* GetDspObject() const noexcept { return dsp_object_; }
    // Set by the engine thread before it queues "refr"; cleared by the GUI thread.
    std::atomic<bool>& RefreshPending() noexcept { return refresh_pending_; }
    // The "refr" message: clears the pending flag and redraws (Refreshable::Refresh).
    void OnRefreshMessage();
    // Messages from the engine: "refr" (no payload) runs OnRefreshMessage; "cpur" goes to the CPU
    // history; others are ignored.
    void on_message(int32_t id, my_input_stream& stream) override;

    // --- Making plugs and replacing modules ---------------------------------------------------
    // The plug kind the descriptor asks for: a wall plug for direction 2, a GUI feature plug for
    // flag 0x400, a nameable plug for flag 0x4, else a plain plug.
    std::unique_ptr<CPlug2> CreatePlugFromDescriptor(int index, const InterfaceObject& descriptor);
    // Takes over the wires, values, rectangles, title and mute of an older module; returns the
    // mute byte.
    bool TakePlugsFrom(CUG* old_module);
    // A new module of the type replaces this one in its container; this module is deleted.
    CUG* ReplaceWith(const std::string& type_id);
    // A feature plug for each feature of the module.
    void CreateFeaturePlugs();
    void UpdateFeaturePlugs();

    // The title value holder (the "Short Name" feature and the "Title" parameter edit it).
    variable_base<std::string, MetaData_filename>& GetTitleVariable() noexcept { return title_; }

    // --- Plug owner ---------------------------------------------------------------------------
    CDocOb& GetOwnerObject() override { return *this; }
    std::unique_ptr<CPlug2> MakePlug(int index, const InterfaceObject& descriptor) override;
    CPlug2* AdoptPlug(std::unique_ptr<CPlug2> plug) override;
    bool HoldsPlug(const CPlug2* plug) const override { return GetPlugIndex(plug) >= 0; }
    CPlug2* FindSpareWallPlug() override { return FindContainerIoPlug(); }
    plug_owner* GetOwnerAcrossWall() override;

  protected:
    // Adds an own parameter (the module owns it); listed after the plugs.
    void AddOwnParameter(std::unique_ptr<generic_parameter> parameter);
    // The record's display name; empty without a record.
    std::string GetTypeName() const;

  private:
    void ReplaceSwitch(const std::string& new_type, int direction);
    void ApplyPendingPlugRemovals();
    void NotifyParentPlugsChanged();
    void RefreshAutoListsOrOwe();

    std::atomic<bool> refresh_pending_{false};
    std::vector<std::unique_ptr<generic_parameter>> parameters_;
    engine_module* dsp_object_ = nullptr; // not owned
    std::vector<std::unique_ptr<CPlug2>> plugs_;
    variable_addin<std::string, MetaData_filename> title_;
    uint8_t muted_ = 0;
    DocRect structure_rect_{0, 0, 20, 20};
    // Revision of the file this module was read from while plug removals it needs are pending
    // (done in UpgradeAfterLoad, once the module sits in its container); 0 when none are.
    int pending_removal_revision_ = 0;
    // Set while the destructor removes the plugs: lists of plugs about to go are not refreshed.
    bool tearing_down_ = false;
    int refresh_held_ = 0;
    bool refresh_owed_ = false;
    // While the list refresh is held: the position of the wall point FindContainerIoPlug found
    // last. A held edit only wires wall points, so no plug before it turns into one meanwhile.
    mutable size_t wall_search_from_ = 0;
    // True while the plugs stand in the order of their indices, as AddPlug keeps them: a new
    // plug's place is then found by a binary search (a wall plug joins before the container's
    // few plugs of a higher index, behind thousands of others).
    bool plugs_in_order_ = true;
    // One of parameters_: it hears the twin's "cpur".
    parameter_cpu_history* cpu_history_ = nullptr;
};

// The default editor factory: a plain module of the record's type. The caller owns the result.

} // namespace kv
