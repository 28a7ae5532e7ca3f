#pragma once
// CDocOb: the base of every object a patch document stores (modules, containers, wires, panel
// boxes and portals). It gives each object its place in the tree (the container that holds it),
// its type (a catalogue record), a selection flag and a watch flag, an observer list through which
// views, widgets and panes follow it, a parameter list, features, and the virtual operations that
// views, containers and the document call without knowing the concrete class.
//
// It also reads and writes the type part of every stored object, and tells every reader which
// file revision is being read (the archive's, else the calling thread's).
//
// Ownership: a container owns its children and deletes them; the document deletes the main
// container. Records are owned by the catalogue (or, for stored types the catalogue does not
// know, by the placeholder table here) and outlive every object.
//
// The thread of the object's document only (the GUI thread in the program); documents on
// different threads share nothing here but the catalogue and its placeholder records.

#include "model/base/feature.h"
#include "model/base/iterator.h"
#include "model/base/notifier.h"
#include "model/base/ui_msg_target.h"
#include "platform/framework/runtime_class.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace kv::platform {
class Archive;
struct Rect;
struct PopupMenuItem;
} // namespace kv::platform

namespace kv {

class CContainer;
class CDocOb;
class CKorvantisDocBase;
class CLine2;
class CPatchManager;
class CUG;
class CVisualOb;
class Module_Info;
class generic_parameter;
struct pending_patch_values;

using DocRect = platform::Rect;
using PopupMenu = std::vector<platform::PopupMenuItem>;

struct DocPoint {
    int32_t x = 0;
    int32_t y = 0;
    bool operator==(const DocPoint&) const = default;
};

// View kinds, passed as plain integers.
enum : int { VIEW_PANEL = 128, VIEW_STRUCTURE = 256, VIEW_PROPERTIES = 512, VIEW_AUTOMATION = 2048 };

// Context-menu command ids of every document object.
enum : int { ID_DOC_OB_PROPERTIES = 34916, ID_DOC_OB_HELP = 34921 };

// Something that walks a tree of document objects; only the third hook is used.
class NodeVisitor {
  public:
    virtual ~NodeVisitor() = default;
    virtual void Visit1(CDocOb* /*object*/) {}
    virtual void Visit2(CDocOb* /*object*/) {}
    virtual void Visit(CDocOb* /*object*/) {}
};

class HasParameters {
  public:
    virtual ~HasParameters() = default;
    // A new iterator over the object's parameters.
    virtual std::unique_ptr<GenericIterator<generic_parameter>> GetParameterIterator() = 0;

    // The first parameter whose get_name equals the name exactly and whose follows_programs
    // answer equals the flag; null when none. (A template so that this header needs no
    // parameter definition; instantiated where generic_parameter is complete.)
    template <class Parameter = generic_parameter>
    Parameter* FindParameter(const std::string& name, bool follows_programs) {
        std::unique_ptr<GenericIterator<generic_parameter>> it = GetParameterIterator();
        for (it->First(); !it->IsDone(); it->Next()) {
            Parameter* p = it->CurrentItem();
            if (p != nullptr && p->get_name() == name && p->follows_programs() == follows_programs) return p;
        }
        return nullptr;
    }
};

class CDocOb : public platform::Object,
               public Notifier2,
               public HasParameters,
               public has_features,
               public ui_msg_target {
    KV_DECLARE_RUNTIME_CLASS()

  public:
    // The revision the current writer produces, and every reader accepts up to.
    static constexpr int current_file_version = 110000;

    // An object of that type; null only for an object the archive reader made, until it has
    // read its type.
    explicit CDocOb(Module_Info* record = nullptr);
    ~CDocOb() override;

    // Type part. Writing: the record's id text. Reading, by FileVersion: up to 7 nothing; 8 to
    // 78 an int32 legacy number (negative: record unchanged); from 79 the id text. Below 59 the
    // parent container that old files stored follows and is dropped. A type the catalogue does not
    // know gets a placeholder record keeping its id (see HasMissingType).
    void Serialize(platform::Archive& ar) override;

    virtual bool IsPanelItem() { return false; }
    virtual void Initialise(bool /*loaded*/) {}
    // Adds the object's input/output needs to the flags (1 file output, 2 MIDI, 4 sound input,
    // 8 sound output).
    virtual void CollectIoNeeds(int& /*flags*/) {}
    virtual void CollectEmbeddedFiles(CKorvantisDocBase* /*document*/) {}
    // The parent's answer; null without a parent (the main container keeps the document).
    virtual CKorvantisDocBase* GetDocument();
    // Opens the help page of the object's type: "mdl_" + the type's display name with every blank
    // and ">" made "_" + ".htm".
    virtual void ShowHelp();
    // Opens the properties window (view kind 512) captioned with the type's display name, and the
    // title in quotes when it differs.
    virtual void ShowProperties();
    // 34916 runs ShowProperties, 34921 ShowHelp; other ids nothing.
    virtual void OnMenuCommand(int view_kind, int command_id);
    virtual DocRect GetWindowRect(int view_kind);
    virtual void SetWindowRect(int /*view_kind*/, int /*left*/, int /*top*/, int /*right*/, int /*bottom*/) {}
    // Builds a scrolling frame in the host holding the pane of the host's view kind (properties
    // for 512, automation for 2048, none otherwise).
    virtual void CreateScrollFrame(CVisualOb* host);
    virtual CVisualOb* CreateVisual(int /*view_kind*/) { return nullptr; }
    virtual void AddControlsToVisual(CVisualOb* /*visual*/) {}
    virtual void BuildVisual(CVisualOb* /*visual*/) {}
    // The parent's edit items, a separator when the menu is not empty, then "Properties...".
    virtual void AddContextMenuItems(PopupMenu& menu, int x, int y, int view_kind);
    // The parent takes the object out of its list, the document is marked modified, and the
    // object is destroyed. Only for objects in a container, allocated with new; the container's
    // RemoveChild gives up its ownership.
    virtual void Delete();
    virtual void Open() {}
    virtual void SetParent(CDocOb* container) { parent_ = container; }
    virtual void Attach(CDocOb* container) { SetParent(container); }
    virtual DocRect GetViewRect(int view_kind);
    virtual void SetViewRect(int /*view_kind*/, const DocRect& /*rect*/) {}
    virtual std::string GetTitle() { return {}; }
    virtual void SetTitle(const std::string& /*title*/) {}
    // Kept on the application's idle list only while this answers true.
    virtual bool OnIdle() { return false; }
    virtual void SetUpPatchManager() {}
    // The parent's answer; false without a parent.
    virtual bool CanEdit();
    virtual void UpgradeAfterLoad(int /*file_version*/) {}
    // Containers give every child other than except that selection.
    virtual void SelectAllExcept(bool /*selected*/, CDocOb* /*except*/) {}
    // One flag for all views. Exclusive: the parent deselects the siblings first. A change
    // notifies code 9 with 0 or 1; an unchanged flag notifies nothing.
    virtual void SetSelected(bool selected, bool exclusive);
    // The record's flag word; 0 without a record.
    virtual int GetModuleFlags();
    virtual DocPoint GetViewOrigin(int /*view_kind*/) { return {}; }
    // True when selected and the parent is the container whose selection is being processed;
    // otherwise the parent's answer; false without a parent.
    virtual bool IsInSelection();
    // The parent's answer; null without a parent.
    virtual CPatchManager* GetPatchManager();
    virtual void OnSkinChanged() {}

    // The container face. Only containers hold children; the base answers as a leaf.
    // Takes the child out of the child list without deleting it (observers hear code 16).
    virtual void RemoveChild(CDocOb* /*child*/) {}
    // Moves the child to the front of the child list (code 51).
    virtual void MoveChildToFront(CDocOb* /*child*/) {}
    // Appends the container's edit items for the view kind.
    virtual void AddEditMenuItems(PopupMenu& /*menu*/, int /*view_kind*/) {}

    // HasParameters: no parameters.
    std::unique_ptr<GenericIterator<generic_parameter>> GetParameterIterator() override;

    // The revision of the document ar reads: the one its loader set on it; for an archive that
    // carries none (undo snapshots, the clipboard, parts read alone), the calling thread's
    // revision (GetFileVersion).
    static int FileVersion(const platform::Archive& ar) noexcept;
    // The calling thread's revision for archives that carry none: current_file_version unless a
    // file_version_scope says otherwise.
    static int GetFileVersion() noexcept;
    static void SetFileVersion(int version) noexcept;

    // Marks the document modified when the object has one.
    void SetModified();
    // A new document module of that type (the catalogue's find-and-create); the caller passes
    // only registered ids.
    static std::unique_ptr<CUG> CreateModuleByName(const std::string& type_id);
    // Ask the application to list or unlist the object for idle calls, when it has a document.
    void AddToIdleList();
    void RemoveFromIdleList();
    // Moves the view rectangle of the kind so that its top-left corner is (x, y), keeping its size.
    void MoveTo(int x, int y, int view_kind);
    // Asks the parent to move the object to the front of its child list.
    void MoveToFront();
    // True when the container is the parent or an ancestor.
    bool IsInside(const CDocOb* container) const;

    Module_Info* GetRecord() const noexcept { return record_; }
    void SetRecord(Module_Info* record) noexcept { record_ = record; }
    CDocOb* GetParent() const noexcept { return parent_; }
    // The parent as its container class, for code that sees the container's definition.
    template <class Container = CContainer>
    Container* GetParentContainer() const {
        return static_cast<Container*>(parent_);
    }
    bool IsSelected() const noexcept { return selected_ != 0; }
    bool IsWatched() const noexcept { return watched_ != 0; }
    void SetWatched(bool watched) noexcept { watched_ = watched ? 1 : 0; }

    // True when the stored type was not in the catalogue: the record is a placeholder that keeps
    // the stored id (written back on save) and has no factories, so the object gets no engine twin.
    bool HasMissingType() const;
    static bool IsPlaceholderRecord(const Module_Info* record);
    // The stored ids the catalogue did not know, met on the calling thread since its last call,
    // each once, in order of first meeting; the document loader reports them in one message
    // after a load.
    static std::vector<std::string> TakeMissingTypeIds();
    // Puts an id on that list (once) without making a placeholder: a type the load needs but did
    // not read, such as the successor of an obsolete module.
    static void NoteMissingTypeId(const std::string& id);

    // The container whose selection is being copied or edited on the calling thread (set for the
    // duration of that operation), or null.
    static CDocOb* GetSelectionContainer() noexcept;
    static void SetSelectionContainer(CDocOb* container) noexcept;

  private:
    void ReadType(platform::Archive& ar);
    // The catalogue's record for the id, else the placeholder for it.
    static Module_Info* ResolveTypeId(const std::string& id);

    // The patch values an object read from an older file carries until its container's patch
    // manager takes them (CPatchManager::pending_patch_values_*): kept by the object, so that they
    // go with it and no other load ever meets them.
    friend class CPatchManager;
    struct pending_values_deleter {
        void operator()(pending_patch_values* values) const noexcept; // model/patches/patch_manager.cpp
    };
    mutable std::unique_ptr<pending_patch_values, pending_values_deleter> pending_values_;

    uint8_t watched_ = 0;
    uint8_t selected_ = 0;
    Module_Info* record_ = nullptr; // not owned
    CDocOb* parent_ = nullptr;      // the container holding the object; not owned
};

// The widget a panel item shows, made by the panels. The handle owns the widget until it is
// added to a visual; a widget never added dies with the handle.
class panel_item_widget {
  public:
    // The widget number of the plain bitmap image, which has no panel widget number of its own.
    static constexpr int panel_widget_bitmap = 0;

    virtual ~panel_item_widget() = default;
    // The features the widget publishes; null for a widget without any.
    virtual has_features* GetFeatures() = 0;
    // Adds the widget to the visual as an owned child at the back; the handle lets go of it.
    virtual void AddTo(CVisualOb& visual) = 0;
};

// The pictures of document objects in views: module boxes and the scrolling frame that shows a
// container's contents. The panels and the shell put the implementation in the services record
// (common/app_services.h) at start-up; until then nothing is made, so a headless program never draws. Visuals
// returned belong to the caller until they are added to a parent. GUI thread only.
class visual_factory {
  public:
    virtual ~visual_factory() = default;
    // The box that shows the module in a view of that kind (128 panel, 256 structure); null when
    // the module is not shown there.
    virtual CVisualOb* CreateModuleVisual(CUG& /*module*/, int /*view_kind*/) { return nullptr; }
    // Fills a box made by CreateModuleVisual with what the module shows in it (its caption).
    virtual void BuildModuleVisual(CUG& /*module*/, CVisualOb& /*box*/) {}
    // The picture of a wire in a view of that kind; null where wires are not shown.
    virtual CVisualOb* CreateWireVisual(CLine2& /*wire*/, int /*view_kind*/) { return nullptr; }
    // Puts a scrolling frame holding the container's structure or panel visual (the host's view
    // kind) into the host. False when the host's kind is neither, so that the caller builds its
    // panes instead.
    virtual bool BuildContainerFrame(CContainer& /*container*/, CVisualOb& /*host*/) { return false; }

    // --- Panel items ---------------------------------------------------------------------------
    // The frame that shows a panel item (or a container's controls) on a panel and follows its
    // panel rectangle; null when frames are not made.
    virtual CVisualOb* CreatePanelFrame(CUG& /*item*/) { return nullptr; }
    // Adds the container's embedded panel (one frame or panel visual per child) to the visual,
    // when the container's option for the visual's view kind is on: "Controls on Parent" for a
    // panel, "Controls on Module" for a structure view.
    virtual void AddEmbeddedPanel(CContainer& /*container*/, CVisualOb& /*visual*/) {}
    // A new widget for a panel item: the panel widget numbers 1 to 5, or panel_widget_bitmap for
    // the plain bitmap image; null for any other number.
    virtual std::unique_ptr<panel_item_widget> CreatePanelWidget(int /*widget_type*/) { return nullptr; }
    // The view kind of the tree the visual belongs to (0 outside any view).
    virtual int GetViewKind(CVisualOb& /*visual*/) { return 0; }
};

// The record's factory, or one that makes nothing.
visual_factory& get_visual_factory();

// Sets the revision being read for a scope and restores the previous one, also when reading
// throws.
class file_version_scope {
  public:
    explicit file_version_scope(int version) noexcept : previous_(CDocOb::GetFileVersion()) {
        CDocOb::SetFileVersion(version);
    }
    ~file_version_scope() { CDocOb::SetFileVersion(previous_); }
    file_version_scope(const file_version_scope&) = delete;
    file_version_scope& operator=(const file_version_scope&) = delete;

  private:
    int previous_;
};

// Registers the runtime classes of this file with the archive reader.
void register_doc_ob_classes();

} // namespace kv
