#pragma once
// CPortalWnd: the panel visual of a sub panel (CPortal). When it opens it looks the portal's
// target up by name and has the target build its own panel into it (the target's panel view in a
// scrolling frame), which it lays out inside a 4-pixel margin and draws in the target's skin. The
// frame's scroll bars follow the portal's "Scroll Bars" choice.
//
// A target that leaves its container or dies takes its panel out of the sub panel at once. A new
// choice of target or scroll bars reaches the view as a rebuild of this visual (closed and opened
// again), which is also when a renamed target is found again.
//
// In edit mode an empty sub panel shows a grey cross-hatch, and one with a target a dotted frame
// inside its margin while it has the focus or is selected; in run mode an empty one shows nothing.
//
// Ownership: the target's frame is this visual's child and is deleted when it closes. The portal
// (the bound document object) and the target are observed while open, never owned.
//
// GUI thread only.

#include "panels/paint_object.h"

namespace kv {

class CPortal;

class CPortalWnd : public CPaintObject {
  public:
    // Pixels between the sub panel's edge and the target's panel.
    static constexpr int margin = 4;
    // The edit-mode marks lie this far inside the edge.
    static constexpr int mark_inset = 3;
    // The cross-hatch of a sub panel without a target.
    static constexpr uint32_t hatch_colour = 0x646464;

    explicit CPortalWnd(CPortal* portal);
    ~CPortalWnd() override;

    // 16 or 8 from the target drops its panel; 48 from the portal stops following the target
    // (the view rebuilds this visual next); the rest as for any painted object.
    int OnNotify(Notifier* notifier, int code, intptr_t data) override;
    // A container target's skin; otherwise the parent's.
    SkinInfo* GetSkin() override;
    std::unique_ptr<it_visual_ob> CreateChildIterator() override;
    // Finds the target and lets it build its panel here, then opens.
    void Open() override;
    // Drops the target's panel and forgets the target.
    void Close() override;
    // The portal keeps the rectangle; the target's panel follows it.
    void SetRect(const VisualRect& rect) override;
    void Draw(platform::DeviceContext& dc) override;

    CPortal* GetPortal() const noexcept { return portal_; }
    // The target's frame; null while closed or without a target.
    CVisualOb* GetChild() const noexcept { return child_; }
    CUG* GetTarget() const noexcept { return target_; }

  private:
    void LayoutChild();
    // Stops following the target, deletes its panel and forgets it.
    void DropTarget();
    void StopObservingTarget();

    CVisualOb* child_ = nullptr; // owned
    CPortal* portal_;            // not owned
    CUG* target_ = nullptr;      // not owned
    bool observing_target_ = false;
};

// Makes the portals' panel visuals CPortalWnds.
void install_portal_visual();

} // namespace kv
