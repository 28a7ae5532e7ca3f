#pragma once
// CContainer: a module that holds a sub-patch (modules, further containers and the wires between
// them). It is itself a module with programs, so it sits in its parent like any module, shows
// plugs on its wall and keeps 128 programs; the document's main container is one without a parent.
//
// Child list. The head is the front: views draw from the tail to the head, so the head is on top.
// A new module goes to the head, a new wire to the tail, and wires always stand after every other
// object. Every child's parent is this container, which owns it and deletes it (wires first).
//
// Program domains. A container without a parent, or one holding a "Patch Select" module, is in
// charge of programs and owns a patch manager; every other container uses the manager of its
// nearest ancestor that has one. A container follows its parent's program changes unless its
// "Ignore Program Change" feature is set.
//
// The patch manager is known here only through patch_manager_base (below): the class that
// implements it installs a maker at start-up. Without a maker containers make no manager, and a
// stored manager object can only be read once its class is registered.
//
// Ownership: children and the patch manager are owned; the document pointer (main container
// only) is not.
//
// GUI thread only.

#include "model/base/pointer_set.h"
#include "model/base/variable.h"
#include "model/document/container_iterators.h"
#include "model/document/container_settings.h"
#include "model/document/objects/container_base.h"
#include "model/document/storage/ug_with_patches.h"
#include "platform/framework/archive.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace kv::platform {
class MemFile;
}

namespace kv {

class CContainer;
class CPatchManager;
class generic_parameter;

// Command ids the container answers (the structure view routes its edit commands here).
enum : int {
    ID_CONTAINER_PREFAB = 32789,
    ID_CONTAINER_DELETE = 32794,
    ID_CONTAINER_CONTAINERISE = 32795,
    ID_CONTAINER_SET_WATCH = 32817,
    ID_CONTAINER_STRUCTURE = 34915,
    ID_CONTAINER_PANEL_EDIT = 34917,
    ID_CONTAINER_VIEW_PASTE = 34919,
    ID_CONTAINER_LOCKED = 34924,
    ID_CONTAINER_AUTOMATION = 34926,
    ID_CONTAINER_TO_FRONT = 35298,
    ID_CONTAINER_TO_BACK = 35299,
    ID_CONTAINER_INSERT_FIRST = 35300,
    ID_CONTAINER_COPY = 57634,
    ID_CONTAINER_CUT = 57635,
    ID_CONTAINER_PASTE = 57637,
    ID_CONTAINER_SELECT_ALL = 57642,
};

// View hint: a container's program domain moved (its patch manager came or went).
enum : int { HINT_PATCH_MANAGER_CHANGED = 39 };

// Window flags: the view kinds of the windows open on a container, OR-ed together.
enum : uint32_t { WINDOW_FLAG_PANEL = 0x80, WINDOW_FLAG_STRUCTURE = 0x100, WINDOW_FLAG_AUTOMATION = 0x800 };

// Panel-control ids are 16-bit: a program domain holds at most this many controls with ids of
// their own.
inline constexpr int32_t parameter_id_space = 0x10000;
// A container's "Polyphony" range.
inline constexpr int min_polyphony = 1;
inline constexpr int max_polyphony = 128;
inline constexpr const char* MSG_PARAMETER_IDS_FULL =
    "A patch holds at most 65536 panel controls that follow one set of programs (ids 0 to 65535): "
    "no more can be added there.";

// Raised when an edit or a file would take a patch past one of its fixed limits; the text names
// the limit. An open that meets one opens nothing, an edit is refused whole, and whoever
// catches it shows the text as it stands: it is the reason, not a damaged file.
class document_limit_reached : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// Shown when a patch manager has no free parameter id left.
inline constexpr const char* MSG_PATCH_PARAMETERS_FULL =
    "A patch holds at most 65536 patch parameters (ids 0 to 65535): no more can be added here.";

// Raised when a control would need a new id and every one of the program domain's is taken.
class parameter_id_space_full : public document_limit_reached {
  public:
    parameter_id_space_full() : document_limit_reached(MSG_PARAMETER_IDS_FULL) {}
};

// Raised when a patch parameter is needed and its patch manager has no id left for it.
class patch_parameters_full : public document_limit_reached {
  public:
    patch_parameters_full() : document_limit_reached(MSG_PATCH_PARAMETERS_FULL) {}
};

// What a container asks of its patch manager: the current patch, patch names and the patch
// parameters of the plugs it serves. The implementing class is also a platform::Object (it is
// stored inside the container's record). Patch indexes are 0..127; names are UTF-8.
class patch_manager_base {
  public:
    virtual ~patch_manager_base() = default;

    // The object itself, as document objects hand it out (CDocOb::GetPatchManager).
    virtual CPatchManager* AsPatchManager() = 0;
    // The container served (set when the manager is made, read or attached).
    virtual void SetContainer(CContainer* container) = 0;

    virtual int GetCurrentPatch() = 0;
    // Makes the patch current; nothing when it already is.
    virtual void SetCurrentPatch(int patch) = 0;
    // index -1: the current patch.
    virtual std::string GetPatchName(int index) = 0;
    virtual void SetPatchName(const std::string& name, int index) = 0;
    // Every patch parameter copies its current-patch value to patches first..last (in range).
    virtual void CopyCurrentPatchTo(int first, int last) = 0;

    // The patch parameter of a patch-parameter plug, made when missing; for a new plug (not one
    // read from a file) its options follow the plug's flags (0x2 ignore program change, 0x20000
    // private). A missing one that no free id is left for raises document_limit_reached.
    virtual void GetOrCreateParameterOfPlug(CPlug2& plug, bool new_plug) = 0;
    // The parameters held, and whether that many more, each needing an id of its own, would fit.
    virtual size_t CountParameters() const = 0;
    virtual bool HasRoomForMore(size_t count) const = 0;
    virtual void RemoveParameterOfPlug(CPlug2& plug) = 0;
    // Drops every parameter whose plug carries neither 0x8000 nor 0x10000.
    virtual void RemoveStaleParameters() = 0;
    // Hands every parameter whose module is now served by another manager over to that one.
    virtual void ReassignParameters() = 0;

    // The container parameter block of program files and plug-in chunks; false when the block
    // is refused (nothing is then changed).
    virtual void WriteParameterBlock(CContainer& container, platform::Archive& ar, bool program_only) = 0;
    virtual bool ReadParameterBlock(CContainer& container, platform::Archive& ar, bool program_only) = 0;
};

class CContainer : public CUG_with_patches,
                   public container_base,
                   public child_list,
                   public container_settings {
    KV_DECLARE_RUNTIME_CLASS()

  public:
    // Position in the child list for the module walk; no_position past the last module.
    using position = size_t;
    static constexpr position no_position = static_cast<size_t>(-1);

    // The archive reader's empty container (no record, no skin, no I/O module). With a record:
    // skin "default" (create_container adds the I/O module).
    explicit CContainer(Module_Info* record = nullptr);
    // Observers hear code 16; the children die from the tail to the head (wires first), then the
    // patch manager.
    ~CContainer() override;

    // --- Document object ----------------------------------------------------------------------
    void Serialize(platform::Archive& ar) override;
    void Initialise(bool loaded) override;
    void CollectIoNeeds(int& flags) override;
    void CollectEmbeddedFiles(CKorvantisDocBase* document) override;
    // Its own document (main container), else the parent's.
    CKorvantisDocBase* GetDocument() override;
    void OnMenuCommand(int view_kind, int command_id) override;
    DocRect GetWindowRect(int view_kind) override;
    // 128 the panel window; every other kind the structure window; marks the document modified.
    void SetWindowRect(int view_kind, int left, int top, int right, int bottom) override;
    void AddContextMenuItems(PopupMenu& menu, int x, int y, int view_kind) override;
    void Open() override;
    // The structure or panel visual of the host's view kind inside a scrolling frame; the panes
    // of the other kinds as for any object.
    void CreateScrollFrame(CVisualOb* host) override;
    // 128: a frame showing the container's controls on its parent's panel while "Controls on
    // Parent" is on, else nothing; other kinds as the module.
    CVisualOb* CreateVisual(int view_kind) override;
    // The embedded panel (one frame or panel visual per child): in a panel view with "Controls
    // on Parent" on, in a structure view with "Controls on Module" on; nothing otherwise.
    void AddControlsToVisual(CVisualOb* visual) override;
    // The module's box contents, then the embedded panel while "Controls on Module" is on.
    void BuildVisual(CVisualOb* visual) override;
    // Parent links, patch manager owner and the children's Attach, from the tail to the head.
    void Attach(CDocOb* parent) override;
    // 128: the panel rectangle; else the module's.
    DocRect GetViewRect(int view_kind) override;
    void SetViewRect(int view_kind, const DocRect& rect) override;
    void SetUpPatchManager() override;
    bool CanEdit() override { return locked_ == 0; }
    void UpgradeAfterLoad(int file_version) override;
    void SelectAllExcept(bool selected, CDocOb* except) override;
    DocPoint GetViewOrigin(int view_kind) override;
    // Its own patch manager, else the nearest ancestor's.
    CPatchManager* GetPatchManager() override;
    void OnSkinChanged() override;
    void RemoveChild(CDocOb* child) override;
    void MoveChildToFront(CDocOb* child) override { MoveToFront(child); }
    void AddEditMenuItems(PopupMenu& menu, int view_kind) override;
    std::unique_ptr<GenericIterator<generic_parameter>> GetParameterIterator() override;

    // --- Module -------------------------------------------------------------------------------
    void OnProgramChange(int program) override;
    void ClearDspObject() override;
    // The module's twin and, when one was made, the whole graph below it (BuildDspGraph (twin,
    // twin)). Called on the main container only; sub-containers are reached by the build.
    std::unique_ptr<engine_module> CreateDspObject() override;
    // Adds the modules of this container to the engine container `target`, with `domain` as
    // their program domain, then the engine connections of the wires. Throws KvException.
    void BuildDspGraph(ug_container* target, ug_container* domain);
    // Finishes the main container's graph: I/O plugs out of the signal path, processing order
    // (a feedback path throws KvException code 1), voices.
    void RestartDspVoices();
    void DebugDescribe() override;
    bool GetFeature(int index, feature_info& info) override;
    void OnFeatureChanged(generic_feature* feature) override;

    // --- Programs -----------------------------------------------------------------------------
    void OnProgramsChanged() override;
    // Clamped to 0..127; nothing when last < first.
    void CopyCurrentPatchTo(int first, int last) override;
    void SetProgramName(const std::string& name) override;
    std::string GetProgramName() override;
    // The document's export identifier as a four-character code, blank-padded.
    int32_t GetUniqueId() override;
    int32_t GetChunk(void** data, bool program_only) override;
    // 0 when read, -1 when the block was refused or there is no patch manager.
    int SetChunk(void* data, int32_t size, bool program_only) override;
    // The block is read as it comes from a program or bank file: memory follows what the patch
    // manager keeps, not the size the file gives its chunk.
    bool ReadsChunkAsStream() override { return true; }
    int SetChunkFromFile(platform::File& chunk, bool program_only) override;

    int GetCurrentPatch() override;
    void SelectPatch(int program) override;
    void SetPatchName(int program, const std::string& name);
    std::string GetPatchName(int program) override;
    bool HasPatchSelectModule() const;
    bool IsUnderPatchSelect();
    bool FollowsParentPrograms() override;
    void UpdatePatchManager();
    // A 16-bit id no other parameter of the program domain has; the control's own when free.
    // Constant time on average: the domain's outermost container keeps the ids in use. Throws
    // parameter_id_space_full when a new id is needed and none is left.
    int MakeUniqueParameterId(generic_parameter& control);
    // Whether a control that needs a new id would find none in this container's program domain.
    bool IsParameterIdSpaceFull();
    // The parameters inside the container, editable ones first, each group by name.
    void GetSortedParameters(std::vector<generic_parameter*>& list);
    // The own patch manager; null when another container is in charge.
    patch_manager_base* GetOwnPatchManager() const noexcept { return patch_manager_.get(); }
    // The manager in charge: the own one, else the nearest ancestor container's.
    patch_manager_base* GetPatchManagerInCharge();

    // --- container_base -----------------------------------------------------------------------
    CDocOb* AddChild(std::unique_ptr<CDocOb> child) override;
    CLine2* AddWire(CPlug2* a, CPlug2* b) override;
    CUG* FindOrCreateIoModule() override;
    void GetOrCreatePatchParameter(CPlug2& plug, bool new_plug) override;
    void RemoveParameterOfPlug(CPlug2& plug) override;

    // --- Child list ---------------------------------------------------------------------------
    // A wire at the tail, anything else at the head; nothing else happens.
    CDocOb* InsertIntoChildList(std::unique_ptr<CDocOb> child);
    size_t GetChildCount() const noexcept override { return children_.size(); }
    // The child at that place from the head; null past the end.
    CDocOb* GetChild(size_t index) const override;
    // Constant time: opening and editing ask it for every child they walk.
    bool IsChild(const CDocOb* object) const;
    // A snapshot of the child list, head first, for walks during which children come and go.
    std::vector<CDocOb*> GetChildren() const;
    position GetFirstModulePosition() const;
    // The module at the position; the position moves on to the next module.
    CUG* GetNextModule(position& pos) const;
    void CollectSelected(std::vector<CDocOb*>& list) const;
    // Deletes the selected children (with their wires); nothing while locked.
    void DeleteSelection();
    void AcceptVisitor(NodeVisitor& visitor);
    void OffsetChildren(int view_kind, int dx, int dy);
    // The watch flag of every child takes its selection flag.
    void ApplyWatchFlags();

    // --- Clipboard, insert, import, containerise (model/document/container_editing.cpp) ----------------
    // Writes the selection (and the patch parameters of its modules) to the program's clipboard;
    // false, with a warning and nothing written, when it holds the I/O module.
    bool CopySelection();
    // Puts the clipboard's objects in, selected, their average top-left at (x, y) of the view
    // kind (-1, -1: near the middle of the window). A clipboard that cannot be read changes
    // nothing.
    void Paste(int x, int y, int view_kind);
    // Reads a document file (relative names in the prefab folder, "kv1" added when missing)
    // through the clipboard into this container. Raises the file's or archive's exception when it
    // cannot be read; nothing is pasted then.
    void ImportFile(int view_kind, const std::string& path, int x, int y);
    // A new module of the catalogue id ("*P=" and a path: a document is imported, another file
    // becomes a hosted plug-in module), at (x, y) of the view kind or at a random point when x is
    // below 0; null when nothing was made.
    CUG* InsertModule(int view_kind, const std::string& id, int x, int y);
    // Moves the selected modules (never the I/O module) into a new container, re-routing the
    // wires that cross its wall through wall plugs; null while locked or without a selection.
    CContainer* Containerize();

    // --- Z-order ------------------------------------------------------------------------------
    using CDocOb::MoveToFront;
    void MoveToFront(CDocOb* object);
    void MoveToBack(CDocOb* object);
    void MoveSelectionToFront();
    void MoveSelectionToBack();

    // --- Windows, rectangles, skin, lock ------------------------------------------------------
    void SetViewOrigin(int view_kind, int x, int y);
    DocPoint GetRandomInsertPoint(int view_kind);
    uint32_t GetWindowFlags() const noexcept { return window_flags_; }
    // A view adds its kind when first shown and removes it when destroyed.
    void AddWindowFlag(uint32_t flag);
    void RemoveWindowFlag(uint32_t flag);
    void ReopenWindows();
    // The skin's name; empty for a container the reader made until its name is read.
    const std::string& GetSkin() const noexcept override { return skin_; }
    // Observers hear code 20 (the panels reload the skin and drop the old one's unused images).
    void SetSkin(const std::string& skin) override;
    bool IsLocked() const noexcept { return locked_ != 0; }
    void ToggleLocked();
    void SetDocument(CKorvantisDocBase* document) noexcept { document_ = document; }

    // --- Features -----------------------------------------------------------------------------
    bool GetControlsOnParent() const { return controls_on_parent_.get_value(); }
    bool GetControlsOnModule() const { return controls_on_module_.get_value(); }
    bool GetIgnoreProgramChange() const { return ignore_program_change_.get_value(); }
    void SetControlsOnParent(bool on) { controls_on_parent_.set_value(on); }
    void SetControlsOnModule(bool on) { controls_on_module_.set_value(on); }
    void SetIgnoreProgramChange(bool on) { ignore_program_change_.set_value(on); }

  private:
    // The ids of a program domain's controls, kept by the domain's outermost container; trusted
    // only while nothing has left a container and no container has joined or left a domain
    // since it was made (a program-wide count of such changes says so). Parameters are keys
    // only, never followed.
    struct parameter_id_index {
        uint64_t epoch = 0;
        std::unordered_map<int32_t, int32_t> uses;                 // id -> controls holding it
        std::unordered_map<const generic_parameter*, int32_t> ids; // control -> id counted
        int32_t in_space = 0;                                      // distinct ids in 0..parameter_id_space-1
        int32_t cursor = 0;                                        // where the search for a free id goes on
    };
    // The domain's outermost container: the one that answers for this one's ids.
    CContainer* ParameterIdDomain();
    // The index, made again by a walk of the domain when it can no longer be trusted.
    parameter_id_index& ParameterIds();
    // A free id; -1 when every id of the space is taken.
    static int32_t FreeParameterId(parameter_id_index& index);
    static void Count(parameter_id_index& index, const generic_parameter* parameter, int32_t id);
    static void Uncount(parameter_id_index& index, const generic_parameter* parameter);
    // Something that may change which controls a domain holds happened: every index is remade
    // on its next use.
    static void ParameterIdsChanged() noexcept;
    std::unique_ptr<patch_manager_base> MakePatchManager();
    bool ShouldBeInCharge() const;
    void ReadChildren(platform::Archive& ar, int revision);
    void ReadPatchManager(platform::Archive& ar);
    void TellParent(int code);
    // Asks the document to update every view with the hint and this container.
    void UpdateViews(int hint);
    // Takes the child out of the list without notifying anybody; null when it is not a child.
    std::unique_ptr<CDocOb> TakeOut(CDocOb* child);
    // RemoveChild for many at once, in one pass over the list; the others keep their order.
    void RemoveChildren(const std::vector<CDocOb*>& doomed);
    // Forgets a child just taken out of the list in the look-ups.
    void Unindexed(CDocOb* child);
    // Puts a child taken out (or just read) back at the head or the tail, indexed.
    void PutAtHead(std::unique_ptr<CDocOb> child);
    void PutAtTail(std::unique_ptr<CDocOb> child);
    // Enters a child just put into the list into the look-ups.
    void Indexed(CDocOb* child);
    void SetSpareHidden();
    // A stored "Polyphony" outside 1..128 is held at the nearer end.
    void HoldPolyphony();

    uint32_t window_flags_ = 0;
    CKorvantisDocBase* document_ = nullptr; // not owned; main container only
    DocRect panel_window_rect_{30, 30, 530, 330};
    DocRect structure_window_rect_{0, 0, 500, 400};
    DocRect panel_rect_{};
    DocPoint panel_origin_{};
    DocPoint structure_origin_{};
    std::string skin_;
    // Head first. A deque: new modules go to the head and new wires to the tail, both in
    // constant time, so reading a patch costs time in proportion to its children.
    std::deque<std::unique_ptr<CDocOb>> children_;
    // The same children, for look-ups; always in step with children_.
    pointer_set<const CDocOb> child_index_;
    // The children that were "Patch Select" modules when they joined: saving asks of every
    // control whether its container has one.
    std::unordered_set<const CDocOb*> patch_selects_;
    std::unique_ptr<parameter_id_index> parameter_ids_;
    uint8_t locked_ = 0;
    variable_addin<bool, MetaData_none> controls_on_parent_;
    variable_addin<bool, MetaData_none> controls_on_module_;
    variable_addin<bool, MetaData_none> ignore_program_change_;
    std::unique_ptr<patch_manager_base> patch_manager_;
    uint8_t initialising_ = 0;
};

// The program's clipboard: copies write it from its start and paste reads it back. Program-wide,
// so a copy in one document pastes into another.
platform::MemFile& program_clipboard();

// The editor factory of the "Container" record: a new container that holds an I/O module.
std::unique_ptr<CUG> create_container(Module_Info* record);

} // namespace kv
