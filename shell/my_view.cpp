/*
 * Shows one container's contents as a visual and turns mouse and menu input on it into edits of
 * that container. A press starts a rubber band and BeginWireDrag starts a wire; both then run
 * through the same capture, the same anchor_ and end_ points and the same move and release
 * handlers, with wiring_ telling them apart. Paint draws the drag only while this visual holds the
 * capture, so each change of the drag has to invalidate its area. Edits go to the container first
 * and are closed by an undo checkpoint afterwards, and a cancelled or refused insertion takes no
 * checkpoint.
 */
#include "shell/my_view.h"

#include "model/catalogue/file_kinds.h"
#include "model/catalogue/module_factory.h"
#include "model/document/container.h"
#include "model/document/document.h"
#include "model/document/objects/line.h"
#include "model/document/objects/plug.h"
#include "model/document/objects/ug.h"
#include "model/undo/command_mgr.h"
#include "panels/control_frame.h"
#include "panels/panel_services.h"
#include "panels/param_controls.h"
#include "panels/scroll_decorator.h"
#include "panels/skin.h"
#include "panels/wnd_ob.h"
#include "platform/framework/text.h"
#include "platform/framework/user_services.h"
#include "platform/gui/device_context.h"
#include "platform/gui/input.h"
#include "platform/gui/menu.h"
#include "shell/insert_menu.h"
#include "shell/string_table.h"

#include <algorithm>
#include <exception>

namespace kv {

namespace {

// Puts two corners in left, top, right, bottom order, since a drag may run in any direction: (30,
// 5) and (10, 20) give 10, 5, 30, 20.
VisualRect normalised(VisualPoint a, VisualPoint b) {
    return {std::min(a.x, b.x), std::min(a.y, b.y), std::max(a.x, b.x), std::max(a.y, b.y)};
}

} // namespace

CMyView::CMyView(CContainer* container) : CMyView_base(container) {
    SetFlags(VF_WANTS_FOCUS | VF_FILL_HEIGHT | VF_FILL_WIDTH | VF_OWNED | VF_SELECTABLE, true);
}

CMyView::~CMyView() {
    // Stops observing the plug first; otherwise a plug outliving this visual would go on notifying
    // a destroyed object.
    SetWireStart(nullptr);
    CPaintObject::Close();
}

// The one place that changes wire_from_, so that the observer registration always matches it. The
// old plug is released before the new one is taken, and null only releases.
void CMyView::SetWireStart(CPlug2* plug) {
    if (wire_from_ != nullptr) wire_from_->RemoveObserver(this);
    wire_from_ = plug;
    if (wire_from_ != nullptr) wire_from_->AddObserver(this);
}

bool CMyView::InEditMode() {
    CContainer* container = GetContainer();
    return container != nullptr && container->CanEdit();
}

SkinInfo* CMyView::GetSkin() {
    CContainer* container = GetContainer();
    // Only a panel uses the skin its container names; the other view kinds take the skin of the
    // base class.
    if (GetViewType() == VIEW_PANEL && container != nullptr)
        return skin_list().FindSkin(container->GetSkin());
    return CMyView_base::GetSkin();
}

void CMyView::LoadBackground() {
    if (GetViewType() != VIEW_PANEL) return;
    SkinInfo* skin = GetSkin();
    // Without a skin the reference is empty, and DrawBackground then falls back to the plain
    // background tile.
    background_ = skin != nullptr ? skin->GetImage("background") : skin_image_ref();
}

void CMyView::Open() {
    // The image is fetched before the base class opens the visual, so background_ is already set
    // when opening leads to a first paint.
    LoadBackground();
    CMyView_base::Open();
}

int CMyView::OnNotify(Notifier* notifier, int code, intptr_t data) {
    // The wire's plug is tested first and its notifications end here: their codes must not reach
    // the switch below, which is meant for the other notifiers.
    if (wire_from_ != nullptr && notifier == static_cast<Notifier*>(wire_from_)) {
        // The plug a wire is dragged from went away: the drag can only end without a wire.
        if (code == NOTIFY_ENDING) SetWireStart(nullptr);
        return 0;
    }
    switch (code) {
    case 4:
        return 0;
    case 13:
        // Here data carries the address of a VisualPoint, which becomes the container's stored
        // origin for this view kind; a null address is ignored.
        if (CContainer* container = GetContainer(); container != nullptr && data != 0) {
            const auto* position = reinterpret_cast<const VisualPoint*>(data);
            container->SetViewOrigin(GetViewType(), position->x, position->y);
        }
        return 0;
    // The own background is replaced before the base class handles the change, so whatever it
    // redraws finds the new image.
    case NOTIFY_SKIN_CHANGED:
        LoadBackground();
        return CMyView_base::OnNotify(notifier, code, data);
    case notify_take_panel_size:
        if (GetViewType() == VIEW_PANEL) Update();
        return 0;
    default:
        return CMyView_base::OnNotify(notifier, code, data);
    }
}

void CMyView::Update() {
    CMyView_base::Update();
    CContainer* container = GetContainer();
    CVisualOb* frame = GetParent();
    if (container == nullptr || frame == nullptr) return;
    // Moves the children by minus the scroll offset: with a scroll of (40, 0), a child at left 100
    // goes to left 60. An offset of zero skips the loop.
    const VisualPoint scroll = frame->GetScrollOffset();
    if (scroll.x != 0 || scroll.y != 0)
        for (CDocOb* child : container->GetChildren()) {
            const DocRect r = child->GetViewRect(VIEW_PANEL);
            // An empty rectangle means the child has no place on the panel, and moving it would
            // only store a meaningless position.
            if (r.empty()) continue;
            child->SetViewRect(VIEW_PANEL, r.offset(-scroll.x, -scroll.y));
        }
    if (CKorvantisDocBase* document = container->GetDocument()) {
        // The area the panel is seen in: our scroll bars lie inside the frame's window.
        VisualRect client = frame->GetClientRect();
        if (auto* scroller = dynamic_cast<ScrollDecorator*>(frame)) client = scroller->GetViewRect();
        document->SetPanelSize(client.width(), client.height());
    }
}

void CMyView::Draw(platform::DeviceContext& dc) {
    if (!IsOpen()) return;
    DrawBackground(dc);
}

void CMyView::Paint(platform::DeviceContext& dc) {
    CMyView_base::Paint(dc);
    // Without the capture no drag is in progress, and anchor_ and end_ are just left over from the
    // last one.
    if (!IsOpen() || GetCaptureObject() != this) return;
    if (!wiring_) {
        dc.DrawFocusRect(normalised(anchor_, end_));
        return;
    }
    // Inverted, so that the line shows on every ground.
    const platform::RasterOp old_op = dc.SetROP2(platform::RasterOp::not_dest);
    // The pen and the raster operation are put back below, because whoever paints next with this
    // device context would otherwise draw inverted.
    const platform::Pen old_pen = dc.SelectPen({platform::PenStyle::solid, 1, 0});
    dc.MoveTo(anchor_.x, anchor_.y);
    dc.LineTo(end_.x, end_.y);
    dc.SelectPen(old_pen);
    dc.SetROP2(old_op);
}

VisualRect CMyView::DragArea() const {
    // The two extra pixels on each side take in the pen's width; a perfectly horizontal or
    // vertical wire would otherwise cover an empty area and never be repainted.
    return normalised(anchor_, end_).inflate(2, 2);
}

void CMyView::DrawBackground(platform::DeviceContext& dc) {
    CAnimBitmap* image = background_.get();
    if (image == nullptr || !image->HasPixels()) {
        FillBackgroundTile(dc);
        return;
    }
    const VisualRect clip = dc.GetClipBox();
    // An image without a frame size counts as a single frame covering the whole image. A size
    // still not positive is refused below, as it would divide by zero in floor_to and keep the
    // tiling loops from advancing.
    const int fw = image->GetFrameWidth() > 0 ? image->GetFrameWidth() : image->GetWidth();
    const int fh = image->GetFrameHeight() > 0 ? image->GetFrameHeight() : image->GetHeight();
    if (fw <= 0 || fh <= 0) {
        FillBackgroundTile(dc);
        return;
    }
    if (image->GetMouseResponse() == 0) {
        // Tiled from the multiples of the frame size at or before the clip box's edges.
        const auto floor_to = [](int v, int step) {
            // Integer division rounds towards zero, so negative values need their own branch to
            // round down: with a step of 32, 70 gives 64 and -5 gives -32.
            return v >= 0 ? v / step * step : -((-v + step - 1) / step) * step;
        };
        // Starting at multiples of the frame size keeps the pattern aligned between partial
        // repaints, while only the tiles that touch the clip box are drawn.
        for (int y = floor_to(clip.top, fh); y < clip.bottom; y += fh)
            for (int x = floor_to(clip.left, fw); x < clip.right; x += fw)
                image->Blit(dc, x, y, fw, fh, 0, 0);
        return;
    }
    // The image covers only its own frame at the top-left, so the ground is filled first for the
    // area beside and below it.
    FillBackgroundTile(dc);
    image->Blit(dc, 0, 0, fw, fh, 0, 0);
}

namespace {

constexpr int ID_SKIN_FIRST = 35128;
constexpr int ID_SKIN_LAST = 35177;

// Copies a menu tree into pop-up items, depth first and in the same order, so that the insert menu
// built for a menu bar can also serve in a context menu. A separator becomes an item with empty
// text.
std::vector<platform::PopupMenuItem> to_popup(const platform::Menu& menu) {
    std::vector<platform::PopupMenuItem> items;
    for (size_t i = 0; i < menu.GetItemCount(); ++i) {
        const platform::MenuItem& item = menu.item(i);
        platform::PopupMenuItem popup{
            item.id, item.separator ? std::string() : item.text, item.checked, item.enabled, {}};
        if (item.submenu) popup.children = to_popup(*item.submenu);
        items.push_back(std::move(popup));
    }
    return items;
}

} // namespace

void FillInsertMenu(VisualMenu& menu, int view_kind) {
    for (platform::PopupMenuItem& item : menu)
        if (item.id == 0 && item.text == "&Insert" && item.children.empty()) {
            platform::Menu insert;
            BuildInsertMenu(insert, ID_INSERT_CONTEXT_FIRST, view_kind, ModuleFactory::Instance());
            item.children = to_popup(insert);
        }
}

void CMyView::BuildContextMenu(VisualMenu& menu, int /*x*/, int /*y*/) {
    CContainer* container = GetContainer();
    if (container == nullptr) return;
    SetContextMenuObject(this);
    const int kind = GetViewType();
    container->AddEditMenuItems(menu, kind);
    FillInsertMenu(menu, kind);
    // The empty item separates the container's entries from those added below, and is left out
    // when there is nothing above it.
    if (!menu.empty()) menu.push_back({});
    if (InEditMode() && kind == VIEW_PANEL) {
        platform::PopupMenuItem skins{0, "&Skin", false, true, {}};
        const std::vector<std::string> names = skin_list().GetSkinNames();
        // The id range has room for 50 skins (35128 to 35177); names beyond that are not offered.
        for (size_t i = 0; i < names.size() && static_cast<int>(i) <= ID_SKIN_LAST - ID_SKIN_FIRST; ++i) {
            if (platform::equal_no_case(names[i], "global")) continue;
            // The id comes from the position in the full name list, counting the skipped "global"
            // too, because OnMenuCommand indexes that same list: the name at index 3 gets 35131.
            skins.children.push_back({ID_SKIN_FIRST + static_cast<int>(i),
                                      names[i],
                                      platform::equal_no_case(names[i], container->GetSkin()),
                                      true,
                                      {}});
        }
        menu.push_back(std::move(skins));
    }
    if (kind != VIEW_STRUCTURE) menu.push_back({ID_CONTAINER_STRUCTURE, "Structure...", false, true, {}});
    if (kind != VIEW_PANEL) menu.push_back({ID_CONTAINER_PANEL_EDIT, "Panel Edit...", false, true, {}});
}

bool InsertPrefab(CContainer& container, int view_kind, int x, int y) {
    file_browser* browser = program_panel_services().file_dialog;
    if (!container.CanEdit() || browser == nullptr) return false;
    std::string path;
    if (!browser->BrowseForFile(true, KIND_PREFAB, path)) return false;
    // A file the document reader refuses has said why and added nothing: no undo step for it.
    const size_t before = container.GetChildren().size();
    try {
        container.ImportFile(view_kind, path, x, y);
    } catch (const std::exception& e) {
        platform::MessageBox("Cannot insert the prefab " + path + ": " + e.what(), {},
                             platform::mb_ok | platform::mb_icon_error);
        return false;
    }
    // An unchanged number of children means the import added nothing, and a checkpoint now would
    // leave an undo step without effect.
    if (container.GetChildren().size() == before) return false;
    CKorvantisDocBase* document = container.GetDocument();
    if (auto* undo = document != nullptr ? dynamic_cast<CommandMgr*>(document->GetUndoHistory()) : nullptr)
        undo->TakeCheckpoint(load_resource_string(IDS_UNDO_INSERT_PREFAB));
    return true;
}

bool InsertModuleStep(CContainer& container, int view_kind, const std::string& module_id, int x, int y) {
    // An empty id is what a menu command without a matching module may bring, so it is turned away
    // here and not by each caller.
    if (module_id.empty() || !container.CanEdit()) return false;
    // A listed prefab comes in through the import, which answers no module: the children tell.
    const size_t before = container.GetChildren().size();
    container.InsertModule(view_kind, module_id, x, y);
    if (container.GetChildren().size() == before) return false;
    CKorvantisDocBase* document = container.GetDocument();
    if (auto* undo = document != nullptr ? dynamic_cast<CommandMgr*>(document->GetUndoHistory()) : nullptr)
        undo->TakeCheckpoint(load_resource_string(IDS_UNDO_INSERT_MODULE));
    return true;
}

// Call this after the change it names. A container without a document, or a document whose history
// is not a CommandMgr, simply gets no undo step.
void CMyView::TakeCheckpoint(const std::string& description) {
    CContainer* container = GetContainer();
    if (CKorvantisDocBase* document = container != nullptr ? container->GetDocument() : nullptr)
        if (auto* undo = dynamic_cast<CommandMgr*>(document->GetUndoHistory()))
            undo->TakeCheckpoint(description);
}

// Sorts the id in stages: edit items, prefab, structure and panel, skins, then insertable modules.
// Each stage returns once it has handled the id, and what none of them claims goes to the base
// class.
void CMyView::OnMenuCommand(int id, int x, int y) {
    CContainer* container = GetContainer();
    if (container != nullptr) {
        // The edit items of the menu; those that change the patch are undo steps, as from the
        // Edit menu.
        const char* description = nullptr;
        // Three outcomes for description: null means the id is no edit item and the search goes
        // on, an empty text means the container does it without an undo step, and other text names
        // the step.
        switch (id) {
        case ID_CONTAINER_VIEW_PASTE:
            if (!container->CanEdit()) return;
            container->Paste(x, y, GetViewType());
            TakeCheckpoint("Paste");
            return;
        case ID_CONTAINER_CUT:
            description = "Cut";
            break;
        case ID_CONTAINER_DELETE:
            description = "Delete";
            break;
        case ID_CONTAINER_CONTAINERISE:
            description = "Containerise Selection";
            break;
        case ID_CONTAINER_COPY:
        case ID_CONTAINER_TO_FRONT:
        case ID_CONTAINER_TO_BACK:
            description = "";
            break;
        default:
            break;
        }
        if (description != nullptr) {
            // The menu may have been built while editing was allowed, so the lock is asked again
            // when the command arrives.
            if (!container->CanEdit()) return;
            container->OnMenuCommand(GetViewType(), id);
            if (*description != 0) TakeCheckpoint(description);
            return;
        }
    }
    if (container != nullptr && id == ID_PREFAB_CONTEXT) {
        InsertPrefab(*container, GetViewType(), x, y);
        return;
    }
    if (container != nullptr && (id == ID_CONTAINER_STRUCTURE || id == ID_CONTAINER_PANEL_EDIT)) {
        container->OnMenuCommand(GetViewType(), id);
        return;
    }
    if (container != nullptr && id >= ID_SKIN_FIRST && id <= ID_SKIN_LAST) {
        const std::vector<std::string> names = skin_list().GetSkinNames();
        const auto index = static_cast<size_t>(id - ID_SKIN_FIRST);
        // The names are read anew here, so an index past the end of a list that has become shorter
        // is ignored.
        if (index < names.size()) {
            container->SetSkin(names[index]);
            // A skin choice takes no checkpoint, so the document has to be marked as modified
            // explicitly.
            if (CKorvantisDocBase* document = container->GetDocument()) document->SetModifiedFlag(true);
        }
        return;
    }
    if (container == nullptr || id < ID_INSERT_CONTEXT_FIRST || id > ID_INSERT_CONTEXT_LAST) {
        CMyView_base::OnMenuCommand(id, x, y);
        return;
    }
    // The offset turns a context menu id into the id of the matching main menu item, whose module
    // is then looked up; both menus thus share one table.
    InsertModuleStep(*container, GetViewType(), GetModuleIdForCommand(id + ID_INSERT_CONTEXT_OFFSET), x, y);
}

void CMyView::DoLButtonDown(unsigned flags, int x, int y) {
    CMyView_base::DoLButtonDown(flags, x, y);
    if (!InEditMode()) return;
    // Clears whatever an earlier wire drag left behind, so that this press is taken as a rubber
    // band.
    wiring_ = false;
    SetWireStart(nullptr);
    SetCapture();
    // With Shift or Ctrl held the selection survives the press, though a band drawn afterwards
    // still deselects what lies outside it.
    if ((flags & (platform::mk_shift | platform::mk_control)) == 0)
        if (CContainer* container = GetContainer()) container->SelectAllExcept(false, nullptr);
    anchor_ = {x, y};
    end_ = anchor_;
}

void CMyView::BeginWireDrag(CPlugWnd& plug_view) {
    SetCapture();
    // The plug view gives its anchor in its own coordinates; the drag works in those of this
    // visual, so the point is mapped once here.
    anchor_ = plug_view.MapPointTo(this, plug_view.GetWireAnchor());
    end_ = anchor_;
    wiring_ = true;
    SetWireStart(plug_view.GetPlug());
    InvalidateRect(DragArea());
}

void CMyView::DoMouseMove(unsigned /*flags*/, int x, int y) {
    if (GetCaptureObject() != this) return;
    // Near an edge the frame scrolls a step on its own: the point under the still pointer moves
    // through the contents by as much.
    VisualPoint scrolled{};
    if (CWndOb* window = FindParentWndOb()) scrolled = window->TakeScrollDelta();
    const VisualPoint p{x - scrolled.x, y - scrolled.y};
    // Taken before end_ moves. The union with the new area repaints both, which erases the old
    // line and draws the new one.
    const VisualRect old_area = DragArea();
    if (wiring_) {
        auto* target = dynamic_cast<CPlugWnd*>(FindObjectAt(p.x, p.y));
        std::string refusal;
        // A plug view lights up only if the connection would be accepted. The reason for a refusal
        // is dropped here, as a message on each mouse move would get in the way.
        if (target != nullptr && (wire_from_ == nullptr || target->GetPlug() == nullptr ||
                                  !wire_from_->CanConnect(target->GetPlug(), refusal)))
            target = nullptr;
        CPlugWnd::SetHighlighted(target);
    }
    end_ = p;
    InvalidateRect(old_area.unite(DragArea()));
}

void CMyView::DoLButtonUp(unsigned /*flags*/, int x, int y) {
    if (GetCaptureObject() != this) return;
    // Read before the capture is released, so that the release cannot change the answer.
    const bool lost = capture_lost_;
    ReleaseCapture();
    // Paint no longer draws the band or line once the capture is gone, so repainting the area
    // removes it.
    InvalidateRect(DragArea());
    if (wiring_) {
        wiring_ = false;
        CPlugWnd::SetHighlighted(nullptr);
        // A lost capture ends the drag where it is, without a connection.
        if (!lost) EndWire(x, y);
        // Comes after EndWire, which still needs the starting plug.
        SetWireStart(nullptr);
        return;
    }
    if (lost) {
        // After a lost capture the release point says nothing about the drag, so the band ends at
        // the last point the mouse was followed to.
        x = end_.x;
        y = end_.y;
    }
    EndBand(x, y);
}

void CMyView::EndWire(int x, int y) {
    auto* target = dynamic_cast<CPlugWnd*>(FindObjectAt(x, y));
    // wire_from_ is null here if the plug went away during the drag; the release then changes
    // nothing.
    if (target == nullptr || target->GetPlug() == nullptr || wire_from_ == nullptr) return;
    CLine2* wire = wire_from_->Connect(target->GetPlug());
    if (wire == nullptr) return;
    if (CContainer* container = GetContainer()) container->SelectAllExcept(false, nullptr);
    // The new wire ends up as the only selected object, so the next edit command applies to it.
    wire->SetSelected(true, false);
    TakeCheckpoint("Make Connection");
}

void CMyView::EndBand(int x, int y) {
    const VisualRect band = normalised(anchor_, {x, y});
    // A band of 4 pixels or less either way counts as a click with a slight movement and leaves
    // the selection alone; 5 by 5 is the smallest that selects.
    if (band.width() <= 4 || band.height() <= 4) return;
    // The children are gathered before any is selected, since a selection change may add or remove
    // visuals and upset a running iterator.
    std::vector<CVisualOb*> children;
    auto it = CreateChildIterator();
    for (it->First(); !it->IsDone(); it->Next()) children.push_back(it->CurrentItem());
    for (CVisualOb* child : children) {
        // A panel item's grab shares its item's selection, which the item's frame decides.
        if (dynamic_cast<control_frame_grab*>(child) != nullptr) continue;
        const VisualRect r = child->GetRect();
        // Both opposite corners must lie in the band: for a band from 0 to 100, a child from 20 to
        // 80 is selected and one from 20 to 120 is deselected.
        const bool inside = band.contains({r.left, r.top}) && band.contains({r.right, r.bottom});
        child->SetSelected(inside);
    }
}

} // namespace kv
