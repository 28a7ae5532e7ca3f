// The container's windows and menus: its window and view rectangles, the windows it reopens,
// its skin and lock, and the commands of its context and edit menus.
#include "model/document/container.h"

#include "model/base/model_services.h"
#include "model/document/document.h"
#include "model/document/objects/doc_services.h"
#include "model/document/objects/plug.h"
#include "model/document/objects/ug_panel_rect.h"
#include "model/document/parameter_adapters.h"
#include "platform/framework/random.h"
#include "platform/framework/user_services.h"

#include <algorithm>
#include <string>

namespace kv {

// --- Windows, rectangles, skin, lock --------------------------------------------------------

void CContainer::UpdateViews(int hint) {
    if (CKorvantisDocBase* document = GetDocument()) document->UpdateAllViews(nullptr, hint, this);
}

CKorvantisDocBase* CContainer::GetDocument() {
    // A container that was given a document by SetDocument answers with it; one without falls back
    // to the base class's lookup.
    return document_ != nullptr ? document_ : CUG_with_patches::GetDocument();
}

DocRect CContainer::GetWindowRect(int view_kind) {
    if (view_kind == VIEW_PANEL) return panel_window_rect_;
    if (view_kind == VIEW_STRUCTURE) return structure_window_rect_;
    return CUG_with_patches::GetWindowRect(view_kind);
}

void CContainer::SetWindowRect(int view_kind, int left, int top, int right, int bottom) {
    (view_kind == VIEW_PANEL ? panel_window_rect_ : structure_window_rect_) =
        DocRect{left, top, right, bottom};
    // A new window rectangle counts as a change to the document, while SetViewOrigin stores its
    // point without marking anything.
    SetModified();
}

DocRect CContainer::GetViewRect(int view_kind) {
    return view_kind == VIEW_PANEL ? panel_rect_ : CUG_with_patches::GetViewRect(view_kind);
}

// Of the view rectangles the container keeps just the panel's. GetViewRect makes the same split,
// so a kind moved to one side here has to move there too.
void CContainer::SetViewRect(int view_kind, const DocRect& rect) {
    if (view_kind != VIEW_PANEL) {
        CUG_with_patches::SetViewRect(view_kind, rect);
        return;
    }
    change_panel_rect(*this, panel_rect_, rect);
}

DocPoint CContainer::GetViewOrigin(int view_kind) {
    if (view_kind == VIEW_PANEL) return panel_origin_;
    if (view_kind == VIEW_STRUCTURE) return structure_origin_;
    return {};
}

void CContainer::SetViewOrigin(int view_kind, int x, int y) {
    (view_kind == VIEW_PANEL ? panel_origin_ : structure_origin_) = DocPoint{x, y};
}

// Gives the middle of the window in view coordinates, shifted by -7 to 8 on each axis so that
// repeated inserts seldom land on the same spot. With left 100, right 500 and origin.x 20, x is
// 300 + 20 - 100 - 7 = 213 plus 0 to 15, so 213 to 228.
DocPoint CContainer::GetRandomInsertPoint(int view_kind) {
    const DocRect r = GetWindowRect(view_kind);
    const DocPoint origin = GetViewOrigin(view_kind);
    // Drawn in two separate statements, which fixes the order: x gets the first random number and
    // y the second.
    const int j1 = platform::rand15();
    const int j2 = platform::rand15();
    // 64-bit so that rectangles from files cannot overflow; the result is clamped back.
    const int64_t x = (int64_t{r.left} + r.right) / 2 + (j1 & 15) + origin.x - r.left - 7;
    const int64_t y = (int64_t{r.top} + r.bottom) / 2 + (j2 & 15) + origin.y - r.top - 7;
    auto clamped = [](int64_t v) {
        return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
    };
    return {clamped(x), clamped(y)};
}

void CContainer::AddWindowFlag(uint32_t flag) {
    window_flags_ |= flag;
}

void CContainer::RemoveWindowFlag(uint32_t flag) {
    window_flags_ &= ~flag;
}

void CContainer::ReopenWindows() {
    // A container without window flags ends the walk here, so the containers inside it are not
    // reopened, whatever their own flags say.
    if (window_flags_ == 0) return;
    if (CKorvantisDocBase* document = GetDocument()) {
        if ((window_flags_ & WINDOW_FLAG_STRUCTURE) != 0)
            get_document_link().OpenWindow(*document, *this, VIEW_STRUCTURE, GetTitle(), -1);
        // The panel comes after the structure window, and the windows of inner containers come
        // after both.
        if ((window_flags_ & WINDOW_FLAG_PANEL) != 0)
            get_document_link().OpenWindow(*document, *this, VIEW_PANEL, GetTitle(), -1);
    }
    for (CDocOb* child : GetChildren())
        if (auto* inner = dynamic_cast<CContainer*>(child)) inner->ReopenWindows();
}

void CContainer::Open() {
    if (CKorvantisDocBase* document = GetDocument())
        get_document_link().OpenWindow(*document, *this, VIEW_STRUCTURE, GetTitle(), -1);
}

void CContainer::CreateScrollFrame(CVisualOb* host) {
    if (host == nullptr) return;
    // The installed factory gets the first chance to build the frame; the base class's frame is
    // used when it reports that it built none.
    if (!get_visual_factory().BuildContainerFrame(*this, *host)) CUG_with_patches::CreateScrollFrame(host);
}

CVisualOb* CContainer::CreateVisual(int view_kind) {
    if (view_kind != VIEW_PANEL) return CUG_with_patches::CreateVisual(view_kind);
    // Null is a normal answer here: a container that does not show its controls on the parent has
    // no visual on the parent's panel, and callers must expect that.
    return GetControlsOnParent() ? get_visual_factory().CreatePanelFrame(*this) : nullptr;
}

void CContainer::AddControlsToVisual(CVisualOb* visual) {
    if (visual != nullptr) get_visual_factory().AddEmbeddedPanel(*this, *visual);
}

// The base class builds the module's own visual first, because the embedded panel is added to that
// finished visual.
void CContainer::BuildVisual(CVisualOb* visual) {
    CUG_with_patches::BuildVisual(visual);
    if (GetControlsOnModule()) AddControlsToVisual(visual);
}

void CContainer::SetSkin(const std::string& skin) {
    // The name is stored before observers are told, so one that calls GetSkin() from its handler
    // gets the new skin. Setting the same name again notifies as well.
    skin_ = skin;
    Notify(NOTIFY_SKIN_CHANGED, 0);
}

void CContainer::OnSkinChanged() {
    get_skin_name_list().MarkSkin(skin_);
    for (CDocOb* child : GetChildren())
        if (IsChild(child)) child->OnSkinChanged();
}

// The lock is flipped before anyone is told, so observers and views see the new state. Any
// non-zero value counts as locked and becomes 0. The parent is told last, after SetSpareHidden()
// has brought the plugs in line with the lock.
void CContainer::ToggleLocked() {
    locked_ = locked_ != 0 ? 0 : 1;
    Notify(NOTIFY_LOCKED_CHANGED, reinterpret_cast<intptr_t>(&locked_));
    UpdateViews(NOTIFY_LOCKED_CHANGED);
    SetSpareHidden();
    TellParent(NOTIFY_PLUGS_CHANGED);
}

void CContainer::TellParent(int code) {
    // The main container has no parent, and then this does nothing. The parent receives this
    // container's address as the notification's value.
    if (CDocOb* parent = GetParent()) parent->NotifySafe(code, reinterpret_cast<intptr_t>(this));
}

// --- Menus ----------------------------------------------------------------------------------

void CContainer::AddContextMenuItems(PopupMenu& menu, int x, int y, int view_kind) {
    CUG_with_patches::AddContextMenuItems(menu, x, y, view_kind);
    menu.push_back({ID_CONTAINER_PANEL_EDIT, "Panel Edit...", false, true, {}});
    menu.push_back({ID_CONTAINER_STRUCTURE, "Structure...", false, true, {}});
    menu.push_back({ID_CONTAINER_AUTOMATION, "Automation...", false, true, {}});
    // The lock state is read while the menu is built; choosing the item comes back through
    // OnMenuCommand to ToggleLocked().
    menu.push_back({ID_CONTAINER_LOCKED, "Locked", IsLocked(), true, {}});
}

void CContainer::AddEditMenuItems(PopupMenu& menu, int /*view_kind*/) {
    // A container that cannot be edited adds no edit items at all, not even Copy.
    if (!CanEdit()) return;
    // The shell fills the popup with the module types that the view kind can show, from command
    // ID_CONTAINER_INSERT_FIRST on.
    menu.push_back({0, "&Insert", false, true, {}});
    menu.push_back({});
    menu.push_back({ID_CONTAINER_CUT, "Cu&t", false, true, {}});
    menu.push_back({ID_CONTAINER_COPY, "&Copy", false, true, {}});
    menu.push_back({ID_CONTAINER_VIEW_PASTE, "&Paste", false, true, {}});
    menu.push_back({ID_CONTAINER_DELETE, "&Delete", false, true, {}});
    menu.push_back({});
    menu.push_back({ID_CONTAINER_TO_FRONT, "To Front", false, true, {}});
    menu.push_back({ID_CONTAINER_TO_BACK, "To Back", false, true, {}});
}

void CContainer::OnMenuCommand(int view_kind, int command_id) {
    // Shared by the three window commands. Without a document nothing opens, and the caption is
    // the title as it stands at that moment.
    auto open = [this](int kind) {
        if (CKorvantisDocBase* document = GetDocument())
            get_document_link().OpenWindow(*document, *this, kind, GetTitle(), -1);
    };
    switch (command_id) {
    case ID_CONTAINER_DELETE:
        DeleteSelection();
        break;
    case ID_CONTAINER_CONTAINERISE:
        Containerize();
        break;
    case ID_CONTAINER_COPY:
        CopySelection();
        break;
    case ID_CONTAINER_CUT:
        // The selection is deleted only after a successful copy; otherwise a failed copy would
        // lose the modules.
        if (CopySelection()) DeleteSelection();
        break;
    case ID_CONTAINER_PASTE:
        Paste(-1, -1, view_kind);
        break;
    case ID_CONTAINER_STRUCTURE:
        open(VIEW_STRUCTURE);
        break;
    case ID_CONTAINER_PANEL_EDIT:
        open(VIEW_PANEL);
        break;
    case ID_CONTAINER_AUTOMATION:
        open(VIEW_AUTOMATION);
        break;
    case ID_CONTAINER_LOCKED:
        ToggleLocked();
        break;
    case ID_CONTAINER_TO_FRONT:
        MoveSelectionToFront();
        break;
    case ID_CONTAINER_TO_BACK:
        MoveSelectionToBack();
        break;
    case ID_CONTAINER_SELECT_ALL:
        SelectAllExcept(true, nullptr);
        break;
    case ID_CONTAINER_SET_WATCH:
        ApplyWatchFlags();
        break;
    default:
        // Commands not listed above belong to the base class, which also put its own items into
        // the context menu.
        CUG_with_patches::OnMenuCommand(view_kind, command_id);
    }
}

} // namespace kv
