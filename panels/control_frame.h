#pragma once
// How panel items sit on a front panel.
//
// control_frame2: the frame of one panel item (a document object with a panel rectangle). It
// holds the item's widget as its single owned child, made by the item on first need
// (CDocOb::AddControlsToVisual), and follows the item's panel rectangle: the item's notice 35
// moves the frame, and the frame gives the widget the same rectangle at the origin. The frame is
// transparent to hits, draws nothing and never moves by itself during a drag.
//
// control_frame_grab: in edit mode, an 8-pixel ring in front of the frame, in the same parent,
// with a hatched outline and, for a resizable widget, eight square handles. A press in the ring
// selects the item and starts a move of the selection; a press on a handle drags that edge or
// corner, never below the item's preferred size. The grab's rectangle is the item's panel
// rectangle grown by 8 on every side, and setting it stores the item's rectangle.
//
// control_group / control_group_auto_size: a container's panel shown inside another visual (the
// parent's panel for "Controls on Parent", the container's box in the structure view for
// "Controls on Module"). The auto-sizing group is never in edit mode, sizes itself to the union
// of its children's rectangles and shows that area from its own top-left corner.
//
// panel_item_visuals: the visual factory's panel-item part (frames, embedded panels, widgets),
// which the program's factory derives from.
//
// Ownership: the widget is owned by its frame (flag 0x100). The grab is a child of the frame's
// parent that the frame destroys when it closes (a grab outlived by its frame, destroyed by the
// parent, clears the frame's pointer). GUI thread only.

#include "model/document/objects/doc_ob.h"
#include "panels/my_view_base.h"
#include "panels/paint_object.h"

namespace kv {

class control_frame_grab;

class control_frame2 : public CPaintObject {
  public:
    // Notice a panel item sends when its skin changed; the frame passes it to the widget.
    static constexpr int notify_widget_skin = 50;

    explicit control_frame2(CUG* item);
    ~control_frame2() override;

    // Makes the widget when there is none yet, and the grab when there is none and the tree is in
    // edit mode.
    void AttachGrabHandles();
    void Open() override;
    void Close() override;
    // The widget's preferred size; 20 by 20 without a widget.
    VisualSize GetPreferredSize() override;
    // Takes the preferred size (for a resizable widget at least its current size) at the
    // current top-left, then tells the parent.
    void UpdateAutoSize(CVisualOb* child) override;
    void SetRect(const VisualRect& rect) override;
    int OnNotify(Notifier* notifier, int code, intptr_t data) override;
    void AcceptDrop(CVisualOb* source_parent) override;
    void SnapToGrid(VisualPoint /*delta*/) override {}
    void Draw(platform::DeviceContext& /*dc*/) override {}
    std::unique_ptr<it_visual_ob> CreateChildIterator() override;

    CVisualOb* GetWidget() const noexcept { return widget_; }
    control_frame_grab* GetGrab() const noexcept { return grab_; }
    // The grab is going away.
    void ForgetGrab() noexcept { grab_ = nullptr; }

  private:
    control_frame_grab* grab_ = nullptr; // owned by the parent
    CVisualOb* widget_ = nullptr;        // owned (flag 0x100)
};

class control_frame_grab : public CPaintObject {
  public:
    static constexpr int ring = 8;
    // grabCode of a press that moves the whole item; a handle is column + 16 * row.
    static constexpr int grab_move = -1;

    explicit control_frame_grab(control_frame2* frame);
    // Clears the frame's grab field.
    ~control_frame_grab() override;

    // The frame's item, or null once the frame is gone.
    CUG* GetDocObject() override;
    VisualRect GetRect() override;
    void SetRect(const VisualRect& rect) override;
    VisualSize GetPreferredSize() override;
    bool IsSelected() override;
    void SetSelected(bool selected) override;
    bool IsSelectable() override;
    // Only the 8-pixel ring.
    bool HitTest(VisualPoint p) override;
    int OnNotify(Notifier* notifier, int code, intptr_t data) override;
    void Open() override;
    void Close() override;
    void Draw(platform::DeviceContext& dc) override;
    void DoLButtonDown(unsigned flags, int x, int y) override;
    void DoMouseMove(unsigned flags, int x, int y) override;

    // The handle squares of a client size, row by row (the centre left out); none for an item
    // that cannot be resized.
    static std::vector<VisualRect> HandleSquares(VisualSize client);

    control_frame2* GetFrame() const noexcept { return frame_; }
    // The frame is going away.
    void ForgetFrame();
    int GetGrabCode() const noexcept { return grab_code_; }

  private:
    bool Resizable() const;
    // Own rectangle and painting bookkeeping only: the item's rectangle is left alone.
    void SetOwnRect(const VisualRect& rect);

    control_frame2* frame_ = nullptr; // not owned
    int grab_code_ = grab_move;
    VisualPoint anchor_{};
    bool own_rect_only_ = false;
};

// The behaviour of a container's view (selection rules, grid, notices of the container) with a
// child list of its own.
class control_group : public CMyView_base {
  public:
    explicit control_group(CContainer* container);

    // The child first in the tab order (last while Shift is held), else this group.
    void SetFocus() override;
    // The largest left + preferred width and top + preferred height over the children.
    VisualSize GetPreferredSize() override;
};

class control_group_auto_size : public control_group {
  public:
    explicit control_group_auto_size(CContainer* container);
    ~control_group_auto_size() override;

    bool InEditMode() override { return false; }
    int GetViewType() override { return VIEW_PANEL; }
    void KeepChildInside(CVisualOb* /*child*/) override {}
    VisualPoint GetScrollOffset() override { return origin_; }
    // The union of the children's rectangles; its top-left becomes the origin.
    VisualSize GetPreferredSize() override;
    // The children only, shifted by the origin.
    void Paint(platform::DeviceContext& dc) override;
    void InvalidateRect(const VisualRect& rect) override;
    void AddChild(CVisualOb* child, bool at_front) override;
    void RemoveChild(CVisualOb* child) override;
    // 35 from a child's item refits; the rest as the container's view.
    int OnNotify(Notifier* notifier, int code, intptr_t data) override;
    void Open() override;
    void Close() override;

    // Measures again and, when size or origin changed, resizes, repaints and tells the parent.
    void Fit();
    VisualPoint GetOrigin() const noexcept { return origin_; }

  private:
    VisualPoint origin_{};
    // Set while closing: children leaving then must not resize what shows the group.
    bool closing_ = false;
};

// The panel-item part of the visual factory.
class panel_item_visuals : public visual_factory {
  public:
    // Also lets panel items take their records' visual objects as widgets.
    panel_item_visuals();

    // A panel item in a panel view gets a frame (unless its record shows its own visual object);
    // other modules and kinds nothing.
    CVisualOb* CreateModuleVisual(CUG& module, int view_kind) override;
    CVisualOb* CreatePanelFrame(CUG& item) override;
    void AddEmbeddedPanel(CContainer& container, CVisualOb& visual) override;
    std::unique_ptr<panel_item_widget> CreatePanelWidget(int widget_type) override;
    int GetViewKind(CVisualOb& visual) override;
};

} // namespace kv
