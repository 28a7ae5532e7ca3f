/*
 * Turns changes of a windowless visual into repaint requests to its parent, given in the parent's
 * coordinates. The laid-out rectangle is the shared state: Open and SetRect record it, and
 * closing, focus, selection and stacking changes repaint it.
 */
#include "panels/paint_object.h"

#include "panels/wnd_ob.h"
#include "platform/gui/device_context.h"

namespace kv {

int CPaintObject::OnNotify(Notifier* notifier, int code, intptr_t data) {
    if (code == NOTIFY_SELECTED || code == NOTIFY_WIRE_HIGHLIGHT) {
        if (IsFlagSet(VF_SELECTABLE_BOX)) InvalidateOwnRect();
        return 0;
    }
    return CVisualOb::OnNotify(notifier, code, data);
}

void CPaintObject::Paint(platform::DeviceContext& dc) {
    Draw(dc);
    PaintChildren(dc);
}

void CPaintObject::BringToFront() {
    CVisualOb::BringToFront();
    InvalidateOwnRect();
}

void CPaintObject::SendToBack() {
    CVisualOb::SendToBack();
    InvalidateOwnRect();
}

void CPaintObject::SetFocus() {
    if (GetFocusObject() == this) return;
    // The window takes the focus before the visual does.
    if (CWndOb* window = FindParentWndOb()) window->SetWndFocus();
    CVisualOb::SetFocus();
    if (InEditMode()) InvalidateOwnRect();
}

void CPaintObject::OnKillFocus() {
    CVisualOb::OnKillFocus();
    if (InEditMode()) InvalidateOwnRect();
}

void CPaintObject::SetSelected(bool selected) {
    if (selected == IsSelected()) return;
    CVisualOb::SetSelected(selected);
    InvalidateOwnRect();
}

void CPaintObject::Close() {
    if (!IsOpen()) return;
    // The request uses the rectangle last laid out and is made before the base closes the object.
    if (CVisualOb* parent = GetParent()) parent->InvalidateRect(laid_out_);
    CVisualOb::Close();
}

void CPaintObject::Open() {
    laid_out_ = GetRect();
    CVisualOb::Open();
    if (CVisualOb* parent = GetParent()) parent->InvalidateRect(laid_out_);
}

// Moving from {0, 0, 10, 10} to {5, 0, 15, 10} repaints {0, 0, 15, 10} and reports a move of {5,
// 0}. A change of size alone skips OnMoved.
void CPaintObject::SetRect(const VisualRect& rect) {
    if (rect == laid_out_) return;
    const VisualRect both = laid_out_.unite(rect);
    const VisualPoint moved{rect.left - laid_out_.left, rect.top - laid_out_.top};
    laid_out_ = rect;
    CVisualOb::SetRect(rect);
    if (moved.x != 0 || moved.y != 0) OnMoved(moved);
    if (IsOpen())
        if (CVisualOb* parent = GetParent()) parent->InvalidateRect(both);
}

VisualRect CPaintObject::GetClientRect() {
    const VisualRect r = GetRect();
    return {0, 0, r.width(), r.height()};
}

void CPaintObject::InvalidateRect(const VisualRect& rect) {
    CVisualOb* parent = GetParent();
    if (!IsOpen() || parent == nullptr) return;
    const VisualRect r = GetRect();
    // Shifts local coordinates into the parent's: at position (10, 20), {2, 3, 4, 5} becomes {12,
    // 23, 14, 25}.
    parent->InvalidateRect(rect.offset(r.left, r.top));
}

void CPaintObject::Draw(platform::DeviceContext& dc) {
    if (!InEditMode() || (GetFocusObject() != this && !IsSelected())) return;
    const VisualRect c = GetClientRect();
    dc.DrawFocusRect(c);
    if (IsFlagSet(VF_RESIZABLE)) dc.DrawSizeGrip({c.right - 10, c.bottom - 11, c.right, c.bottom - 1});
}

void CPaintObject::InvalidateOwnRect() {
    if (CVisualOb* parent = GetParent()) parent->InvalidateRect(laid_out_);
}

} // namespace kv
