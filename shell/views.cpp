/*
 * Shows a document object in a child frame of the main window. A view owns a root visual, the
 * object fills that root with its own visuals, and the factory supplies those for modules, wires
 * and containers. Input travels from the view window through the root to the visuals; commands go
 * to the shown object, through the undo history when there is one; changes come back as update
 * hints that repaint, rebuild or close the view. Create must follow construction before the view
 * has a frame. The frame and the shown object can each go first, so their pointers are tested
 * before use.
 */
#include "shell/views.h"

#include "model/catalogue/module_info.h"
#include "model/document/container.h"
#include "model/document/objects/line.h"
#include "model/document/objects/plug.h"
#include "model/document/objects/ug.h"
#include "model/undo/command_mgr.h"
#include "panels/module_box.h"
#include "panels/module_icons.h"
#include "panels/multi_line.h"
#include "panels/plug_wnd.h"
#include "panels/scroll_decorator.h"
#include "panels/skin.h"
#include "platform/framework/user_services.h"
#include "platform/gui/device_context.h"
#include "platform/gui/image/png.h"
#include "platform/gui/system.h"
#include "shell/commands.h"
#include "shell/editing_dialogs.h"
#include "shell/insert_menu.h"
#include "shell/my_view.h"
#include "shell/string_table.h"

#include <algorithm>
#include <exception>

namespace kv {

// --- Placement -----------------------------------------------------------------------------------

child_frame_style child_frame_style_for(int view_kind, int icon_id) {
    // An icon id of -1 is replaced by 128. Styles are removed for every kind of view except panel
    // and structure, and for icon 140 whatever the kind. CKorvantisView::Create only asks whether
    // removed_styles is zero.
    child_frame_style style;
    style.icon_id = icon_id == -1 ? 128 : icon_id;
    if ((view_kind != VIEW_PANEL && view_kind != VIEW_STRUCTURE) || style.icon_id == 140)
        style.removed_styles = 0x70000;
    return style;
}

// Works out the outer rectangle of a frame from a stored or a preferred client size. With an area
// of 1000 by 700, a preferred size of 400 by 300 and a border of 10 by 30, a frame without a
// stored place gets left 300, top 200, right 710 and bottom 530.
platform::Rect place_frame_rect(const platform::Rect& stored, VisualSize preferred, VisualSize area,
                                VisualSize extra, VisualSize work) {
    platform::Rect r = stored;
    // A bottom of 0 is the mark for "no place stored"; the other three values are then ignored and
    // the frame is centred.
    if (stored.bottom == 0) {
        const int left = (area.cx - preferred.cx) / 2;
        const int top = (area.cy - preferred.cy) / 2;
        r = {left, top, left + preferred.cx, top + preferred.cy};
    }
    // Both the stored and the preferred size are client sizes, so the border is added in either
    // case. OnPlacementChanged leaves it out again when storing; otherwise a window would grow
    // each time it is opened.
    r.right += extra.cx;
    r.bottom += extra.cy;
    // At least 60 pixels of the frame's top-left stay inside the area.
    const int dx = std::max(0, r.left - (area.cx - 60));
    const int dy = std::max(0, r.top - (area.cy - 60));
    // The shifts are zero unless the corner lies too far right or down. In an area 1000 wide a
    // left of 980 is 40 past the limit of 940 and moves back by 40.
    r = r.offset(-dx, -dy);
    // This has to follow the shift above, which can itself push the top out: in an area 40 high a
    // top of 0 becomes -20 and is brought back to 0 here. A negative left is kept.
    if (r.top < 0) r = r.offset(0, -r.top);
    // The size is cut last and from the right and bottom, so the corner found above stays where it
    // is.
    r.right = r.left + std::min(r.width(), work.cx);
    r.bottom = r.top + std::min(r.height(), work.cy);
    return r;
}

// --- Root ------------------------------------------------------------------------------------------

CKorvantisViewBase::~CKorvantisViewBase() {
    Close();
}

int CKorvantisViewBase::OnNotify(Notifier* notifier, int code, intptr_t data) {
    // The shown object is converted to its Notifier base before the comparison, so that both
    // pointers refer to the same part of the object.
    const bool from_shown =
        view_.GetShown() != nullptr && notifier == static_cast<Notifier*>(view_.GetShown());
    if (from_shown && (code == NOTIFY_ENDING || code == NOTIFY_DETACH)) {
        // The object is going away, so the view lets go of it and closes its frame instead of
        // passing the notice to the base class.
        view_.ShownEnding();
        return 0;
    }
    if (code == NOTIFY_RECT_CHANGED) return 0;
    return CWndOb::OnNotify(notifier, code, data);
}

bool CKorvantisViewBase::InEditMode() {
    CDocOb* shown = view_.GetShown();
    return shown != nullptr && shown->CanEdit();
}

SkinInfo* CKorvantisViewBase::GetSkin() {
    return skin_list().FindSkin("default");
}

std::unique_ptr<it_visual_ob> CKorvantisViewBase::CreateChildIterator() {
    return std::make_unique<it_visual_ob_single>(hosted_);
}

// Null before the frame is created and after it is closed; callers have to test it.
platform::Window* CKorvantisViewBase::GetHostWnd() {
    platform::ChildFrame* frame = view_.GetFrame();
    return frame != nullptr ? &frame->View() : nullptr;
}

int CKorvantisViewBase::GetViewType() {
    return view_.GetViewKind();
}

CKorvantisDocBase* CKorvantisViewBase::GetDocument() {
    CDocOb* shown = view_.GetShown();
    return shown != nullptr ? shown->GetDocument() : nullptr;
}

void CKorvantisViewBase::SetCapture() {
    if (platform::Window* window = GetHostWnd()) window->SetCapture();
    CWndOb::SetCapture();
}

void CKorvantisViewBase::Invalidate(bool /*erase*/) {
    if (platform::Window* window = GetHostWnd()) window->Invalidate();
}

// Unlike Invalidate, this ignores requests made while the root is not open.
void CKorvantisViewBase::InvalidateRect(const VisualRect& rect) {
    if (!IsOpen()) return;
    if (platform::Window* window = GetHostWnd()) window->InvalidateRect(rect);
}

int CKorvantisViewBase::GetGridSize() {
    return view_.GetHost().GetGridSize();
}

// --- View --------------------------------------------------------------------------------------------

CKorvantisView::CKorvantisView(view_host& host, CDocOb& shown, int view_kind, child_frame_style style)
    : host_(host), shown_(&shown), view_kind_(view_kind), style_(style), root_(*this) {}

// OnClose clears frame_ and observing_, so a view that was closed earlier neither closes its frame
// nor removes its observer a second time.
CKorvantisView::~CKorvantisView() {
    if (frame_ != nullptr) host_.GetMdiFrame().CloseChild(*frame_);
    DestroyHosted();
    if (observing_ && shown_ != nullptr) shown_->RemoveObserver(&root_);
}

// The order matters: the root has no host window until frame_ is set, the visuals are built before
// the root is opened, and the frame, created empty, is placed last, when the hosted visual can
// tell its preferred size.
void CKorvantisView::Create(const std::string& title) {
    title_ = title;
    frame_ = &host_.GetMdiFrame().CreateChild(*this, *this, title, {0, 0, 0, 0}, style_.removed_styles == 0);
    BuildHosted();
    // With a place stored, the hosted visual gets that size before it is opened; PlaceFrame later
    // fits it to the client area the frame really has.
    const DocRect stored = shown_->GetWindowRect(view_kind_);
    if (stored.bottom != 0 && GetHosted() != nullptr)
        GetHosted()->SetRect({0, 0, stored.width(), stored.height()});
    // Marks the container as having a window of this kind; OnClose takes the mark away.
    if (auto* container = dynamic_cast<CContainer*>(shown_))
        container->AddWindowFlag(static_cast<uint32_t>(view_kind_));
    shown_->AddObserver(&root_);
    observing_ = true;
    root_.Open();
    PlaceFrame();
}

// Nothing is returned, because the hosted visual is found through the root afterwards.
// BuildContainerFrame records it there with SetHosted. It may be missing, so users of GetHosted
// test for null.
void CKorvantisView::BuildHosted() {
    if (shown_ == nullptr) return;
    shown_->CreateScrollFrame(&root_);
}

void CKorvantisView::DestroyHosted() {
    if (CVisualOb* hosted = root_.GetHosted()) root_.DestroyChild(hosted);
}

void CKorvantisView::FitHosted() {
    if (frame_ == nullptr) return;
    if (CVisualOb* hosted = GetHosted()) hosted->SetRect(frame_->View().GetClientRect());
}

// Measures the frame's border, lets place_frame_rect choose the rectangle and then fits the hosted
// visual to the result. The size of 20 by 20 stands in when there is no hosted visual to ask.
void CKorvantisView::PlaceFrame() {
    if (frame_ == nullptr || shown_ == nullptr) return;
    const DocRect stored = shown_->GetWindowRect(view_kind_);
    VisualSize preferred{20, 20};
    if (CVisualOb* hosted = GetHosted()) preferred = hosted->GetPreferredSize();
    const platform::Rect area = host_.GetMdiFrame().GetDocumentArea();
    // A frame made empty has no border yet to measure: give it a size first.
    if (frame_->GetFrameRect().width() <= 0)
        frame_->MoveFrame({0, 0, preferred.cx + 100, preferred.cy + 100});
    const platform::Rect outer = frame_->GetFrameRect();
    const platform::Rect client = frame_->View().GetClientRect();
    // The border is outer size minus client size: 500 by 400 outside and 490 by 370 inside give 10
    // by 30. A negative difference counts as no border.
    const VisualSize extra{std::max(0, outer.width() - client.width()),
                           std::max(0, outer.height() - client.height())};
    const platform::Rect placed =
        place_frame_rect(stored, preferred, {area.width(), area.height()}, extra, host_.GetWorkAreaSize());
    frame_->MoveFrame(placed);
    FitHosted();
}

void CKorvantisView::StoreFramePlacement(const platform::Rect& rect, bool resize) {
    if (resize) FitHosted();
    if (shown_ != nullptr) shown_->SetWindowRect(view_kind_, rect.left, rect.top, rect.right, rect.bottom);
}

// Stores the frame's corner together with its client size, the form place_frame_rect expects. A
// frame at 300, 200 with a client area of 400 by 300 is stored as 300, 200, 700, 500, whatever its
// border. A plain move stores the new place without fitting the hosted visual again.
void CKorvantisView::OnPlacementChanged(const platform::Rect& frame, bool resized) {
    if (frame_ == nullptr) return;
    const platform::Rect client = frame_->View().GetClientRect();
    StoreFramePlacement({frame.left, frame.top, frame.left + client.width(), frame.top + client.height()},
                        resized);
}

void CKorvantisView::OnActivate(bool active) {
    if (!active) return;
    host_.ViewActivated(*this);
    // A click that brought the frame forward may have given one of its fields the keyboard
    // already: the field keeps it, so that the click does what it pointed at.
    if (frame_ != nullptr && frame_->View().HasControlFocusWithin()) return;
    if (CVisualOb* hosted = GetHosted()) hosted->SetFocus();
}

void CKorvantisView::ShownEnding() {
    if (observing_ && shown_ != nullptr) shown_->RemoveObserver(&root_);
    observing_ = false;
    // The object is half destroyed already: nothing more is asked of it.
    shown_ = nullptr;
    // Closing comes after shown_ is cleared, because OnClose would otherwise cast the dying object
    // to a container and take its window flag away. With null the cast gives null and that step is
    // skipped.
    CloseFrame();
}

void CKorvantisView::CloseFrame() {
    if (frame_ != nullptr) host_.GetMdiFrame().CloseChild(*frame_);
}

void CKorvantisView::OnClose() {
    // Our windows live inside the view window: they go before it does.
    DestroyHosted();
    root_.Close();
    if (auto* container = dynamic_cast<CContainer*>(shown_))
        container->RemoveWindowFlag(static_cast<uint32_t>(view_kind_));
    if (observing_ && shown_ != nullptr) shown_->RemoveObserver(&root_);
    observing_ = false;
    frame_ = nullptr;
    // The host is told last, when the visuals, the observer and frame_ are gone, so whatever it
    // asks of the view finds it closed.
    host_.ViewClosed(*this);
}

// A repaint is done for any object, while rebuilding and closing apply only when the hint names
// the object shown here. A panel rebuild is for panel views only and then continues as an ordinary
// rebuild.
void CKorvantisView::OnUpdate(intptr_t hint, CDocOb* object) {
    if (frame_ == nullptr) return;
    switch (hint) {
    case HINT_REPAINT:
        frame_->View().Invalidate();
        if (CVisualOb* hosted = GetHosted()) hosted->Invalidate(true);
        break;
    case HINT_REBUILD_PANEL:
        if (view_kind_ != VIEW_PANEL || object != shown_) break;
        [[fallthrough]];
    case HINT_REBUILD:
        if (object != shown_) break;
        DestroyHosted();
        BuildHosted();
        // The root stayed open while its child was replaced, so the new visuals have to be opened
        // explicitly and then given the client size. The frame itself is kept and does not move.
        root_.OpenChildren();
        FitHosted();
        break;
    case HINT_CLOSE_VIEW:
        if (object == shown_) CloseFrame();
        break;
    default:
        break;
    }
}

bool CKorvantisView::OnInsertCommand(int id) {
    auto* container = dynamic_cast<CContainer*>(shown_);
    if (container == nullptr || !container->CanEdit()) return false;
    // A menu command has no mouse position, so -1, -1 is passed in place of a point, as it is for
    // the prefab command in OnViewCommand.
    return InsertModuleStep(*container, view_kind_, GetModuleIdForCommand(id), -1, -1);
}

namespace {

// One row supplies the enabling rule, the undo name and the error text of a command, so a command
// is added to the view by adding a row to the table below.
struct edit_command {
    int id;
    const char* name;     // for the message when the command fails
    uint32_t description; // string id of the undo step's name; 0: no undo step
    // When set, the command is disabled while the shown object cannot be edited. Copy and Select
    // All have it set too.
    bool needs_edit_mode;
};

constexpr edit_command edit_commands[] = {
    {ID_EDIT_DELETE, "Delete", IDS_UNDO_DELETE, true},
    {ID_CONTAINERISE, "Containerise Selection", IDS_UNDO_CONTAINERISE, true},
    {ID_EDIT_CUT, "Cut", IDS_UNDO_CUT, true},
    {ID_EDIT_COPY, "Copy", 0, true},
    {ID_EDIT_PASTE, "Paste", IDS_UNDO_PASTE, true},
    {ID_EDIT_SELECT_ALL, "Select All", 0, true},
    // A locked container keeps its order too.
    {ID_MOVE_TO_FRONT, "Move To Front", 0, true},
    {ID_MOVE_TO_BACK, "Move To Back", 0, true},
};

// The keys of the edit commands reach the view under ids of their own.
int edit_command_of_key(int id) {
    // Other ids pass through unchanged, so mapping twice does no harm: OnViewCommand maps the id
    // and IsViewCommandEnabled maps it again.
    switch (id) {
    case ID_DELETE_KEY:
        return ID_EDIT_DELETE;
    case ID_CUT_KEY:
        return ID_EDIT_CUT;
    case ID_COPY_KEY:
        return ID_EDIT_COPY;
    case ID_PASTE_KEY:
        return ID_EDIT_PASTE;
    default:
        return id;
    }
}

// The result points into the constant table and stays valid; null means that the id is not an edit
// command.
const edit_command* find_edit_command(int id) {
    for (const edit_command& command : edit_commands)
        if (command.id == id) return &command;
    return nullptr;
}

} // namespace

// The answer has three states: no value means the command is not one this view handles, false
// means it is but cannot run now, and true means it can.
std::optional<bool> CKorvantisView::IsViewCommandEnabled(int id) {
    id = edit_command_of_key(id);
    auto* container = dynamic_cast<CContainer*>(shown_);
    switch (id) {
    case ID_EDIT_SELECT:
    case ID_LOCK_MODULE:
        return container != nullptr;
    case ID_PREFAB_MAIN:
        // A prefab lands among the modules and wires, which only a structure view shows.
        return container != nullptr && view_kind_ == VIEW_STRUCTURE && container->CanEdit();
    default:
        break;
    }
    const edit_command* command = find_edit_command(id);
    if (command == nullptr) return std::nullopt;
    // Only a container edits its children.
    if (container == nullptr) return false;
    return !command->needs_edit_mode || root_.InEditMode();
}

std::optional<bool> CKorvantisView::IsViewCommandChecked(int id) {
    if (id != ID_LOCK_MODULE) return std::nullopt;
    // The check mark means locked, that is, the shown object refuses editing. Without a shown
    // object there is no mark.
    return shown_ != nullptr && !shown_->CanEdit();
}

// The result tells whether the id belongs to the view, not whether anything was done: a disabled
// command still returns true. Only an id the view does not know gives false.
bool CKorvantisView::OnViewCommand(int id) {
    id = edit_command_of_key(id);
    auto* container = dynamic_cast<CContainer*>(shown_);
    switch (id) {
    case ID_EDIT_SELECT:
        if (container != nullptr) dlg_select_module(*container).DoModal();
        return true;
    case ID_PREFAB_MAIN:
        // The test also guards the dereference, since the command is enabled only when a container
        // is shown.
        if (IsViewCommandEnabled(id) == true) InsertPrefab(*container, view_kind_, -1, -1);
        return true;
    case ID_LOCK_MODULE:
        if (container == nullptr) return true;
        // The views of the container rebuild themselves for the new state, this one among them.
        container->OnMenuCommand(view_kind_, ID_CONTAINER_LOCKED);
        // The lock is kept in the file: leaving without saving asks first.
        if (CKorvantisDocBase* document = container->GetDocument()) document->SetModifiedFlag(true);
        return true;
    default:
        break;
    }
    const edit_command* command = find_edit_command(id);
    if (command == nullptr) return false;
    // The state is tested again here, so a disabled command does nothing however it arrives.
    // Passing the test also means that a container is shown, which is what allows shown_ to be
    // dereferenced below.
    if (IsViewCommandEnabled(id) != true) return true;
    CDocOb& shown = *shown_;
    const std::string description =
        command->description != 0 ? load_resource_string(command->description) : "";
    CKorvantisDocBase* document = shown.GetDocument();
    // The history is missing when there is no document or when its history is not a CommandMgr;
    // the command then runs directly on the object without an undo step.
    auto* undo = document != nullptr ? dynamic_cast<CommandMgr*>(document->GetUndoHistory()) : nullptr;
    try {
        if (undo != nullptr)
            undo->ExecuteObjectCommand(shown, view_kind_, id, description);
        else
            shown.OnMenuCommand(view_kind_, id);
    } catch (const std::exception& e) {
        // A failing command ends in a message box instead of letting the exception leave the
        // handler. A failed paste reads "Paste failed: " and then the exception's text.
        platform::MessageBox(std::string(command->name) + " failed: " + e.what(), {},
                             platform::mb_ok | platform::mb_icon_error);
    }
    return true;
}

void CKorvantisView::OnPaint(platform::DeviceContext& dc) {
    // The background goes first, and only within the clip box, so that parts no visual covers do
    // not keep old pixels.
    dc.FillSolidRect(dc.GetClipBox(), platform::sys_color(platform::SysColor::window));
    root_.PaintTiled(dc);
}

void CKorvantisView::OnSize(int /*cx*/, int /*cy*/) {
    FitHosted();
}

void CKorvantisView::OnKeyDown(unsigned key, unsigned repeat, unsigned flags) {
    root_.OnKeyDownRoute(key, repeat, flags);
}

void CKorvantisView::OnKeyUp(unsigned key, unsigned repeat, unsigned flags) {
    root_.OnKeyUpRoute(key, repeat, flags);
}

void CKorvantisView::OnChar(unsigned character, unsigned repeat, unsigned flags) {
    root_.OnCharRoute(character, repeat, flags);
}

void CKorvantisView::OnLButtonDown(unsigned flags, int x, int y) {
    root_.OnLButtonDownRoute(flags, x, y);
}

void CKorvantisView::OnLButtonUp(unsigned flags, int x, int y) {
    root_.OnLButtonUpRoute(flags, x, y);
}

void CKorvantisView::OnMouseMove(unsigned flags, int x, int y) {
    root_.OnMouseMoveRoute(flags, x, y);
}

void CKorvantisView::OnMouseWheel(unsigned flags, int delta, int x, int y) {
    root_.OnMouseWheelRoute(flags, delta, x, y);
}

void CKorvantisView::OnRButtonUp(unsigned /*flags*/, int x, int y) {
    VisualPoint origin{};
    // The menu needs its point both in screen and in view coordinates. The offsets of the view
    // window and its parents are added up: a view at 4, 30 in a frame at 300, 200 in a main window
    // at 100, 50 gives 404, 280, so a click at 10, 10 opens the menu at 414, 290.
    for (const platform::Window* w = frame_ != nullptr ? &frame_->View() : nullptr; w != nullptr;
         w = w->GetParent()) {
        const VisualRect r = w->GetWindowRect();
        origin.x += r.left;
        origin.y += r.top;
    }
    root_.OnContextMenuRoute(origin.x + x, origin.y + y, x, y);
}

void CKorvantisView::OnCaptureLost() {
    root_.OnCaptureLost();
}

// Prefers the hosted visual's own window, then the view window; with neither, the picture is an
// empty surface of 0 by 0.
platform::Surface CKorvantisView::RenderOffscreen() {
    if (auto* hosted = dynamic_cast<CWndOb*>(GetHosted()); hosted != nullptr && hosted->GetWnd() != nullptr)
        return hosted->GetWnd()->RenderOffscreen();
    if (frame_ != nullptr) return frame_->View().RenderOffscreen();
    return platform::Surface(0, 0);
}

// A failure while rendering or writing gives false, and its reason is dropped.
bool CKorvantisView::SaveScreenshot(const std::string& path) {
    try {
        platform::save_surface_png(RenderOffscreen(), path);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

// --- Factory -------------------------------------------------------------------------------------------

namespace {

// A module's box in a structure view: its context menu carries the container's "&Insert" items
// and "Prefab...", which go to the view with the point where the menu was opened.
class structure_box final : public Ctl_Wnd {
  public:
    using Ctl_Wnd::Ctl_Wnd;
    void BuildContextMenu(VisualMenu& menu, int x, int y) override {
        Ctl_Wnd::BuildContextMenu(menu, x, y);
        FillInsertMenu(menu, GetViewType());
    }
    void OnMenuCommand(int id, int x, int y) override {
        CVisualOb* parent = GetParent();
        if (id != ID_PREFAB_CONTEXT || parent == nullptr) {
            Ctl_Wnd::OnMenuCommand(id, x, y);
            return;
        }
        // The point is relative to the box and has to become relative to the parent's visible
        // area: the box's position is added and the scroll offset taken off. A click at 5, 8 in a
        // box at 300, 120 under a parent scrolled by 200, 0 is passed on as 105, 128.
        const VisualRect r = GetRect();
        const VisualPoint scroll = parent->GetScrollOffset();
        parent->OnMenuCommand(id, x + r.left - scroll.x, y + r.top - scroll.y);
    }
};

} // namespace

// Only structure views get the box with the insert items; for other kinds the base class decides.
CVisualOb* shell_visual_factory::CreateModuleVisual(CUG& module, int view_kind) {
    if (view_kind != VIEW_STRUCTURE) return panel_item_visuals::CreateModuleVisual(module, view_kind);
    return new structure_box(&module, view_kind);
}

// Adds the children in a fixed order: the title, then the program box if there is one, then the
// plugs. Plugs belong to structure views only, and those hidden on the module are left out.
void shell_visual_factory::BuildModuleVisual(CUG& module, CVisualOb& box) {
    auto* title = new CUGWndTitle(&module);
    title->SetFlags(VF_OWNED, true);
    if ((module.GetModuleFlags() & MI_PANEL_TITLE_STYLE) != 0) title->SetIconId(ICON_MODULE_FLAGGED);
    box.AddChild(title, false);
    // A container that holds a "Patch Select" module shows its program box under the caption; it
    // draws the box itself, in a host painted into the view.
    if (auto* container = dynamic_cast<CContainer*>(&module);
        container != nullptr && container->HasPatchSelectModule())
        container->CreateOwnerDrawnVisual(&box);
    if (box.GetViewType() != VIEW_STRUCTURE) return;
    for (CPlug2* plug : module.GetPlugs())
        if (plug->IsShownOnModule()) box.AddChild(new CPlugWnd(plug), false);
}

CVisualOb* shell_visual_factory::CreateWireVisual(CLine2& wire, int view_kind) {
    // Wires have no visual outside a structure view, so callers must accept null.
    if (view_kind != VIEW_STRUCTURE) return nullptr;
    return new CLineWnd(&wire);
}

// Nests the container's view in a scrolling frame and that in the host, with the patch selector
// around the frame in a panel that has one. For other kinds of view it returns false and leaves
// the host untouched.
bool shell_visual_factory::BuildContainerFrame(CContainer& container, CVisualOb& host) {
    const int kind = host.GetViewType();
    if (kind != VIEW_STRUCTURE && kind != VIEW_PANEL) return false;
    auto* frame = new ScrollDecorator();
    auto* view = new CMyView(&container);
    frame->AddChild(view, true);
    // The bar stays above the scrolling frame, so that it never scrolls out of sight.
    CVisualOb* outer = frame;
    if (kind == VIEW_PANEL && container.HasPatchSelectModule()) outer = container.CreatePatchSelector(frame);
    host.AddChild(outer, true);
    // Only the root of a view keeps a pointer to its hosted visual; another host just has it as a
    // child.
    if (auto* root = dynamic_cast<CKorvantisViewBase*>(&host)) root->SetHosted(outer);
    const DocPoint origin = container.GetViewOrigin(kind);
    // The stored scroll position is restored once everything is in place. One positive coordinate
    // is enough to set both; at 0, 0 the frame keeps its initial position.
    if (origin.x > 0 || origin.y > 0) frame->SetScrollPosition(origin.x, origin.y);
    return true;
}

// --- Document ------------------------------------------------------------------------------------------

void CKorvantisDoc::OpenWindow(CDocOb& object, int view_kind, const std::string& title, int window_kind) {
    // Without a callback the request is dropped, so a document can exist with no windows at all.
    if (open_) open_(object, view_kind, title, window_kind);
}

void CKorvantisDoc::UpdateAllViews(void* /*sender*/, intptr_t hint, CDocOb* object) {
    // The sender is not passed on, so the callback cannot tell which view caused the change.
    if (update_) update_(hint, object);
}

} // namespace kv
