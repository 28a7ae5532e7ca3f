/*
 * Connects a tree of visual objects to a real platform window. Window events arrive at a nested
 * handler, which forwards them to the route methods; these choose a receiver by capture, pointer
 * or focus, and the mouse routes also convert the point to its coordinates. PaintTiled draws the
 * children piece by piece into one tile shared by the window objects and copies each piece to the
 * window. Positions move between content coordinates, which include the scroll offset, client
 * coordinates and screen coordinates. Construction makes no window, so CreateWnd must run before
 * anything is painted or routed.
 */
#include "panels/wnd_ob.h"

#include "model/document/document.h"
#include "model/undo/command_mgr.h"
#include "platform/framework/user_services.h"
#include "platform/gui/device_context.h"

#include <algorithm>

namespace kv {

namespace {

std::unique_ptr<platform::Surface> shared_tile;
// Counts CWndOb objects, not windows, so the tile exists before the first window can paint.
int tile_users = 0;
const CWndOb::tile_pass* current_pass = nullptr;

} // namespace

// Window events reach the routes under names of their own, apart from the visual-object
// operations of the same names.
class CWndOb::router final : public platform::WindowHandler {
  public:
    explicit router(CWndOb& owner) : owner_(owner) {}
    void OnPaint(platform::DeviceContext& dc) override { owner_.PaintTiled(dc); }
    void OnLButtonDown(unsigned flags, int x, int y) override { owner_.OnLButtonDownRoute(flags, x, y); }
    void OnLButtonUp(unsigned flags, int x, int y) override { owner_.OnLButtonUpRoute(flags, x, y); }
    void OnMouseMove(unsigned flags, int x, int y) override { owner_.OnMouseMoveRoute(flags, x, y); }
    void OnRButtonUp(unsigned /*flags*/, int x, int y) override {
        const VisualPoint origin = owner_.WindowOrigin();
        owner_.OnContextMenuRoute(origin.x + x, origin.y + y, x, y);
    }
    void OnKeyDown(unsigned key, unsigned repeat, unsigned flags) override {
        owner_.OnKeyDownRoute(key, repeat, flags);
    }
    void OnKeyUp(unsigned key, unsigned repeat, unsigned flags) override {
        owner_.OnKeyUpRoute(key, repeat, flags);
    }
    void OnChar(unsigned character, unsigned repeat, unsigned flags) override {
        owner_.OnCharRoute(character, repeat, flags);
    }
    void OnCaptureLost() override { owner_.OnCaptureLost(); }
    void OnMouseWheel(unsigned flags, int delta, int x, int y) override {
        owner_.OnMouseWheelRoute(flags, delta, x, y);
    }
    void OnTimer(unsigned id) override { owner_.OnTimerRoute(id); }

  private:
    CWndOb& owner_;
};

CWndOb::CWndOb() : router_(std::make_unique<router>(*this)) {
    if (tile_users++ == 0) shared_tile = std::make_unique<platform::Surface>(tile_size, tile_size);
}

CWndOb::~CWndOb() {
    // Goes before the tile is released: the window refers to the router and, through its tool-tip
    // source, to this object, and PaintTiled dereferences shared_tile.
    window_.reset();
    if (--tile_users == 0) shared_tile.reset();
}

platform::Surface* CWndOb::GetSharedTile() noexcept {
    return shared_tile.get();
}

platform::Window& CWndOb::CreateWnd(platform::Window* parent_window) {
    if (!window_) {
        window_ = std::make_unique<platform::Window>(*router_, parent_window);
        window_->SetToolTipSource([this](platform::Point p) { return OnToolHitTest(p); });
        // A rectangle set before the window existed was only stored, as SetRect moves nothing
        // without a window. Setting it again places the new one.
        if (const VisualRect r = GetRect(); !r.empty()) SetRect(r);
    }
    return *window_;
}

VisualPoint CWndOb::WindowOrigin() const {
    VisualPoint origin{};
    // Each window's rectangle is relative to its parent, so the sum up the chain is a screen
    // position: a child at (10, 20) in a top-level window at (100, 50) gives (110, 70).
    for (const platform::Window* w = window_.get(); w != nullptr; w = w->GetParent()) {
        const VisualRect r = w->GetWindowRect();
        origin.x += r.left;
        origin.y += r.top;
    }
    return origin;
}

VisualPoint CWndOb::LocalToWindow(int x, int y) {
    const VisualPoint scroll = GetScrollOffset();
    const VisualPoint origin = WindowOrigin();
    // Content to screen: with the origin at x = 110 and a scroll of 200, content x = 300 lands at
    // 210.
    return {x + origin.x - scroll.x, y + origin.y - scroll.y};
}

void CWndOb::SetCapture() {
    if (window_) window_->SetCapture();
    // The base records the object after asking the parent; a window holds the capture itself.
    SetCaptureObject(this);
}

void CWndOb::OnKillFocus() {
    ClearFocusObject();
}

void CWndOb::Invalidate(bool /*erase*/) {
    if (window_) window_->Invalidate();
}

void CWndOb::RaiseWindow() {
    if (window_) window_->RaiseWindow();
}

void CWndOb::LowerWindow() {
    if (window_) window_->LowerWindow();
}

void CWndOb::SetFocus() {
    CVisualOb::SetFocus();
    if (window_) window_->SetFocus();
}

// Unlike SetFocus, this does not run CVisualOb::SetFocus; it touches only the window.
void CWndOb::SetWndFocus() {
    if (window_ && !window_->HasFocus()) window_->SetFocus();
}

platform::Window& CWndOb::CreateShownChildWnd() {
    platform::Window* parent_window = nullptr;
    if (CWndOb* host = FindParentWndOb())
        parent_window = host->GetWnd() != nullptr ? host->GetWnd() : host->GetHostWnd();
    // A null parent_window, when no ancestor supplies one, makes this a top-level window. An
    // existing window is kept and merely shown.
    platform::Window& window = CreateWnd(parent_window);
    window.ShowWindow(true);
    return window;
}

void CWndOb::OnMoved(VisualPoint offset) {
    if (window_) window_->MoveWindow(window_->GetWindowRect().offset(offset.x, offset.y));
}

void CWndOb::Close() {
    CVisualOb::Close();
    // The router stays, so CreateWnd can make a new window after a Close.
    window_.reset();
}

void CWndOb::SetRect(const VisualRect& rect) {
    CVisualOb::SetRect(rect);
    if (!window_) return;
    // The rectangle is in the parent object's coordinates, but the window needs the client
    // coordinates of its host. Going through the screen accounts for scrolling: left 300 with the
    // parent at origin 110 and scroll 200 is screen 210, and less the host's origin of 110 it is
    // client 100. Without a parent or host the rectangle is used as it stands.
    VisualRect client = rect;
    CVisualOb* parent = GetParent();
    CWndOb* host = FindParentWndOb();
    if (parent != nullptr && host != nullptr) {
        const VisualPoint top_left = parent->LocalToWindow(rect.left, rect.top);
        const VisualPoint origin = host->WindowOrigin();
        client = {top_left.x - origin.x, top_left.y - origin.y, 0, 0};
        client.right = client.left + rect.width();
        client.bottom = client.top + rect.height();
    }
    // Our windows have no frame: the outer rectangle is the client area.
    window_->MoveWindow(client);
    if (IsFlagSet(VF_REPAINT_WINDOW)) window_->Invalidate();
}

VisualRect CWndOb::GetClientRect() {
    if (window_) return window_->GetClientRect();
    const VisualRect r = GetRect();
    return {0, 0, r.width(), r.height()};
}

void CWndOb::InvalidateRect(const VisualRect& rect) {
    if (!IsOpen() || !window_) return;
    const VisualPoint scroll = GetScrollOffset();
    // Content to client coordinates: with a vertical scroll of 200, content row 230 is window row
    // 30.
    window_->InvalidateRect(rect.offset(-scroll.x, -scroll.y));
}

platform::Window* CWndOb::GetHostWnd() {
    // The parent's answer wins over our own window, which is returned only when nothing above
    // supplies one.
    if (CVisualOb* parent = GetParent())
        if (platform::Window* host = parent->GetHostWnd()) return host;
    return window_.get();
}

// --- Painting ----------------------------------------------------------------------------------

const CWndOb::tile_pass* CWndOb::CurrentTilePass() noexcept {
    return current_pass;
}

void CWndOb::PaintTiled(platform::DeviceContext& dc) {
    const VisualRect clip = dc.GetClipBox();
    platform::Surface& tile = *shared_tile;
    platform::DeviceContext memory(tile);
    // Rounds down to a multiple of 4, also for negative values: 13 becomes 12 and -5 becomes -8.
    // As tile_size is a multiple of 4 too, every tile starts on one.
    const int x0 = clip.left & ~3, y0 = clip.top & ~3;
    tile_pass pass;
    static uint64_t pass_serial = 0;
    // Counting starts at 1, so the 0 of a default tile_pass does not match a paint.
    pass.serial = ++pass_serial;
    pass.tile_dc = &memory;
    pass.area = clip;
    pass.left = x0;
    pass.top = y0;
    // Rounds up so that a partial last tile counts. A clip from 13 to 300 starts at 12 and needs
    // (288 + 127) / 128 = 3 columns, at 12, 140 and 268, the last 32 wide.
    pass.columns = clip.right > x0 ? (clip.right - x0 + tile_size - 1) / tile_size : 0;
    pass.rows = clip.bottom > y0 ? (clip.bottom - y0 + tile_size - 1) / tile_size : 0;
    // Restored on the way out, also when a paint inside this one ends.
    struct scope {
        const tile_pass* outer = current_pass;
        ~scope() { current_pass = outer; }
    } const restore;
    // Must follow the construction of restore, which saves the outer pass; the other way round it
    // would put back a pointer to this call's dead local.
    current_pass = &pass;
    for (int y = y0; y < clip.bottom; y += tile_size) {
        for (int x = x0; x < clip.right; x += tile_size) {
            pass.column = (x - x0) / tile_size;
            pass.row = (y - y0) / tile_size;
            // Shifts the origin so that children draw in window coordinates while (x, y) falls on
            // the tile's corner.
            const VisualPoint old = memory.SetViewportOrg({-x, -y});
            const int w = std::min(clip.right - x, tile_size);
            const int h = std::min(clip.bottom - y, tile_size);
            memory.ResetClip();
            memory.PushClip({std::max(x, clip.left), std::max(y, clip.top), x + w, y + h});
            if (tile_log_ != nullptr) tile_log_->push_back({x, y, x + w, y + h});
            PaintChildren(memory);
            // The source point is also in window coordinates, so the copy has to come before the
            // old origin is restored.
            dc.BitBlt(x, y, w, h, memory, x, y);
            memory.SetViewportOrg(old);
        }
    }
}

// --- Routing -----------------------------------------------------------------------------------

void CWndOb::CommitPendingDrag() {
    CKorvantisDocBase* document = GetDocument();
    if (document == nullptr) {
        // An unbound root reaches its document through the objects it shows.
        auto it = CreateChildIterator();
        // Stops at the first child that has a document.
        for (it->First(); !it->IsDone() && document == nullptr; it->Next())
            document = it->CurrentItem()->GetDocument();
    }
    if (document == nullptr) return;
    // A null history, or one that is not a CommandMgr, makes the cast null and nothing is
    // committed.
    if (auto* undo = dynamic_cast<CommandMgr*>(document->GetUndoHistory())) undo->CommitDragCheckpoint();
}

VisualPoint CWndOb::ToObject(CVisualOb* object, int x, int y) {
    const VisualPoint scroll = GetScrollOffset();
    // Adding the scroll offset turns the client point into our content coordinates, the starting
    // point for MapPointTo.
    return MapPointTo(object, {x + scroll.x, y + scroll.y});
}

void CWndOb::OnLButtonDownRoute(unsigned flags, int x, int y) {
    SetKeyFlags(flags);
    last_pointer_ = {x, y};
    // Runs before the search for a target, so a press that hits nothing still closes the pending
    // checkpoint.
    CommitPendingDrag();
    CVisualOb* target = FindObjectAt(x, y);
    if (target == nullptr) return;
    const VisualPoint p = ToObject(target, x, y);
    target->OnLButtonDown(flags, p.x, p.y);
}

void CWndOb::OnMouseMoveRoute(unsigned flags, int x, int y) {
    SetKeyFlags(flags);
    last_pointer_ = {x, y};
    // The capture object comes first, so a drag keeps its receiver when the pointer leaves it.
    // Moves, unlike presses and releases, do not commit the pending checkpoint.
    CVisualOb* target = GetCaptureObject();
    if (target == nullptr) target = FindObjectAt(x, y);
    if (target == nullptr) return;
    const VisualPoint p = ToObject(target, x, y);
    target->OnMouseMove(flags, p.x, p.y);
}

void CWndOb::OnLButtonUpRoute(unsigned flags, int x, int y) {
    SetKeyFlags(flags);
    last_pointer_ = {x, y};
    // Committed before the release is delivered, so whatever the target does on release comes
    // after the closed checkpoint.
    CommitPendingDrag();
    CVisualOb* target = GetCaptureObject();
    if (target == nullptr) target = FindObjectAt(x, y);
    if (target == nullptr) return;
    const VisualPoint p = ToObject(target, x, y);
    target->OnLButtonUp(flags, p.x, p.y);
}

void CWndOb::OnCaptureLost() {
    CVisualOb* target = GetCaptureObject();
    if (target == nullptr) return;
    const VisualPoint p = ToObject(target, last_pointer_.x, last_pointer_.y);
    // Set only around the call, so that this release can be told from a real one.
    capture_lost_ = true;
    target->OnLButtonUp(0, p.x, p.y);
    capture_lost_ = false;
}

void CWndOb::OnKeyDownRoute(unsigned key, unsigned repeat, unsigned flags) {
    SetKeyFlags(flags);
    // With no focus object the key goes to this window object itself; the other two key routes do
    // the same.
    CVisualOb* target = GetFocusObject();
    (target ? target : this)->OnKeyDown(key, repeat, flags);
}

void CWndOb::OnKeyUpRoute(unsigned key, unsigned repeat, unsigned flags) {
    SetKeyFlags(flags);
    CVisualOb* target = GetFocusObject();
    (target ? target : this)->OnKeyUp(key, repeat, flags);
}

void CWndOb::OnCharRoute(unsigned character, unsigned repeat, unsigned flags) {
    SetKeyFlags(flags);
    CVisualOb* target = GetFocusObject();
    (target ? target : this)->OnChar(character, repeat, flags);
}

void CWndOb::OnContextMenuRoute(int screen_x, int screen_y, int x, int y) {
    (void)screen_x, (void)screen_y;
    CommitPendingDrag();
    CVisualOb* target = FindObjectAt(x, y);
    // Stored even when null, so an object from an earlier menu does not remain set.
    SetContextMenuObject(target);
    if (target == nullptr) return;
    target->ActivateInParent();
    const VisualPoint p = ToObject(target, x, y);
    SetLastMousePoint(p);
    VisualMenu menu;
    target->BuildContextMenu(menu, p.x, p.y);
    // An empty menu is not shown and counts as choice 0, which is still passed on.
    const int chosen = menu.empty() ? 0 : platform::popup_menu(menu);
    SendContextMenuCommand(chosen, p.x, p.y);
}

platform::ToolTipAnswer CWndOb::OnToolHitTest(VisualPoint p) {
    CVisualOb* target = FindObjectAt(p.x, p.y);
    if (target == nullptr || !target->IsFlagSet(VF_TOOL_TIP)) return {};
    const VisualPoint top_left = target->MapPointTo(this, {0, 0});
    const VisualRect r = target->GetRect();
    const VisualRect area{top_left.x, top_left.y, top_left.x + r.width(), top_left.y + r.height()};
    if (!area.contains(p)) return {};
    // The text is asked for only after the flag and area tests have passed.
    return {reinterpret_cast<intptr_t>(target), target->GetToolTipText()};
}

} // namespace kv
