#pragma once
// CMyView: the visual that shows one container's contents inside a view's scrolling frame: in a
// structure view its module boxes and wires, in a panel view its front panel over the skin's
// "background" image (tiled when the image's description says so, else drawn once at the
// top-left with the window colour beside and below it).
//
// Mouse editing in edit mode: a press on the empty background clears the selection (unless
// Shift or Ctrl is held) and drags a rubber band; at the release a band wider and higher than 4
// pixels selects exactly the objects that lie wholly inside it and deselects the others. A press
// on a plug view drags a wire: the plug views the wire may join light up under the mouse, and a
// release on one connects the two plugs as one undo step "Make Connection" (a refused pair
// shows why and changes nothing). The rubber band and line are painted over the contents, in the
// visual's own coordinates, so that the frame's automatic scrolling moves them with the contents.
//
// Context menu: the container's edit items (with the insertable modules of this view kind), in
// edit mode in a panel view the "&Skin" choices (never "global"), then "Structure..." outside a
// structure view and "Panel Edit..." outside a panel view. Its edit commands go to the container;
// those that change the patch are undo steps named as the Edit menu names them.
//
// On Update (the export asks with notification 42, which only a panel view answers) the
// container's panel children are moved by minus the frame's scroll offset, so that the visible
// top-left corner becomes their origin, and the frame's client size without its scroll bars is
// recorded in the document as the panel size (kept in memory only).
//
// GUI thread only.

#include "panels/my_view_base.h"
#include "panels/plug_wnd.h"
#include "panels/skin_bitmap.h"

#include <string>

namespace kv {

class CContainer;
class CPlug2;

// "Prefab...": the file dialog asks for a saved patch (kind "kv1", starting in the prefab folder);
// the chosen one is imported into the container at the point of the view kind (-1, -1: the
// container's default position) as one undo step "Insert Prefab". False when the user cancelled,
// the container is locked or the file was refused; a file that cannot be read is named to the user
// and leaves the patch and its undo history as they were.
bool InsertPrefab(CContainer& container, int view_kind, int x, int y);

// Inserts the module id into the container (x, y -1: its default position) as one undo step
// "Insert Module", whichever menu asked for it. False when the container is locked or nothing was
// inserted.
bool InsertModuleStep(CContainer& container, int view_kind, const std::string& module_id, int x, int y);

// Fills the "&Insert" pop-up that a container puts into a context menu with the modules, prefabs
// and plug-ins that a view of the kind can show (their ids from 35300 on).
void FillInsertMenu(VisualMenu& menu, int view_kind);

class CMyView : public CMyView_base, public wire_drag_host {
  public:
    static constexpr int preferred_extent = 6000;
    // Notification a panel gets to take the panel size (data: the document).
    static constexpr int notify_take_panel_size = 42;

    explicit CMyView(CContainer* container);
    ~CMyView() override;

    int OnNotify(Notifier* notifier, int code, intptr_t data) override;
    bool InEditMode() override;
    void Update() override;
    SkinInfo* GetSkin() override;
    void Open() override;
    VisualSize GetPreferredSize() override { return {preferred_extent, preferred_extent}; }
    void Draw(platform::DeviceContext& dc) override;
    // The contents, then the rubber band or line over them while one is dragged.
    void Paint(platform::DeviceContext& dc) override;
    void DoLButtonDown(unsigned flags, int x, int y) override;
    void DoLButtonUp(unsigned flags, int x, int y) override;
    void DoMouseMove(unsigned flags, int x, int y) override;
    // The container's edit items (with the insertable modules of this view kind), in edit mode in
    // a panel view the "&Skin" choices (never "global"), then "Structure..." outside a structure
    // view and "Panel Edit..." outside a panel view.
    void BuildContextMenu(VisualMenu& menu, int x, int y) override;
    // Insert items (35300 to 38299): the module of the matching main-menu item goes in at the
    // point, as one undo step "Insert Module"; "Prefab..." (32784) imports a chosen prefab at the
    // point; 34915 and 34917 open the container's structure or panel; 35128 to 35177 choose a
    // skin; "&Paste" pastes at the point; cut, copy, delete, containerise and to front or back go
    // to the container. Other ids as for any visual.
    void OnMenuCommand(int id, int x, int y) override;
    // Captures the mouse and starts a wire at the plug view's anchor.
    void BeginWireDrag(CPlugWnd& plug_view) override;

    bool IsWiring() const noexcept { return wiring_; }
    CPlug2* GetWireStart() const noexcept { return wire_from_; }
    // The drag's anchor and current end, in this visual's coordinates.
    VisualPoint GetDragAnchor() const noexcept { return anchor_; }
    VisualPoint GetDragEnd() const noexcept { return end_; }

    const skin_image_ref& GetBackground() const noexcept { return background_; }

  private:
    void LoadBackground();
    void DrawBackground(platform::DeviceContext& dc);
    // The area the rubber band or line covers, with room for its pen.
    VisualRect DragArea() const;
    void SetWireStart(CPlug2* plug);
    void EndWire(int x, int y);
    void EndBand(int x, int y);
    void TakeCheckpoint(const std::string& description);

    VisualPoint anchor_{};
    VisualPoint end_{};
    bool wiring_ = false;
    CPlug2* wire_from_ = nullptr; // not owned; observed while a wire is dragged
    skin_image_ref background_;
};

} // namespace kv
