/*
 * Gives visual objects the default behaviour of a tree node: questions about skin, host window,
 * view type and edit mode climb to the parent, while opening, painting and hit testing walk down
 * through child iterators. A visual that shows a document module keeps its rectangle and selection
 * in that module and observes it while open. Focus, capture, menu target and drag data sit in one
 * program-wide record. A press starts a drag or a resize under capture, moves go through the
 * parent to the selected siblings, and the release offers the drop to the parent. The front child
 * comes first in a list.
 */
#include "panels/visual_ob.h"

#include "common/helpers.h"
#include "model/document/document.h"
#include "model/document/objects/ug.h"
#include "model/parameters/generic_parameter.h"
#include "model/undo/command_mgr.h"
#include "panels/wnd_ob.h"
#include "platform/framework/user_services.h"
#include "platform/gui/device_context.h"
#include "platform/gui/window.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace kv {

namespace {

// Shared by all windows of the program. The object pointers are not owned; a pointer added here
// also has to be cleared in ~CVisualOb, or it would outlive its object.
struct program_state {
    CVisualOb* focus = nullptr;
    CVisualOb* key_target = nullptr;
    CVisualOb* capture = nullptr;
    CVisualOb* context_menu = nullptr;
    platform::DoubleClickRule clicks;
    bool resizing = false;
    VisualPoint last_mouse{};
    bool moved = false;
    unsigned key_flags = 0;
};

program_state& state() {
    // Built at the first call, so it can be used whatever the order in which static objects are
    // constructed.
    static program_state s;
    return s;
}

// Floor division towards minus infinity, also for negative values.
int floor_to_multiple(int value, int grid) {
    // Covers a grid of 0 as well, which would otherwise divide by zero.
    if (grid <= 1) return value;
    // For -7 and a grid of 5, q is -1 with remainder -2, so q becomes -2 and the result -10. Plain
    // division would give -5 and make the cell around 0 twice as wide as the others.
    int q = value / grid;
    if (value % grid != 0 && value < 0) --q;
    return q * grid;
}

CommandMgr* undo_manager(CKorvantisDocBase* document) {
    // Null without a document, and also when its history is of another type; callers have to test
    // for it.
    return document ? dynamic_cast<CommandMgr*>(document->GetUndoHistory()) : nullptr;
}

} // namespace

// While this is set, OnLButtonUpImpl ends without offering a drop.
bool CVisualOb::capture_lost_ = false;

// --- Iterators ---------------------------------------------------------------------------------

void it_visual_ob_list::Next() {
    if (pos_ != list_.end()) ++pos_;
}

CVisualOb* it_visual_ob_list::RemoveCurrent() {
    if (pos_ == list_.end()) return nullptr;
    CVisualOb* object = *pos_;
    // The iterator now stands on the following object. The removed one is neither deleted nor told
    // that it has lost its parent; both are left to the caller.
    pos_ = list_.erase(pos_);
    return object;
}

bool it_visual_ob_list::Find(const CVisualOb* object) {
    pos_ = list_.find(object);
    return pos_ != list_.end();
}

void it_visual_ob_list::InsertBefore(CVisualOb* object) {
    // A finished iterator has no current object: inserting before it means the front of the list,
    // and InsertAfter takes the back.
    if (pos_ == list_.end())
        list_.push_front(object);
    else
        list_.insert(pos_, object);
}

void it_visual_ob_list::InsertAfter(CVisualOb* object) {
    if (pos_ == list_.end())
        list_.push_back(object);
    else
        list_.insert(std::next(pos_), object);
}

void it_visual_ob_list::Last() {
    pos_ = list_.empty() ? list_.end() : std::prev(list_.end());
}

void it_visual_ob_list::Prev() {
    // Stepping back from the first object ends at the same position as stepping past the last, so
    // IsDone serves walks in both directions.
    if (pos_ == list_.begin())
        pos_ = list_.end();
    else if (pos_ != list_.end())
        --pos_;
}

CVisualOb* it_visual_ob_single::RemoveCurrent() {
    if (IsDone()) return nullptr;
    CVisualOb* object = slot_;
    slot_ = nullptr;
    done_ = true;
    return object;
}

bool it_visual_ob_single::Find(const CVisualOb* object) {
    // An empty slot counts as not found, even when the object looked for is null.
    done_ = slot_ == nullptr || slot_ != object;
    return !done_;
}

// --- Program-wide state ------------------------------------------------------------------------

CVisualOb* CVisualOb::GetFocusObject() noexcept {
    return state().focus;
}
CVisualOb* CVisualOb::GetKeyTarget() noexcept {
    return state().key_target;
}
void CVisualOb::SetKeyTarget(CVisualOb* object) noexcept {
    state().key_target = object;
}
CVisualOb* CVisualOb::GetCaptureObject() noexcept {
    return state().capture;
}
void CVisualOb::SetCaptureObject(CVisualOb* object) noexcept {
    state().capture = object;
}
void CVisualOb::ClearFocusObject() noexcept {
    state().focus = nullptr;
}
void CVisualOb::ReleaseCapture() {
    // Cleared before the window gives up the mouse, so that anything this sets off finds no
    // captured object.
    state().capture = nullptr;
    if (platform::Window* w = platform::Window::GetCapture()) w->ReleaseCapture();
}
CVisualOb* CVisualOb::GetContextMenuObject() noexcept {
    return state().context_menu;
}
void CVisualOb::SetContextMenuObject(CVisualOb* object) noexcept {
    state().context_menu = object;
}
void CVisualOb::SendContextMenuCommand(int id, int x, int y) {
    CVisualOb* target = state().context_menu;
    // Forgotten before the command runs, because the command may delete the target or open another
    // menu that sets a new one. An id of 0, no choice made, still clears it.
    state().context_menu = nullptr;
    if (target != nullptr && id != 0) target->OnMenuCommand(id, x, y);
}
bool CVisualOb::IsResizing() noexcept {
    return state().resizing;
}
VisualPoint CVisualOb::GetLastMousePoint() noexcept {
    return state().last_mouse;
}
void CVisualOb::SetLastMousePoint(VisualPoint p) noexcept {
    state().last_mouse = p;
}
bool CVisualOb::GetMoved() noexcept {
    return state().moved;
}
void CVisualOb::SetMoved(bool moved) noexcept {
    state().moved = moved;
}
unsigned CVisualOb::GetKeyFlags() noexcept {
    return state().key_flags;
}
void CVisualOb::SetKeyFlags(unsigned flags) noexcept {
    state().key_flags = flags;
}

// --- Lifetime and observation ------------------------------------------------------------------

CVisualOb::~CVisualOb() {
    // The module holds a plain pointer to this observer, so it has to be withdrawn before the
    // object goes. The parent's child list is not touched here: take the object out of it first,
    // as DestroyChild does.
    StopObserving();
    program_state& s = state();
    if (s.focus == this) s.focus = nullptr;
    if (s.key_target == this) s.key_target = nullptr;
    if (s.capture == this) s.capture = nullptr;
    // A menu may still be open on a visual that dies meanwhile: its command must go nowhere.
    if (s.context_menu == this) s.context_menu = nullptr;
}

void CVisualOb::StartObserving() {
    CUG* module = GetDocObject();
    // Makes repeated calls harmless: the same module is registered once, and another module
    // replaces the earlier one.
    if (module == nullptr || observed_ == module) return;
    StopObserving();
    module->AddObserver(this);
    observed_ = module;
}

void CVisualOb::StopObserving() {
    if (observed_ == nullptr) return;
    // Uses the remembered module, since GetDocObject may by now answer with a different one.
    observed_->RemoveObserver(this);
    observed_ = nullptr;
}

// The meaning of data depends on the code: a view type for a changed rectangle, a module pointer
// for a change of order.
int CVisualOb::OnNotify(Notifier* notifier, int code, intptr_t data) {
    CUG* module = GetDocObject();
    const bool from_module = module != nullptr && notifier == static_cast<Notifier*>(module);
    switch (code) {
    case NOTIFY_ENDING:
    case NOTIFY_DETACH:
        notifier->RemoveObserver(this);
        // Forgetting the notifier here keeps StopObserving, which the destructor calls, from
        // reaching a module that is already ending.
        if (observed_ != nullptr && notifier == static_cast<Notifier*>(observed_)) observed_ = nullptr;
        if (from_module && parent_ != nullptr) parent_->DestroyChild(this); // this is gone now
        return 0;
    case NOTIFY_RECT_CHANGED:
        // A module has a rectangle for each view type; changes meant for another view are skipped.
        if (from_module && data == GetViewType()) SetRect(GetRect());
        return 0;
    case NOTIFY_MOVED_TO_FRONT:
    case NOTIFY_MOVED_TO_BACK: {
        auto* shown = reinterpret_cast<CUG*>(data);
        // Collected first, because moving a child reorders the list being walked. The walk from
        // the back keeps the order of several visuals of one module when they come to the front:
        // with A1, X, A2 in one layer, A2 moves first and A1 then lands before it, giving A1, A2,
        // X.
        std::vector<CVisualOb*> found;
        auto it = CreateChildIterator();
        for (it->Last(); !it->IsDone(); it->Prev()) {
            CVisualOb* child = it->CurrentItem();
            if (child->IsOpen() && child->GetDocObject() == shown && shown != nullptr) found.push_back(child);
        }
        for (CVisualOb* child : found) {
            if (code == NOTIFY_MOVED_TO_FRONT)
                child->BringToFront();
            else
                child->SendToBack();
        }
        return 0;
    }
    default:
        return 0;
    }
}

// --- Defaults that climb the tree --------------------------------------------------------------

std::string CVisualOb::GetToolTipText() {
    if (IsFlagSet(VF_PARENT_TIP) && parent_ != nullptr) return parent_->GetToolTipText();
    return {};
}

bool CVisualOb::InEditMode() {
    // The parent decides for each child, and an object without a parent is not in edit mode.
    return parent_ != nullptr && parent_->IsChildInEditMode(*this);
}

void CVisualOb::Update() {
    auto it = CreateChildIterator();
    for (it->Last(); !it->IsDone(); it->Prev()) it->CurrentItem()->Update();
}

SkinInfo* CVisualOb::GetSkin() {
    return parent_ ? parent_->GetSkin() : nullptr;
}

std::unique_ptr<it_visual_ob> CVisualOb::CreateChildIterator() {
    return std::make_unique<it_visual_ob_list_empty>();
}

platform::Window* CVisualOb::GetHostWnd() {
    return parent_ ? parent_->GetHostWnd() : nullptr;
}

void CVisualOb::OnKeyDown(unsigned key, unsigned repeat, unsigned flags) {
    CVisualOb* target = state().key_target;
    // The test against this stops endless recursion: the key target's own default handler ends up
    // here too.
    if (target != nullptr && target != this) target->OnKeyDown(key, repeat, flags);
}

void CVisualOb::OnKeyUp(unsigned key, unsigned repeat, unsigned flags) {
    CVisualOb* target = state().key_target;
    if (target != nullptr && target != this) target->OnKeyUp(key, repeat, flags);
}

VisualPoint CVisualOb::LocalToWindow(int x, int y) {
    const VisualRect r = GetRect();
    const VisualPoint scroll = GetScrollOffset();
    // The point (5, 5) in an object at (20, 10) scrolled by (0, 4) becomes (25, 11) in the parent,
    // which then applies its own position and scroll.
    const VisualPoint p{x + r.left - scroll.x, y + r.top - scroll.y};
    return parent_ ? parent_->LocalToWindow(p.x, p.y) : p;
}

void CVisualOb::SetCapture() {
    if (parent_ != nullptr) parent_->SetCapture();
    // Each ancestor has named itself on the way back from the top, so this assignment has to come
    // last for the innermost object to hold the capture.
    state().capture = this;
}

bool CVisualOb::IsSelectable() {
    // Outside edit mode the default is false, so FindObjectAt passes over an object unless its
    // class overrides this.
    return InEditMode() && IsFlagSet(VF_SELECTABLE | VF_MOVABLE | VF_SELECTABLE_BOX);
}

void CVisualOb::OnKillFocus() {
    if (state().focus == this) state().focus = nullptr;
}

void CVisualOb::KeepChildInside(CVisualOb* child) {
    const VisualRect c = GetClientRect();
    const VisualRect r = child->GetRect();
    // Keeps a strip of at least 8 pixels reachable. With a client area from 0 to 100 and a child
    // starting at 97, the second term is 97 - 100 + 8 = 5, so the child moves left by 5 and starts
    // at 92.
    const int dx = std::max(0, c.left - r.right + 8) - std::max(0, r.left - c.right + 8);
    const int dy = std::max(0, c.top - r.bottom + 8) - std::max(0, r.top - c.bottom + 8);
    if (dx != 0 || dy != 0) child->OffsetRect({dx, dy});
}

int CVisualOb::GetViewType() {
    return parent_ ? parent_->GetViewType() : 0;
}

void CVisualOb::SnapToGrid(VisualPoint delta) {
    const int g = parent_ ? parent_->GetGridSize() : 1;
    const VisualRect r = GetRect();
    // Horizontally the centre is snapped and vertically the top edge, so objects of different
    // widths line up on their middle.
    const int cx = (r.left + r.right) / 2;
    const int centre = floor_to_multiple(cx + delta.x, g);
    const int top = floor_to_multiple(r.top + delta.y, g);
    // Movement within one grid cell changes nothing and does not count as moved.
    if (centre == cx && top == r.top) return;
    state().moved = true;
    OffsetRect({centre - cx, top - r.top});
}

void CVisualOb::OnDragEnd(int x, int y) {
    // The dragged objects are pulled back into view first. The first unselected child under the
    // point then takes the drop; selected ones are skipped because the dragged objects themselves
    // lie under the pointer. The walk ends with the drop, which may change the child list.
    ConstrainSelectedChildren();
    auto it = CreateChildIterator();
    for (it->First(); !it->IsDone(); it->Next()) {
        CVisualOb* child = it->CurrentItem();
        if (child->IsSelected()) continue;
        const VisualRect r = child->GetRect();
        if (child->HitTest({x - r.left, y - r.top})) {
            child->AcceptDrop(this);
            return;
        }
    }
}

void CVisualOb::ActivateChild(CVisualOb* child, bool focus) {
    if (focus && child != nullptr && child->WantsFocus()) {
        child->SetFocus();
        // The focus is handed out once: the innermost object that wants it gets it, and the
        // ancestors are activated without it. When none wants it, the root takes it.
        focus = false;
    }
    if (parent_ != nullptr)
        parent_->ActivateChild(this, focus);
    else if (focus)
        SetFocus();
}

void CVisualOb::OnChildButtonUp(CVisualOb* child) {
    (void)child;
    if (parent_ != nullptr) parent_->OnChildButtonUp(this);
}

void CVisualOb::BringToFront() {
    if (parent_ != nullptr) parent_->InsertChildByLayerFront(this);
    RaiseWindow();
}

void CVisualOb::SendToBack() {
    if (parent_ != nullptr) parent_->InsertChildByLayerBack(this);
    LowerWindow();
}

void CVisualOb::RaiseWindow() {
    auto it = CreateChildIterator();
    for (it->First(); !it->IsDone(); it->Next()) it->CurrentItem()->RaiseWindow();
}

void CVisualOb::LowerWindow() {
    auto it = CreateChildIterator();
    for (it->First(); !it->IsDone(); it->Next()) it->CurrentItem()->LowerWindow();
}

void CVisualOb::SetFocus() {
    program_state& s = state();
    if (s.focus == this) return;
    // The previous holder is told while it is still recorded, and the new one is stored
    // afterwards, so whatever OnKillFocus does to the record cannot undo the change.
    if (CVisualOb* previous = s.focus) previous->OnKillFocus();
    s.focus = this;
}

void CVisualOb::SetSelected(bool selected) {
    CUG* module = GetDocObject();
    if (module == nullptr || selected == IsSelected()) return;
    module->SetSelected(selected, false);
}

bool CVisualOb::IsSelected() {
    // Selection belongs to the module, so its visuals are selected together, and an object without
    // a module counts as unselected.
    CUG* module = GetDocObject();
    return module != nullptr && module->IsSelected();
}

void CVisualOb::BuildContextMenu(VisualMenu& menu, int x, int y) {
    if (IsFlagSet(VF_PARENT_MENU)) {
        if (parent_ != nullptr) parent_->BuildContextMenu(menu, x, y);
        return;
    }
    CUG* module = GetDocObject();
    if (module == nullptr) return;
    // Recorded so that the chosen command finds its way back. A visual that uses its parent's menu
    // leaves this to the parent, which then receives the command.
    state().context_menu = this;
    module->AddContextMenuItems(menu, x, y, GetViewType());
}

void CVisualOb::OnMenuCommand(int id, int x, int y) {
    CUG* module = GetDocObject();
    // Insert commands concern the container, even when the menu was opened on a module. The point
    // is converted to the parent's coordinates at each step up, so it still marks the clicked
    // place.
    if (module == nullptr || (id >= ID_INSERT_FIRST && id <= ID_INSERT_LAST)) {
        if (parent_ != nullptr) {
            const VisualRect r = GetRect();
            const VisualPoint scroll = parent_->GetScrollOffset();
            parent_->OnMenuCommand(id, x + r.left - scroll.x, y + r.top - scroll.y);
        }
        return;
    }
    module->OnMenuCommand(GetViewType(), id);
}

void CVisualOb::OnMoved(VisualPoint offset) {
    auto it = CreateChildIterator();
    for (it->First(); !it->IsDone(); it->Next()) it->CurrentItem()->OnMoved(offset);
}

void CVisualOb::Close() {
    if (!IsOpen()) return;
    // Owned children are destroyed before the rest are closed, and both happen while this object
    // still counts as open. The test above makes a second Close do nothing.
    DeleteOwnedChildren();
    CloseChildren();
    SetFlags(VF_OPEN, false);
    StopObserving();
}

void CVisualOb::Open() {
    // The flag is set before the children open, so a child asking its parent finds it open.
    SetFlags(VF_OPEN, true);
    StartObserving();
    OpenChildren();
}

void CVisualOb::SetRect(const VisualRect& rect) {
    // With a module, rect_ is left unused and the module keeps the rectangle, so visuals of one
    // module in the same view type share it.
    if (CUG* module = GetDocObject())
        module->SetViewRect(GetViewType(), rect);
    else
        rect_ = rect;
}

VisualRect CVisualOb::GetRect() {
    if (CUG* module = GetDocObject()) return module->GetViewRect(GetViewType());
    return rect_;
}

void CVisualOb::AddChild(CVisualOb* child, bool at_front) {
    auto it = CreateChildIterator();
    if (at_front)
        it->AddHead(child);
    else
        it->AddTail(child);
    // The child is not opened here; OpenChildren does that. It has to be out of any earlier
    // parent's list before it is added.
    child->parent_ = this;
}

void CVisualOb::RemoveChild(CVisualOb* child) {
    auto it = CreateChildIterator();
    // An object that is not in this list keeps its parent pointer. A removed one is neither closed
    // nor deleted and belongs to the caller from here on.
    if (!it->Find(child)) return;
    child->parent_ = nullptr;
    it->RemoveCurrent();
}

void CVisualOb::UpdateAutoSize(CVisualOb* child) {
    (void)child;
    if (!IsFlagSet(VF_AUTO_SIZE)) return;
    const VisualRect old = GetRect();
    const VisualSize size = GetPreferredSize();
    const VisualRect wanted{old.left, old.top, old.left + size.cx, old.top + size.cy};
    // An unchanged size ends the climb, so ancestors are laid out again just when something grew
    // or shrank. The top left corner stays in place.
    if (wanted == old) return;
    SetRect(wanted);
    if (parent_ != nullptr) parent_->UpdateAutoSize(this);
}

// --- Helpers -----------------------------------------------------------------------------------

void CVisualOb::OffsetRect(VisualPoint offset) {
    SetRect(GetRect().offset(offset.x, offset.y));
}

void CVisualOb::ResizeBy(VisualPoint delta) {
    VisualRect r = GetRect();
    // The size stops at zero: a width of 30 changed by -50 leaves right equal to left.
    r.right = std::max(r.left, r.right + delta.x);
    r.bottom = std::max(r.top, r.bottom + delta.y);
    SetRect(r);
}

void CVisualOb::AddOwnedChild(CVisualOb* child, bool at_front) {
    child->SetFlags(VF_OWNED, true);
    AddChild(child, at_front);
}

void CVisualOb::DestroyChild(CVisualOb* child) {
    // Closed while still linked, so that closing can ask the parent for what it needs; then
    // unlinked, so that no list holds a deleted object.
    child->Close();
    RemoveChild(child);
    delete child;
}

void CVisualOb::OpenChildren() {
    auto it = CreateChildIterator();
    // Collected first because an opening child may add siblings. There is no second lookup before
    // each Open, so opening a child must not delete another closed one.
    std::vector<CVisualOb*> closed;
    for (it->First(); !it->IsDone(); it->Next())
        if (!it->CurrentItem()->IsOpen()) closed.push_back(it->CurrentItem());
    for (CVisualOb* child : closed) child->Open();
}

// Closing or destroying one child may destroy a sibling (a panel item's frame takes its grab
// along): every child of the list taken beforehand is looked up again before it is touched.
void CVisualOb::CloseChildren() {
    auto it = CreateChildIterator();
    std::vector<CVisualOb*> children;
    for (it->First(); !it->IsDone(); it->Next()) children.push_back(it->CurrentItem());
    for (CVisualOb* child : children)
        if (CreateChildIterator()->Find(child)) child->Close();
}

void CVisualOb::DeleteOwnedChildren() {
    auto it = CreateChildIterator();
    std::vector<CVisualOb*> owned;
    for (it->First(); !it->IsDone(); it->Next())
        if (it->CurrentItem()->IsFlagSet(VF_OWNED)) owned.push_back(it->CurrentItem());
    for (CVisualOb* child : owned)
        if (CreateChildIterator()->Find(child)) DestroyChild(child);
}

void CVisualOb::InsertChildByLayerFront(CVisualOb* child) {
    auto it = CreateChildIterator();
    if (!it->Find(child)) return;
    // Taken out first so that the child is not compared with itself; its parent pointer stays.
    // Layers fall from front to back: in 2, 1, 1, 0 a child of layer 1 goes before the first 1.
    it->RemoveCurrent();
    const int layer = child->GetLayer();
    for (it->First(); !it->IsDone(); it->Next()) {
        if (it->CurrentItem()->GetLayer() <= layer) {
            it->InsertBefore(child);
            return;
        }
    }
    it->AddTail(child);
}

void CVisualOb::InsertChildByLayerBack(CVisualOb* child) {
    auto it = CreateChildIterator();
    if (!it->Find(child)) return;
    it->RemoveCurrent();
    const int layer = child->GetLayer();
    // Searched from the back: in 2, 1, 1, 0 a child of layer 1 goes after the second 1. When all
    // the others have lower layers it becomes the head.
    for (it->Last(); !it->IsDone(); it->Prev()) {
        if (it->CurrentItem()->GetLayer() >= layer) {
            it->InsertAfter(child);
            return;
        }
    }
    it->AddHead(child);
}

void CVisualOb::ConstrainSelectedChildren() {
    auto it = CreateChildIterator();
    std::vector<CVisualOb*> selected;
    for (it->First(); !it->IsDone(); it->Next())
        if (it->CurrentItem()->IsSelected()) selected.push_back(it->CurrentItem());
    for (CVisualOb* child : selected) KeepChildInside(child);
}

void CVisualOb::ActivateInParent() {
    if (parent_ != nullptr) parent_->ActivateChild(this, true);
}

VisualPoint CVisualOb::MapPointTo(CVisualOb* target, VisualPoint p) {
    // Both origins are measured from the root, so the two objects must belong to the same tree.
    // With origins (100, 40) and (70, 10), the point (5, 5) becomes (35, 35).
    const VisualPoint mine = LocalToWindow(0, 0);
    const VisualPoint theirs = target->LocalToWindow(0, 0);
    return {p.x + mine.x - theirs.x, p.y + mine.y - theirs.y};
}

VisualRect CVisualOb::GetRectInWindow() {
    const VisualRect r = GetRect();
    CWndOb* window = FindParentWndOb();
    if (window == nullptr || parent_ == nullptr) return r;
    // A rectangle is relative to the parent, so the parent does the mapping. Without a parent or a
    // window around it, the rectangle is returned as it is.
    const VisualPoint top_left = parent_->LocalToWindow(r.left, r.top);
    const VisualPoint origin = window->WindowOrigin();
    const int left = top_left.x - origin.x;
    const int top = top_left.y - origin.y;
    return {left, top, left + r.width(), top + r.height()};
}

CWndOb* CVisualOb::FindParentWndOb() {
    // Starts at the parent, so a window object asking for its window gets the one around it.
    for (CVisualOb* p = parent_; p != nullptr; p = p->parent_)
        if (auto* w = dynamic_cast<CWndOb*>(p)) return w;
    return nullptr;
}

CKorvantisDocBase* CVisualOb::GetDocument() {
    if (CUG* module = GetDocObject()) return module->GetDocument();
    return parent_ != nullptr ? parent_->GetDocument() : nullptr;
}

VisualPoint CVisualOb::GetChildrenExtent() {
    VisualRect all{};
    auto it = CreateChildIterator();
    for (it->First(); !it->IsDone(); it->Next()) all = all.unite(it->CurrentItem()->GetRect());
    return {all.right, all.bottom};
}

bool CVisualOb::IsOwnerSelected() {
    // The nearest object with a module decides, beginning with this one; ancestors beyond it are
    // not asked.
    for (CVisualOb* p = this; p != nullptr; p = p->parent_)
        if (p->GetDocObject() != nullptr) return p->IsSelected();
    return false;
}

CVisualOb* CVisualOb::FindObjectAt(int x, int y, bool* solid_found) {
    // Set when a child finds solid ground under the point without being selectable itself. The
    // click then counts for this object, even if it is transparent to hits: a click on a fixed
    // label inside a transparent module selects the module, while a click beside the label falls
    // through to what lies behind.
    bool own_mark = false;
    const VisualPoint scroll = GetScrollOffset();
    // Children are placed in unscrolled coordinates, so the scroll is added before comparing,
    // while this object's own test uses the point as given.
    const int sx = x + scroll.x;
    const int sy = y + scroll.y;
    auto it = CreateChildIterator();
    for (it->First(); !it->IsDone(); it->Next()) {
        CVisualOb* child = it->CurrentItem();
        if (!child->IsOpen()) continue;
        const VisualRect r = child->GetRect();
        if (!r.contains({sx, sy})) continue;
        if (CVisualOb* hit = child->FindObjectAt(sx - r.left, sy - r.top, &own_mark)) return hit;
    }
    if (!HitTest({x, y})) return nullptr;
    if (own_mark || !IsFlagSet(VF_HIT_TRANSPARENT)) {
        // A transparent object without solid ground of its own is still accepted when a sibling in
        // front has already reported some to the same parent.
        if (solid_found != nullptr) *solid_found = true;
    } else if (solid_found == nullptr || !*solid_found) {
        return nullptr;
    }
    return IsSelectable() ? this : nullptr;
}

// Looks for the nearest tab index among the siblings and climbs to the parent's level when there
// is none. Negative indexes stay out of the order and also stop the climb. Among equal indexes the
// first in the list wins.
void CVisualOb::TabToNext(bool forward) {
    CVisualOb* c = this;
    CVisualOb* wrap = nullptr;
    while (c->parent_ != nullptr) {
        CVisualOb* candidate = nullptr;
        int bound = forward ? 9999999 : 0;
        // Begun anew at each level, so the object wrapped to belongs to the outermost level
        // searched. Going forward from 2 among 0, 1, 2 finds no candidate and, if the climb stops
        // there, wraps to 0.
        wrap = nullptr;
        const int mine = c->tab_index_;
        auto it = c->parent_->CreateChildIterator();
        for (it->First(); !it->IsDone(); it->Next()) {
            CVisualOb* s = it->CurrentItem();
            const int t = s->tab_index_;
            if (t < 0) continue;
            if (forward) {
                if (t > mine && t < bound) bound = t, candidate = s;
                if (wrap == nullptr || t < wrap->tab_index_) wrap = s;
            } else {
                if (t < mine && t > bound) bound = t, candidate = s;
                if (wrap == nullptr || t > wrap->tab_index_) wrap = s;
            }
        }
        if (candidate != nullptr) {
            candidate->SetFocus();
            return;
        }
        if (c->parent_->tab_index_ < 0) break;
        c = c->parent_;
    }
    CWndOb* window = FindParentWndOb();
    if (wrap != nullptr) {
        // SetFocus returns at once for the object that already holds the focus. Giving it to the
        // window first lets a lone tab stop lose and regain it.
        if (wrap == state().focus && window != nullptr) window->SetFocus();
        wrap->SetFocus();
        return;
    }
    if (window != nullptr) window->SetFocus();
}

void CVisualOb::OnCharNavigate(unsigned character) {
    if (character == platform::vk_tab)
        TabToNext((state().key_flags & platform::mk_shift) == 0);
    else if (character == platform::vk_return)
        TabToNext(true);
}

void CVisualOb::PopupChoiceMenu(int screen_x, int screen_y, generic_parameter& parameter) {
    (void)screen_x, (void)screen_y;
    VisualMenu menu;
    const std::string list = parameter.get_metadata_text();
    const int last = parameter.get_max_value();
    for (int v = 0; v <= last; ++v) {
        char text[256];
        // The text counts from 1 and the command from 0: value 0 is shown as 1 and has the id
        // ID_CHOICE_FIRST. Text beyond 255 characters is cut off.
        std::snprintf(text, sizeof text, "%d:%s", v + 1, enum_value_to_text(list, v).c_str());
        platform::PopupMenuItem item;
        item.id = ID_CHOICE_FIRST + v;
        item.text = text;
        menu.push_back(std::move(item));
    }
    // Set before the menu opens, because the destructor clears it if this object dies meanwhile.
    // Nothing after the menu uses a member, so that case ends without a command.
    state().context_menu = this;
    const int chosen = platform::popup_menu(menu);
    const VisualPoint p = state().last_mouse;
    SendContextMenuCommand(chosen, p.x, p.y);
}

void CVisualOb::SnapSelectedToGrid(VisualPoint delta) {
    auto it = CreateChildIterator();
    std::vector<CVisualOb*> moving;
    for (it->First(); !it->IsDone(); it->Next()) {
        CVisualOb* child = it->CurrentItem();
        if (child->IsSelected() && child->IsFlagSet(VF_MOVABLE)) moving.push_back(child);
    }
    // A parent that shows no document reaches it through the objects it moves.
    CKorvantisDocBase* document = GetDocument();
    if (document == nullptr && !moving.empty()) document = moving.front()->GetDocument();
    // Announced before the first object moves, so that the undo history knows of the drag when the
    // rectangles change.
    if (CommandMgr* undo = undo_manager(document)) undo->SetDragPending();
    // All get the same movement, but each snaps by its own centre and top, so objects off the grid
    // can shift relative to each other.
    for (CVisualOb* child : moving) child->SnapToGrid(delta);
}

// --- The mouse state machine -------------------------------------------------------------------

void CVisualOb::OnLButtonDownImpl(unsigned flags, int x, int y) {
    program_state& s = state();
    // Asked once for each press, as the rule has to see them all to recognise a double click. Its
    // second press starts no drag.
    if (s.clicks.press()) {
        OnLButtonDblClk(flags, x, y);
        return;
    }
    // Reset here and not at the release, where OnLButtonUpImpl still has to tell a resize from a
    // move.
    s.resizing = false;
    // Comes before the selection test, so a parent that selects on activation lets the same press
    // start the drag.
    if (parent_ != nullptr) parent_->ActivateChild(this, true);
    if (InEditMode()) {
        if (!IsSelected()) return;
        const VisualRect c = GetClientRect();
        // The corner for resizing comes before moving: in a client area of 100 by 60 it begins at
        // x 90 and y 50.
        if (IsFlagSet(VF_RESIZABLE) && c.right - x <= 10 && c.bottom - y <= 10) {
            SetCapture();
            s.last_mouse = {x, y};
            s.resizing = true;
            return;
        }
        if (IsFlagSet(VF_MOVABLE)) {
            s.last_mouse = {x, y};
            SetSelected(true);
            SetCapture();
        }
        return;
    }
    if (GetViewType() == 256 && IsFlagSet(VF_SELECTABLE_BOX))
        platform::MessageBox(MSG_LAYOUT_LOCKED, {}, platform::mb_ok | platform::mb_icon_information);
}

void CVisualOb::OnMouseMoveImpl(unsigned flags, int x, int y) {
    (void)flags;
    program_state& s = state();
    if (s.capture != this) return;
    if (s.resizing) {
        const VisualPoint delta{x - s.last_mouse.x, y - s.last_mouse.y};
        if (delta.x == 0 && delta.y == 0) return;
        ResizeBy(delta);
        // Resizing leaves the top left corner in place, so the start point has to follow the
        // pointer or the same distance would be added again.
        s.last_mouse = {x, y};
    } else {
        // A frame that scrolled by itself moved the content under a still pointer: the dragged
        // objects follow the content.
        VisualPoint scrolled{};
        if (CWndOb* window = FindParentWndOb()) scrolled = window->TakeScrollDelta();
        // The start point is not updated here: x and y are relative to this object, so they shrink
        // as it moves. With a grid of 12 and the centre at 36, a pointer movement of 15 moves the
        // object by 12, and the remaining 3 count towards the next step.
        const VisualPoint delta{x - s.last_mouse.x - scrolled.x, y - s.last_mouse.y - scrolled.y};
        if (delta.x == 0 && delta.y == 0) return;
        if (parent_ != nullptr) parent_->SnapSelectedToGrid(delta);
    }
    if (CKorvantisDocBase* document = GetDocument()) document->SetModifiedFlag(true);
}

void CVisualOb::OnLButtonUpImpl(unsigned flags, int x, int y) {
    (void)flags;
    program_state& s = state();
    if (s.capture == this) ReleaseCapture();
    // The parent hears of the release even when no drop follows, as after a resize or a lost
    // capture.
    if (parent_ != nullptr) parent_->OnChildButtonUp(this);
    if (capture_lost_ || s.resizing || parent_ == nullptr) return;
    if (InEditMode() && IsSelected() && IsFlagSet(VF_MOVABLE)) {
        // Read now, after the drag has moved the object, because x and y are relative to its
        // present position.
        const VisualRect r = GetRect();
        const VisualPoint scroll = parent_->GetScrollOffset();
        parent_->OnDragEnd(x + r.left - scroll.x, y + r.top - scroll.y);
    }
}

// --- Painting children -------------------------------------------------------------------------

void CVisualOb::PaintChildren(platform::DeviceContext& dc) {
    const VisualRect visible = dc.GetClipBox();
    const VisualPoint scroll = GetScrollOffset();
    auto it = CreateChildIterator();
    // Painted from back to front, so the front child ends up on top. FindObjectAt walks the other
    // way and so picks what is seen.
    for (it->Last(); !it->IsDone(); it->Prev()) {
        CVisualOb* child = it->CurrentItem();
        if (!child->IsOpen()) continue;
        const VisualRect r = child->GetRect().offset(-scroll.x, -scroll.y);
        if (r.intersect(visible).empty()) continue;
        // Moves the origin so that the child draws from (0, 0); it is put back before the next
        // sibling.
        const VisualPoint old = dc.OffsetViewportOrg(r.left, r.top);
        child->Paint(dc);
        dc.SetViewportOrg(old);
    }
}

void CVisualOb::FillBackgroundTile(platform::DeviceContext& dc) {
    const VisualRect clip = dc.GetClipBox();
    if (clip.empty()) return;
    const VisualPoint origin = dc.GetViewportOrg();
    platform::Surface& tile = dc.surface();
    // The pixels are written straight into the surface, so the clip is moved from drawing to
    // surface coordinates and cut to the bounds, which keeps the writes inside its memory.
    const VisualRect area = clip.offset(origin.x, origin.y).intersect(tile.bounds());
    const uint32_t pixel = platform::to_pixel(platform::sys_color(platform::SysColor::window));
    for (int y = area.top; y < area.bottom; ++y) std::fill_n(tile.row(y) + area.left, area.width(), pixel);
}

// --- Wire hit test -----------------------------------------------------------------------------

bool point_near_segment(int x0, int y0, int x1, int y1, int px, int py, int width) {
    const int h = std::max(1, width / 2);
    // The distance below is taken to the endless line, so these bounds are what ends the wire. For
    // (0, 0) to (10, 0) and width 6, h is 3: the point (14, 0) lies on the line but beyond 13 and
    // misses.
    if (px < std::min(x0, x1) - h || px > std::max(x0, x1) + h) return false;
    if (py < std::min(y0, y1) - h || py > std::max(y0, y1) + h) return false;
    const double dx = x1 - x0;
    const double dy = y1 - y0;
    const double length = std::hypot(dx, dy);
    // Two equal ends have no direction, and the division below would be by zero.
    if (length == 0.0) return false;
    const double d = std::fabs((px - x0) * dy - (py - y0) * dx) / length;
    return d <= h;
}

} // namespace kv
