/*
 * Places the widgets of panel items in a view and lets the user select, move and resize them in
 * edit mode. A control_frame2 holds one widget and, in edit mode, puts a control_frame_grab in
 * front of itself in the same parent; the grab's ring takes the drags and passes the new rectangle
 * to the document item. The item's change notifications then bring the grab back in line. An
 * auto-sizing group fits itself around such frames where a container shows its panel on its parent
 * or on its module. The factory functions at the end create the frames, groups and widgets.
 */
#include "panels/control_frame.h"

#include "model/base/model_services.h"
#include "model/catalogue/module_info.h"
#include "model/document/container.h"
#include "model/document/document.h"
#include "model/document/objects/ug.h"
#include "model/document/objects/ug_panel_rect.h"
#include "panels/bmp_elements.h"
#include "panels/group.h"
#include "panels/panel_widget_factory.h"
#include "panels/wnd_ob.h"
#include "platform/gui/device_context.h"
#include "platform/gui/input.h"

#include <algorithm>

namespace kv {

// --- control_frame2 ------------------------------------------------------------------------------

control_frame2::control_frame2(CUG* item) : CPaintObject(item) {
    SetFlags(VF_AUTO_SIZE | VF_HIT_TRANSPARENT | VF_MOVABLE | VF_OWNED, true);
}

control_frame2::~control_frame2() {
    Close();
    // A frame that never opened still owns the widget it made.
    DeleteOwnedChildren();
}

// A frame has one child at most, its widget. The grab is a sibling and does not appear here.
std::unique_ptr<it_visual_ob> control_frame2::CreateChildIterator() {
    return std::make_unique<it_visual_ob_single>(widget_);
}

// May be called any number of times, and is, from Open and from GetPreferredSize: each half runs
// only while its pointer is null. The grab also needs a parent and edit mode, so a call made too
// early for it leaves it to a later one.
void control_frame2::AttachGrabHandles() {
    if (widget_ == nullptr) {
        if (CUG* item = GetDocObject()) item->AddControlsToVisual(this);
        // Checked again because the item may have added no widget; the frame then falls back to 20
        // x 20.
        if (widget_ != nullptr) {
            widget_->SetFlags(VF_OWNED, true);
            widget_->SetRect(GetClientRect());
            // The frame carries the widget's flag, since that is where the grab looks to decide
            // whether it has resize handles.
            if (widget_->IsFlagSet(VF_RESIZABLE)) SetFlags(VF_RESIZABLE, true);
        }
    }
    CVisualOb* parent = GetParent();
    if (grab_ == nullptr && parent != nullptr && InEditMode()) {
        grab_ = new control_frame_grab(this);
        // Not marked owned: the frame destroys its grab, so a parent destroying its owned
        // children never meets a grab that a frame among them destroyed already.
        parent->AddChild(grab_, true);
        grab_->Open();
    }
}

void control_frame2::Open() {
    StartObserving();
    // The widget must exist before UpdateAutoSize measures it, or the frame would take the
    // fallback size.
    AttachGrabHandles();
    UpdateAutoSize(nullptr);
    CPaintObject::Open();
}

void control_frame2::Close() {
    CPaintObject::Close();
    if (control_frame_grab* grab = grab_) {
        // Cleared first, so a second Close, such as the one from the destructor, finds nothing to
        // take down. ForgetFrame comes before the deletion, so the grab's destructor no longer
        // reaches back into this frame.
        grab_ = nullptr;
        grab->Close();
        grab->ForgetFrame();
        if (CVisualOb* parent = grab->GetParent())
            parent->DestroyChild(grab);
        else
            delete grab;
    }
}

VisualSize control_frame2::GetPreferredSize() {
    AttachGrabHandles();
    return widget_ != nullptr ? widget_->GetPreferredSize() : VisualSize{20, 20};
}

void control_frame2::UpdateAutoSize(CVisualOb* /*child*/) {
    VisualSize size = widget_ != nullptr ? widget_->GetPreferredSize() : VisualSize{20, 20};
    // For a resizable widget the preferred size is only a minimum: one that prefers 80 x 20 but
    // was drawn out to 120 x 30 stays at 120 x 30. Other widgets get exactly their preferred size.
    if (widget_ != nullptr && widget_->IsFlagSet(VF_RESIZABLE)) {
        const VisualRect current = widget_->GetRect();
        size.cx = std::max(size.cx, current.width());
        size.cy = std::max(size.cy, current.height());
    }
    const VisualRect r = GetRect();
    const VisualRect wanted{r.left, r.top, r.left + size.cx, r.top + size.cy};
    // Ends the chain: the parent is told only of a real change, so a parent that asks for another
    // fit does not start an endless round.
    if (wanted == r) return;
    CPaintObject::SetRect(wanted);
    if (CVisualOb* parent = GetParent()) parent->UpdateAutoSize(this);
}

void control_frame2::SetRect(const VisualRect& rect) {
    CPaintObject::SetRect(rect);
    // The widget fills the frame, in the frame's own coordinates, which start at 0, 0.
    if (widget_ != nullptr) widget_->SetRect({0, 0, rect.width(), rect.height()});
}

int control_frame2::OnNotify(Notifier* notifier, int code, intptr_t data) {
    // Skin news goes to the widget alone; the frame has nothing of its own to do for it.
    if (code == notify_widget_skin) {
        if (widget_ != nullptr) widget_->OnNotify(notifier, code, data);
        return 0;
    }
    return CPaintObject::OnNotify(notifier, code, data);
}

void control_frame2::AcceptDrop(CVisualOb* source_parent) {
    if (widget_ != nullptr) widget_->AcceptDrop(source_parent);
}

// --- control_frame_grab ----------------------------------------------------------------------------

control_frame_grab::control_frame_grab(control_frame2* frame) : frame_(frame) {
    SetFlags(VF_SELECTABLE_BOX | VF_MOVABLE, true);
}

control_frame_grab::~control_frame_grab() {
    // Covers a grab that dies before its frame: the frame drops its pointer, so its Close will not
    // touch a deleted object. After ForgetFrame the pointer is null and this is skipped.
    if (frame_ != nullptr && frame_->GetGrab() == this) frame_->ForgetGrab();
    StopObserving();
}

void control_frame_grab::ForgetFrame() {
    // The rectangle the grab had stays its own from now on.
    const VisualRect last = GetRect();
    StopObserving();
    frame_ = nullptr;
    SetOwnRect(last);
}

CUG* control_frame_grab::GetDocObject() {
    // While own_rect_only_ is set the grab claims to have no item, so the base class's SetRect
    // finds none to deal with.
    if (own_rect_only_ || frame_ == nullptr) return nullptr;
    return frame_->GetDocObject();
}

VisualRect control_frame_grab::GetRect() {
    CUG* item = GetDocObject();
    if (item == nullptr) return CPaintObject::GetRect();
    // Derived from the item on each call, so it is right even when the stored rectangle lags
    // behind. The ring lies outside the item on all four sides.
    return item->GetViewRect(GetViewType()).inflate(ring, ring);
}

void control_frame_grab::SetOwnRect(const VisualRect& rect) {
    own_rect_only_ = true;
    CPaintObject::SetRect(rect);
    own_rect_only_ = false;
}

// The reverse of GetRect: the ring is taken off before the item gets the rectangle, so setting
// what GetRect returned leaves the item where it was.
void control_frame_grab::SetRect(const VisualRect& rect) {
    SetOwnRect(rect);
    if (CUG* item = GetDocObject()) item->SetViewRect(GetViewType(), rect.inflate(-ring, -ring));
}

// Also the lower limit for resizing in DoMouseMove: the frame's preferred size plus a ring on
// either side.
VisualSize control_frame_grab::GetPreferredSize() {
    if (frame_ == nullptr) return {36, 36};
    const VisualSize s = frame_->GetPreferredSize();
    return {s.cx + 2 * ring, s.cy + 2 * ring};
}

bool control_frame_grab::IsSelected() {
    CUG* item = GetDocObject();
    return item != nullptr && item->IsSelected();
}

void control_frame_grab::SetSelected(bool selected) {
    CPaintObject::SetSelected(selected);
    if (CUG* item = GetDocObject()) item->SetSelected(selected, false);
}

bool control_frame_grab::IsSelectable() {
    // The grab of an unselected item is not selectable, so it does not get in the way of what lies
    // around the item.
    return InEditMode() && IsSelected();
}

bool control_frame_grab::HitTest(VisualPoint p) {
    const VisualRect c = GetClientRect();
    // Only the band counts. The grab lies in front of the frame, so a hit on the inside has to
    // pass through to the item.
    return c.contains(p) && !c.inflate(-ring, -ring).contains(p);
}

int control_frame_grab::OnNotify(Notifier* notifier, int code, intptr_t data) {
    CUG* item = GetDocObject();
    const bool from_item = item != nullptr && notifier == static_cast<Notifier*>(item);
    if (from_item && (code == NOTIFY_RECT_CHANGED || code == NOTIFY_SELECTED)) {
        if (code == NOTIFY_RECT_CHANGED) {
            // An item has a rectangle for each view type, and data names the one that changed; the
            // other views' changes do not concern this grab.
            if (data != GetViewType()) return 0;
            // frame_ cannot be null here, since the item was found through it. Only the grab's own
            // rectangle is set: SetRect would write back to the item that has just reported.
            SetOwnRect(frame_->GetRect().inflate(ring, ring));
        }
        // The selection lives in the item: only the picture follows it.
        InvalidateOwnRect();
        return 0;
    }
    return CPaintObject::OnNotify(notifier, code, data);
}

void control_frame_grab::Open() {
    StartObserving();
    UpdateAutoSize(nullptr);
    CPaintObject::Open();
}

void control_frame_grab::Close() {
    StopObserving();
    CPaintObject::Close();
}

bool control_frame_grab::Resizable() const {
    return frame_ != nullptr && frame_->IsFlagSet(VF_RESIZABLE);
}

std::vector<VisualRect> control_frame_grab::HandleSquares(VisualSize client) {
    std::vector<VisualRect> squares;
    for (int row = 0; row < 3; ++row)
        for (int column = 0; column < 3; ++column) {
            if (row == 1 && column == 1) continue;
            // Columns 0, 1 and 2 land at the start, the middle and the end: for a ring of 8 and a
            // width of 100 that is 0, 46 and 92. The centre is left out, which makes eight
            // squares. DoLButtonDown repeats this formula to find the handle under the mouse, so
            // the two must change together.
            const int x = (client.cx - ring) * column * 2 / 4;
            const int y = (client.cy - ring) * row * 2 / 4;
            squares.push_back({x, y, x + ring, y + ring});
        }
    return squares;
}

void control_frame_grab::DoLButtonDown(unsigned /*flags*/, int x, int y) {
    grab_code_ = grab_move;
    ActivateInParent();
    // Without the capture taken below, DoMouseMove ignores everything, so an item that is still
    // unselected cannot be dragged.
    if (!IsSelected()) return;
    anchor_ = {x, y};
    if (Resizable()) {
        const VisualRect c = GetClientRect();
        for (int row = 0; row < 3; ++row)
            for (int column = 0; column < 3; ++column) {
                if (row == 1 && column == 1) continue;
                const int hx = (c.width() - ring) * column * 2 / 4;
                const int hy = (c.height() - ring) * row * 2 / 4;
                if (VisualRect{hx, hy, hx + ring, hy + ring}.contains({x, y})) {
                    // Column in the low four bits, row above them: the bottom right handle is 2 +
                    // 16 * 2 = 34, which DoMouseMove splits again into 34 % 16 = 2 and 34 / 16 =
                    // 2.
                    grab_code_ = column + 16 * row;
                    SetCapture();
                    return;
                }
            }
    }
    SetCapture();
}

void control_frame_grab::DoMouseMove(unsigned /*flags*/, int x, int y) {
    if (GetCaptureObject() != this) return;
    if (grab_code_ == grab_move) {
        // A frame that scrolled by itself moved the content under a still pointer.
        VisualPoint scrolled{};
        if (CWndOb* window = FindParentWndOb()) scrolled = window->TakeScrollDelta();
        // The anchor is not moved on: mouse points are relative to the grab, which travels with
        // the item, so the pointer comes back to the anchor by itself. Whatever the grid held back
        // stays in the difference, so slow movements add up until they reach the next grid step.
        const VisualPoint delta{x - anchor_.x - scrolled.x, y - anchor_.y - scrolled.y};
        if (delta.x == 0 && delta.y == 0) return;
        if (CVisualOb* parent = GetParent()) parent->SnapSelectedToGrid(delta);
    } else {
        const int dx = x - anchor_.x;
        const int dy = y - anchor_.y;
        if (dx == 0 && dy == 0) return;
        VisualRect r = GetRect();
        const VisualSize minimum = GetPreferredSize();
        // A middle handle has column or row 1, which matches none of the tests below, so that
        // direction keeps its size.
        const int column = grab_code_ % 16;
        const int row = grab_code_ / 16;
        // The edge stops where the minimum size is reached: with the right edge at 200 and a
        // minimum width of 50, the left edge goes no further than 150. The anchor stays, because
        // the grab's origin moves along with this edge.
        if (column == 0) r.left = std::min(r.left + dx, r.right - minimum.cx);
        if (column == 2) {
            r.right = std::max(r.right + dx, r.left + minimum.cx);
            // Dragging the right edge leaves the origin in place, so the anchor has to follow the
            // mouse; otherwise the same distance would be added again with each event. The bottom
            // edge works alike.
            anchor_.x = x;
        }
        if (row == 0) r.top = std::min(r.top + dy, r.bottom - minimum.cy);
        if (row == 2) {
            r.bottom = std::max(r.bottom + dy, r.top + minimum.cy);
            anchor_.y = y;
        }
        SetRect(r);
    }
    // Reached only after a movement, as the zero cases returned above; a plain click does not mark
    // the document as modified.
    if (CKorvantisDocBase* document = GetDocument()) document->SetModifiedFlag(true);
}

void control_frame_grab::Draw(platform::DeviceContext& dc) {
    if (!InEditMode() || !IsSelected()) return;
    const VisualRect c = GetClientRect();
    const int w = c.width();
    const int h = c.height();
    // An inverted hatch: drawing the band twice removes it.
    const std::array<uint8_t, 8> rows{0x11, 0x44, 0x11, 0x44, 0x11, 0x44, 0x11, 0x44};
    const platform::Brush old_brush = dc.SelectBrush(platform::Brush::pattern8x8(rows));
    const platform::Pen old_pen = dc.SelectPen({platform::PenStyle::null, 0, 0});
    const platform::ColorRef old_back = dc.SetBkColor(platform::rgb(255, 255, 255));
    const platform::ColorRef old_text = dc.SetTextColor(platform::rgb(0, 0, 0));
    const platform::RasterOp old_op = dc.SetROP2(platform::RasterOp::xor_pen);
    // With a null pen Rectangle fills one pixel less on the right and at the bottom, hence the +
    // 1. The side strips run only between the top and bottom ones: under the XOR operation an
    // overlap in the corners would cancel itself out.
    dc.Rectangle(0, 0, w + 1, ring + 1);
    dc.Rectangle(0, h - ring, w + 1, h + 1);
    dc.Rectangle(0, ring, ring + 1, h - ring + 1);
    dc.Rectangle(w - ring, ring, w + 1, h - ring + 1);
    dc.SetROP2(old_op);
    dc.SetTextColor(old_text);
    dc.SetBkColor(old_back);
    dc.SelectPen(old_pen);
    dc.SelectBrush(old_brush);
    if (!Resizable()) return;
    // Drawn after the raster operation is restored, so the handles do not take part in the
    // inverting.
    const platform::Brush previous = dc.SelectBrush(platform::Brush::solid(platform::rgb(255, 255, 255)));
    for (const VisualRect& square : HandleSquares({w, h}))
        dc.Rectangle(square.left, square.top, square.right, square.bottom);
    dc.SelectBrush(previous);
}

// --- control_group -----------------------------------------------------------------------------------

control_group::control_group(CContainer* container) : CMyView_base(container) {
    SetFlags(VF_OWNED, true);
}

void control_group::SetFocus() {
    // Focus goes to the first child in tab order; the group takes it only when there is none.
    if (CVisualOb* best = first_in_tab_order(*this))
        best->SetFocus();
    else
        CMyView_base::SetFocus();
}

VisualSize control_group::GetPreferredSize() {
    VisualSize size{};
    for (CVisualOb* child : GetChildren()) {
        const VisualRect r = child->GetRect();
        const VisualSize p = child->GetPreferredSize();
        // Measured from the group's own corner with the child's preferred size, not its present
        // one: a child at 30 that prefers 50 needs a width of 80.
        size.cx = std::max(size.cx, r.left + p.cx);
        size.cy = std::max(size.cy, r.top + p.cy);
    }
    return size;
}

// --- control_group_auto_size ---------------------------------------------------------------------------

control_group_auto_size::control_group_auto_size(CContainer* container) : control_group(container) {
    SetFlags(VF_AUTO_SIZE | VF_HIT_TRANSPARENT, true);
}

control_group_auto_size::~control_group_auto_size() {
    Close();
    // Close has just reset this. It is set again so that children removed during the deletion do
    // not make a dying group fit itself.
    closing_ = true;
    // Children of a group that never opened are still owned here.
    DeleteOwnedChildren();
    // Children that are not owned live on, and their items must not keep a pointer to this group
    // as observer.
    for (CVisualOb* child : GetChildren())
        if (CUG* item = child->GetDocObject()) item->RemoveObserver(this);
}

VisualSize control_group_auto_size::GetPreferredSize() {
    VisualRect all{};
    for (CVisualOb* child : GetChildren()) all = all.unite(child->GetRect());
    // A side effect callers must know of: measuring also moves the origin, which painting and
    // invalidating use. Fit therefore saves the old one first.
    origin_ = {all.left, all.top};
    return {all.width(), all.height()};
}

void control_group_auto_size::Paint(platform::DeviceContext& dc) {
    // The children's coordinates start at the origin; PaintChildren shifts by it.
    PaintChildren(dc);
}

void control_group_auto_size::InvalidateRect(const VisualRect& rect) {
    // Turns children's coordinates into the group's: with the origin at 40, 10, a rectangle
    // starting at 50, 30 becomes one starting at 10, 20.
    CMyView_base::InvalidateRect(rect.offset(-origin_.x, -origin_.y));
}

void control_group_auto_size::AddChild(CVisualOb* child, bool at_front) {
    control_group::AddChild(child, at_front);
    // Observing the item is what brings its rectangle changes to OnNotify. The test keeps the
    // group from registering twice.
    if (CUG* item = child->GetDocObject(); item != nullptr && !item->HasObserver(this))
        item->AddObserver(this);
    Fit();
}

void control_group_auto_size::RemoveChild(CVisualOb* child) {
    if (CUG* item = child->GetDocObject()) item->RemoveObserver(this);
    control_group::RemoveChild(child);
    Fit();
}

int control_group_auto_size::OnNotify(Notifier* notifier, int code, intptr_t data) {
    // The container is excluded because its own rectangle says nothing about the children's; its
    // notifications go to the base class.
    if (code == NOTIFY_RECT_CHANGED && notifier != static_cast<Notifier*>(GetContainer())) {
        Fit();
        return 0;
    }
    return control_group::OnNotify(notifier, code, data);
}

void control_group_auto_size::Open() {
    // The children were given when the panel was made; a panel made empty looks once more.
    control_group::Open();
    // Has to follow the base class's Open, because Fit does nothing while the group is closed; the
    // calls made by earlier AddChild calls had no effect.
    Fit();
}

void control_group_auto_size::Close() {
    // Keeps Fit quiet while closing takes the children away one by one. It is reset afterwards so
    // that the group can be opened again.
    closing_ = true;
    control_group::Close();
    closing_ = false;
}

void control_group_auto_size::Fit() {
    if (!IsOpen() || closing_) return;
    const VisualRect old = GetRect();
    const VisualPoint old_origin = origin_;
    const VisualSize size = GetPreferredSize();
    if (size.cx != old.width() || size.cy != old.height())
        CPaintObject::SetRect({old.left, old.top, old.left + size.cx, old.top + size.cy});
    const bool moved = origin_.x != old_origin.x || origin_.y != old_origin.y;
    // The origin counts as a change too: when all children shift together the size stays the same,
    // yet everything is drawn elsewhere.
    if (size.cx == old.width() && size.cy == old.height() && !moved) return;
    if (CVisualOb* parent = GetParent()) parent->UpdateAutoSize(this);
    // Covers both the old and the new area, so a group that shrank also clears what it left. The
    // base class is called directly, as this rectangle is already in the group's coordinates.
    CMyView_base::InvalidateRect(GetClientRect().unite({0, 0, old.width(), old.height()}));
    if (moved) {
        // The children's rectangles are unchanged, but their place within the group is not. If the
        // origin goes from 40 to 30, a child at 50 moves from 10 to 20 in the group, an offset of
        // +10.
        const VisualPoint offset{old_origin.x - origin_.x, old_origin.y - origin_.y};
        for (CVisualOb* child : GetChildren()) child->OnMoved(offset);
    }
}

// --- the factory's panel-item part ---------------------------------------------------------------------

namespace {

// Holds a new widget until AddTo gives it to a visual, which owns it from then on. A widget that
// was not handed over dies with this holder. After AddTo the holder is empty and GetFeatures
// returns null, so the features have to be fetched before.
class owned_panel_widget final : public panel_item_widget {
  public:
    explicit owned_panel_widget(std::unique_ptr<CVisualOb> widget) : widget_(std::move(widget)) {}
    has_features* GetFeatures() override { return dynamic_cast<has_features*>(widget_.get()); }
    void AddTo(CVisualOb& visual) override { visual.AddOwnedChild(widget_.release(), false); }

  private:
    std::unique_ptr<CVisualOb> widget_;
};

// Takes ownership of the record's visual and wraps it like any other panel widget; null in gives
// null out.
std::unique_ptr<panel_item_widget> adopt_record_visual(visual_object* made) {
    if (made == nullptr) return nullptr;
    // Every visual object a record makes is one of ours.
    auto* visual = dynamic_cast<CVisualOb*>(made);
    if (visual == nullptr) return nullptr;
    return std::make_unique<owned_panel_widget>(std::unique_ptr<CVisualOb>(visual));
}

} // namespace

panel_item_visuals::panel_item_visuals() {
    // A plain function that uses no state of this object, entered in the program-wide services.
    program_model_services().record_visuals = &adopt_record_visual;
}

CVisualOb* panel_item_visuals::CreateModuleVisual(CUG& module, int view_kind) {
    if (view_kind != VIEW_PANEL || !module.IsPanelItem()) return nullptr;
    // Records that show their own visual object keep it.
    if ((module.GetModuleFlags() & MI_CUSTOM_VISUAL) != 0) return nullptr;
    return CreatePanelFrame(module);
}

CVisualOb* panel_item_visuals::CreatePanelFrame(CUG& item) {
    return new control_frame2(&item);
}

void panel_item_visuals::AddEmbeddedPanel(CContainer& container, CVisualOb& visual) {
    const int kind = visual.GetViewType();
    // A panel view embeds the container's panel only if it shows its controls on the parent, a
    // structure view only if it shows them on the module; otherwise the visual stays as it is.
    if (!((kind == VIEW_PANEL && container.GetControlsOnParent()) ||
          (kind == VIEW_STRUCTURE && container.GetControlsOnModule())))
        return;
    auto* group = new control_group_auto_size(&container);
    for (CDocOb* child : container.GetChildren()) {
        CVisualOb* shown = nullptr;
        if (child->IsPanelItem()) {
            // Panel items get their frame directly, not by way of CreateModuleVisual and its flag
            // test. Other children may offer no panel visual and are then left out.
            if (auto* item = dynamic_cast<CUG*>(child)) shown = new control_frame2(item);
        } else {
            shown = child->CreateVisual(VIEW_PANEL);
        }
        if (shown != nullptr) group->AddOwnedChild(shown, false);
    }
    group->SetFlags(VF_CENTRE_H, true);
    // Added only once filled: the group is still closed until then, so its first fit, made in
    // Open, sees all the children.
    visual.AddOwnedChild(group, false);
}

std::unique_ptr<panel_item_widget> panel_item_visuals::CreatePanelWidget(int widget_type) {
    std::unique_ptr<CVisualOb> widget;
    if (widget_type == panel_item_widget::panel_widget_bitmap)
        widget = std::make_unique<CMyBmpCtrl2>();
    else
        widget = create_panel_widget(widget_type);
    // A type for which no widget could be made is passed on as null, not as an empty holder.
    if (widget == nullptr) return nullptr;
    return std::make_unique<owned_panel_widget>(std::move(widget));
}

int panel_item_visuals::GetViewKind(CVisualOb& visual) {
    return visual.GetViewType();
}

} // namespace kv
