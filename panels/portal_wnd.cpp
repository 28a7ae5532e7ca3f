/*
 * Shows another module's panel inside a sub panel. Open looks the target up through the portal,
 * observes it and has it build a scroll frame under this visual; SetRect then keeps that frame
 * inside the margin. When the target detaches or ends, OnNotify calls DropTarget, the same
 * teardown that Close and the destructor use. Whether the target is observed is recorded apart
 * from the target pointer, so observation can stop while the panel stays up.
 */
#include "panels/portal_wnd.h"

#include "editors/editor_services.h"
#include "editors/portal.h"
#include "model/document/container.h"
#include "panels/scroll_decorator.h"
#include "panels/skin.h"
#include "platform/gui/device_context.h"

#include <algorithm>

namespace kv {

namespace {

// The first scrolling frame in the tree, itself included: the target's panel sits in one, which
// may be wrapped (a container with a patch selector bar).
ScrollDecorator* find_frame(CVisualOb* visual) {
    if (visual == nullptr) return nullptr;
    if (auto* frame = dynamic_cast<ScrollDecorator*>(visual)) return frame;
    auto it = visual->CreateChildIterator();
    for (it->First(); !it->IsDone(); it->Next())
        if (ScrollDecorator* frame = find_frame(it->CurrentItem())) return frame;
    return nullptr;
}

CVisualOb* make_portal_wnd(CPortal& portal) {
    return new CPortalWnd(&portal);
}

} // namespace

void install_portal_visual() {
    program_editor_services().portal_visuals = &make_portal_wnd;
}

CPortalWnd::CPortalWnd(CPortal* portal) : CPaintObject(portal), portal_(portal) {
    SetFlags(VF_RESIZABLE | VF_OWNED | VF_MOVABLE | VF_SELECTABLE_BOX, true);
}

CPortalWnd::~CPortalWnd() {
    // Harmless after an earlier Close: a second DropTarget finds no flag, child or target to act
    // on.
    DropTarget();
    CPaintObject::Close();
}

std::unique_ptr<it_visual_ob> CPortalWnd::CreateChildIterator() {
    return std::make_unique<it_visual_ob_single>(child_);
}

void CPortalWnd::StopObservingTarget() {
    // The flag makes this repeatable, so each AddObserver is matched by a single RemoveObserver.
    if (observing_target_ && target_ != nullptr) target_->RemoveObserver(this);
    observing_target_ = false;
}

void CPortalWnd::DropTarget() {
    StopObservingTarget();
    // The local copy means the delete does not depend on what RemoveChild does to child_.
    if (CVisualOb* child = child_) {
        child->Close();
        RemoveChild(child);
        delete child;
    }
    child_ = nullptr;
    target_ = nullptr;
}

void CPortalWnd::Open() {
    if (IsOpen()) return;
    target_ = portal_ != nullptr ? portal_->FindTarget() : nullptr;
    if (target_ != nullptr) {
        // Followed directly: a target leaving its container or dying tells its own observers.
        target_->AddObserver(this);
        observing_target_ = true;
        // The new frame is looked for in child_ afterwards; a null child_ is tolerated, since
        // find_frame and LayoutChild both return on it.
        target_->CreateScrollFrame(this);
        if (ScrollDecorator* frame = find_frame(child_)) frame->SetScrollMode(portal_->GetScrollMode());
        LayoutChild();
    }
    CPaintObject::Open();
}

void CPortalWnd::Close() {
    DropTarget();
    CPaintObject::Close();
}

void CPortalWnd::SetRect(const VisualRect& rect) {
    CPaintObject::SetRect(rect);
    LayoutChild();
}

void CPortalWnd::LayoutChild() {
    if (child_ == nullptr) return;
    // A 100 by 60 client area gives the child {4, 4, 96, 56}; one only 6 wide gives right = max(4,
    // 2) = 4, so no width at all.
    const VisualRect client = GetClientRect();
    // A sub panel smaller than both margins leaves its target no room rather than a negative one.
    const int right = std::max(margin, client.right - margin);
    const int bottom = std::max(margin, client.bottom - margin);
    child_->SetRect({margin, margin, right, bottom});
}

int CPortalWnd::OnNotify(Notifier* notifier, int code, intptr_t data) {
    // Without the null test, a notification that has no notifier would match an absent target.
    const bool from_target = target_ != nullptr && notifier == static_cast<Notifier*>(target_);
    if (from_target && (code == NOTIFY_DETACH || code == NOTIFY_ENDING)) {
        DropTarget();
        Invalidate(true);
        return 0;
    }
    if (code == NOTIFY_PORTAL_CHANGED && notifier == static_cast<Notifier*>(portal_)) {
        StopObservingTarget();
        return 0;
    }
    return CPaintObject::OnNotify(notifier, code, data);
}

SkinInfo* CPortalWnd::GetSkin() {
    // A null target fails the cast too, so an empty sub panel takes the inherited skin.
    if (auto* container = dynamic_cast<CContainer*>(target_))
        return skin_list().FindSkin(container->GetSkin());
    return CPaintObject::GetSkin();
}

void CPortalWnd::Draw(platform::DeviceContext& dc) {
    CPaintObject::Draw(dc);
    if (!InEditMode()) return;
    const VisualRect inside = GetClientRect().inflate(-mark_inset, -mark_inset);
    if (target_ == nullptr) {
        dc.FillRect(inside, platform::Brush::hatched(platform::HatchStyle::diagcross, hatch_colour));
        return;
    }
    if (GetFocusObject() == this || (IsSelected() && IsFlagSet(VF_SELECTABLE_BOX))) dc.DrawFocusRect(inside);
}

} // namespace kv
