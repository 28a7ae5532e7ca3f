/*
 * Shows a tab box on a panel and keeps visuals for the items of its current page. The box holds
 * the entries, each an object with a page number, while the window holds only visuals, which it
 * destroys and makes again whenever the page or the skin changes. Open starts observing the box,
 * takes the items' visuals off the panel and shows the page; Close undoes the observing and
 * destroys the owned visuals. Dragging moves an item's existing visual between panel and box, and
 * changes the box's entries along with it. In edit mode the window also draws its outline and,
 * with high quality graphics, the caption.
 */
#include "panels/tab_box_wnd.h"

#include "editors/editor_services.h"
#include "editors/tab_box.h"
#include "model/document/container.h"
#include "model/document/objects/ug.h"
#include "panels/control_frame.h"
#include "panels/multi_line.h"
#include "platform/framework/user_services.h"
#include "platform/gui/device_context.h"
#include "platform/gui/font.h"
#include "platform/gui/system.h"

#include <algorithm>
#include <array>

namespace kv {

namespace {

constexpr int notify_page_changed = 52;
constexpr platform::ColorRef outline_green = platform::rgb(0, 255, 0);
constexpr uint8_t caption_alpha = 100;
constexpr size_t caption_characters = 99;

// The visual that shows a panel item: the child itself, or for an item's edit handles (its
// grab, a sibling in front of its frame) the frame they stand for. Null for a grab whose frame is
// gone and for a child that shows no object.
CVisualOb* framed_visual(CVisualOb* child) {
    if (auto* grab = dynamic_cast<control_frame_grab*>(child)) return grab->GetFrame();
    return child->GetDocObject() != nullptr ? child : nullptr;
}

// A tab box's frame (its picture is the frame's widget), the picture itself, or any visual of a
// tab box.
bool shows_tab_box(CVisualOb* visual) {
    if (dynamic_cast<CTabBoxWnd*>(visual) != nullptr ||
        dynamic_cast<CTabBox*>(visual->GetDocObject()) != nullptr)
        return true;
    auto it = visual->CreateChildIterator();
    for (it->First(); !it->IsDone(); it->Next())
        if (dynamic_cast<CTabBoxWnd*>(it->CurrentItem()) != nullptr) return true;
    return false;
}

// The first characters of a UTF-8 text (never a part of one).
std::string first_characters(const std::string& text, size_t count) {
    size_t seen = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        // Bytes of the form 10xxxxxx continue a character and are not counted. The cut falls where
        // the character after the last wanted one starts: with a count of 2, "aéb" (4 bytes) is
        // cut at index 3, which keeps both bytes of the é.
        if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
        if (seen++ == count) return text.substr(0, i);
    }
    return text;
}

// Text drawn in a colour blended with alpha (0 to 255) over what lies below, clipped like every
// drawing of the context. The glyphs are drawn white on black first; their grey levels are the
// cover of each pixel.
void draw_translucent_text(platform::DeviceContext& dc, int x, int y, const std::string& text,
                           const std::shared_ptr<const platform::Font>& font, platform::ColorRef colour,
                           uint8_t alpha) {
    if (text.empty()) return;
    const VisualSize extent = font->text_extent(text);
    if (extent.cx <= 0 || extent.cy <= 0) return;
    // The surface must start black, because whatever grey is found in it afterwards is taken as
    // glyph cover.
    platform::Surface glyphs(extent.cx, extent.cy, 0);
    {
        platform::DeviceContext gdc(glyphs);
        gdc.SelectFont(font);
        gdc.SetBkMode(platform::BkMode::transparent);
        gdc.SetTextColor(platform::rgb(255, 255, 255));
        gdc.SetTextAlign(platform::ta_left | platform::ta_top);
        gdc.TextOut(0, 0, text);
    }
    const VisualPoint origin = dc.GetViewportOrg();
    platform::Surface& target = dc.surface();
    // The text box and the clip box are in the context's coordinates, so they are intersected
    // before the shift by the viewport origin; the surface's bounds are in pixels and come after
    // it. The loops can then write to the target without further checks.
    const VisualRect area = VisualRect{x, y, x + extent.cx, y + extent.cy}
                                .intersect(dc.GetClipBox())
                                .offset(origin.x, origin.y)
                                .intersect(target.bounds());
    const uint32_t pixel = platform::to_pixel(colour);
    for (int dy = area.top; dy < area.bottom; ++dy) {
        uint32_t* row = target.row(dy);
        for (int dx = area.left; dx < area.right; ++dx) {
            // Takes the origin and the text position off again to get from a target pixel back to
            // the glyph surface, which starts at 0, 0.
            const uint32_t g = glyphs.at(dx - origin.x - x, dy - origin.y - y);
            // Where the channels differ, the strongest counts. A full glyph pixel with alpha 100
            // gives 255 * 100 / 255 = 100, and very faint ones round down to 0 and are skipped.
            const uint32_t cover = std::max({g >> 16 & 0xFF, g >> 8 & 0xFF, g & 0xFF}) * alpha / 255;
            if (cover == 0) continue;
            uint32_t blended = 0;
            for (int shift = 0; shift <= 16; shift += 8) {
                const uint32_t below = row[dx] >> shift & 0xFF;
                const uint32_t above = pixel >> shift & 0xFF;
                // Adding 127 rounds to the nearest value. Green 255 over 0 with a cover of 100
                // gives (0 + 25500 + 127) / 255 = 100, and a red of 255 below green text drops to
                // 155.
                const uint32_t channel = (below * (255 - cover) + above * cover + 127) / 255;
                blended |= channel << shift;
            }
            row[dx] = blended;
        }
    }
}

class tab_box_maker final : public tab_box_visual_maker {
  public:
    void AddTabBoxVisual(CTabBox& box, CVisualOb& parent) override {
        parent.AddOwnedChild(new CTabBoxWnd(&box), false);
    }
};

} // namespace

void install_tab_box_visuals() {
    // Static because the editor services keep a pointer to it after this function returns.
    static tab_box_maker maker;
    program_editor_services().tab_box_visuals = &maker;
}

// The view's container is the box's parent. It is null when there is no box or its parent is no
// container, and OnNotify allows for that.
CTabBoxWnd::CTabBoxWnd(CTabBox* box)
    : CMyView_base(box != nullptr ? dynamic_cast<CContainer*>(box->GetParent()) : nullptr), box_(box) {
    SetFlags(VF_RESIZABLE | VF_OWNED | VF_MOVABLE | VF_SELECTABLE_BOX, true);
}

CTabBoxWnd::~CTabBoxWnd() {
    CTabBoxWnd::Close();
    StopObservingBox();
}

// The flag keeps adding and removing the observer in pairs, so this may be called repeatedly. It
// needs box_ still set, so callers must clear the pointer only afterwards.
void CTabBoxWnd::StopObservingBox() {
    if (observing_box_ && box_ != nullptr) box_->RemoveObserver(this);
    observing_box_ = false;
}

// Each round looks for one owned child with a new iterator, because destroying a child changes the
// list being walked.
void CTabBoxWnd::DestroyOwnedChildren() {
    for (;;) {
        CVisualOb* owned = nullptr;
        auto it = CreateChildIterator();
        for (it->First(); !it->IsDone() && owned == nullptr; it->Next())
            if (it->CurrentItem()->IsFlagSet(VF_OWNED)) owned = it->CurrentItem();
        if (owned == nullptr) return;
        DestroyChild(owned);
    }
}

void CTabBoxWnd::Open() {
    if (IsOpen()) return;
    if (box_ != nullptr && !observing_box_) {
        box_->AddObserver(this);
        observing_box_ = true;
    }
    // NOLINTNEXTLINE(bugprone-parent-virtual-call): the box's items only, never the container's
    CPaintObject::Open();
    // The panel's own visuals of the items must go before the page is shown, or an item would
    // appear twice.
    RemoveItemsFromPanel();
    if (box_ != nullptr) ShowPage(box_->GetPage());
}

void CTabBoxWnd::Close() {
    // Done before the open check, so the observer is removed even when the window is not open.
    StopObservingBox();
    if (!IsOpen()) return;
    DestroyOwnedChildren();
    CPaintObject::Close();
}

int CTabBoxWnd::OnNotify(Notifier* notifier, int code, intptr_t data) {
    if (box_ != nullptr && notifier == static_cast<Notifier*>(box_)) {
        switch (code) {
        case NOTIFY_ENDING:
        case NOTIFY_DETACH:
            // The observer is removed while box_ is still valid; after that each method that uses
            // the box has to cope with null.
            StopObservingBox();
            box_ = nullptr;
            return 0;
        case notify_page_changed:
            ShowPage(box_->GetPage());
            // The caption names the page: the children's areas alone may not cover it.
            Invalidate(true);
            return 0;
        default:
            return CMyView_base::OnNotify(notifier, code, data);
        }
    }
    const bool from_container =
        GetContainer() != nullptr && notifier == static_cast<Notifier*>(GetContainer());
    if (from_container) {
        switch (code) {
        case NOTIFY_CHILD_ADDED:
            // Stops here and does not reach the base class: new objects in the container are not
            // this window's business unless they are entries of the box.
            return 0;
        case NOTIFY_CHILD_CHANGED: {
            // The panel made the item a visual of its own; it belongs in here.
            auto* object = reinterpret_cast<CDocOb*>(data);
            if (box_ == nullptr || object == nullptr || box_->FindEntry(object) == nullptr) return 0;
            RemoveItemsFromPanel();
            ShowPage(box_->GetPage());
            return 0;
        }
        case NOTIFY_SKIN_CHANGED:
            if (box_ != nullptr) ShowPage(box_->GetPage());
            Invalidate(true);
            return 0;
        default:
            break;
        }
    }
    return CMyView_base::OnNotify(notifier, code, data);
}

void CTabBoxWnd::Update() {
    if (box_ == nullptr || !IsOpen()) {
        CMyView_base::Update();
        return;
    }
    const int page = box_->GetPage();
    // Page -1 gives the items of all pages a visual for the time of the base update. The current
    // page is read beforehand and shown again afterwards.
    ShowPage(-1);
    CMyView_base::Update();
    ShowPage(page);
}

// Rebuilds rather than hides: all owned visuals go, then each entry on the page gets a new one.
// Page -1 selects every entry. It does nothing while the window is closed.
void CTabBoxWnd::ShowPage(int page) {
    if (!IsOpen() || box_ == nullptr) return;
    DestroyOwnedChildren();
    const int kind = GetViewType();
    // By position: an item that goes while its visual opens takes its entry along.
    for (size_t i = 0; box_ != nullptr && i < box_->GetEntries().size(); ++i) {
        // A copy, since the entry list may change while the visual opens. For the same reason the
        // loop tests box_ and the size again at each step.
        const CTabBox::entry e = box_->GetEntries()[i];
        if (page != -1 && e.page != page) continue;
        CVisualOb* visual = e.object->CreateVisual(kind);
        if (visual == nullptr) continue;
        // This flag is what lets DestroyOwnedChildren find the visual at the next page change.
        visual->SetFlags(VF_OWNED, true);
        AddChild(visual, false);
        visual->Open();
    }
}

// The window sits in a frame and the frame on the panel, so the panel is two parents up. Without
// both there is nothing to take away.
void CTabBoxWnd::RemoveItemsFromPanel() {
    CVisualOb* frame = GetParent();
    CVisualOb* panel = frame != nullptr ? frame->GetParent() : nullptr;
    if (panel == nullptr || box_ == nullptr) return;
    // One at a time from the front: closing a visual may take others (its edit handles) along.
    for (;;) {
        CVisualOb* found = nullptr;
        auto it = panel->CreateChildIterator();
        for (it->First(); !it->IsDone() && found == nullptr; it->Next()) {
            CUG* shown = it->CurrentItem()->GetDocObject();
            if (shown != nullptr && box_->FindEntry(shown) != nullptr) found = it->CurrentItem();
        }
        if (found == nullptr) return;
        // Once removed, the visual no longer belongs to the panel, so it is closed and deleted
        // here. ShowPage makes a new one inside the box.
        panel->RemoveChild(found);
        found->Close();
        delete found;
    }
}

// Takes in the selected children of source that lie wholly within this window's area and files
// them under the current page. One that only overlaps the edge stays where it is.
void CTabBoxWnd::AcceptDrop(CVisualOb* source) {
    if (box_ == nullptr || source == nullptr) return;
    // In the coordinates of the source's children, which scroll with its contents.
    const VisualPoint scroll = source->GetScrollOffset();
    const VisualPoint seen = MapPointTo(source, {0, 0});
    const VisualPoint at{seen.x + scroll.x, seen.y + scroll.y};
    const VisualRect own = GetClientRect();
    const VisualRect area{at.x, at.y, at.x + own.width(), at.y + own.height()};
    // The walk starts again after every move: the source's list changes under it.
    for (;;) {
        CVisualOb* moving = nullptr;
        auto it = source->CreateChildIterator();
        for (it->First(); !it->IsDone() && moving == nullptr; it->Next()) {
            CVisualOb* child = it->CurrentItem();
            // The box's own frame is a child of the source as well and must not be moved into
            // itself.
            if (child == GetParent() || !child->IsSelected()) continue;
            const VisualRect r = child->GetRect();
            const bool inside =
                r.left >= area.left && r.top >= area.top && r.right <= area.right && r.bottom <= area.bottom;
            if (!inside) continue;
            CVisualOb* item = framed_visual(child);
            if (item == nullptr) continue;
            if (shows_tab_box(item)) {
                // Ends the whole drop, not just this item; items moved in earlier rounds stay in
                // the box.
                platform::MessageBox(MSG_TAB_BOX_NESTED, {}, platform::mb_ok | platform::mb_icon_error);
                return;
            }
            moving = item;
        }
        if (moving == nullptr) return;
        CUG* object = moving->GetDocObject();
        moving->Close();
        source->RemoveChild(moving);
        AddChild(moving, false);
        box_->AddEntry(object, box_->GetPage());
        // Turns source coordinates into the window's own. With the window seen at 40 and the
        // source scrolled by 100, area.left is 140, so an item at 150 ends up at 10.
        moving->OffsetRect({-area.left, -area.top});
        moving->Open();
    }
}

void CTabBoxWnd::OnDragEnd(int x, int y) {
    // A drag that ends inside the window only moved items within it, so they stay entries.
    if (GetClientRect().contains({x, y})) return;
    CVisualOb* frame = GetParent();
    CVisualOb* panel = frame != nullptr ? frame->GetParent() : nullptr;
    if (panel == nullptr) return;
    const VisualPoint scroll = panel->GetScrollOffset();
    const VisualPoint seen = MapPointTo(panel, {0, 0});
    // The window's position among the panel's children, scrolling included; adding it reverses the
    // shift made in AcceptDrop.
    const VisualPoint offset{seen.x + scroll.x, seen.y + scroll.y};
    for (;;) {
        CVisualOb* leaving = nullptr;
        auto it = CreateChildIterator();
        for (it->First(); !it->IsDone() && leaving == nullptr; it->Next()) {
            CVisualOb* child = it->CurrentItem();
            if (child->IsSelected() && framed_visual(child) != nullptr) leaving = child;
        }
        if (leaving == nullptr) return;
        TakeItemOut(leaving, panel, offset);
    }
}

// The visual may be an edit handle, in which case its frame is moved. The item is closed for the
// move and opened last, when its parent, the box's entries and its position are all settled.
void CTabBoxWnd::TakeItemOut(CVisualOb* visual, CVisualOb* new_parent, VisualPoint offset) {
    CVisualOb* item = visual != nullptr ? framed_visual(visual) : nullptr;
    if (item == nullptr || new_parent == nullptr) return;
    CUG* object = item->GetDocObject();
    item->Close();
    RemoveChild(item);
    new_parent->AddChild(item, false);
    if (box_ != nullptr) box_->RemoveEntry(object);
    item->OffsetRect(offset);
    item->Open();
}

void CTabBoxWnd::Draw(platform::DeviceContext& dc) {
    if (!InEditMode()) return;
    const VisualRect c = GetClientRect();
    // The right and bottom edges lie just outside the rectangle, so the last pixel inside is one
    // less: a width of 100 from 0 puts the line at 99.
    const int right = c.right - 1;
    const int bottom = c.bottom - 1;
    if (!high_quality_graphics()) {
        // The first corner is repeated because a polyline does not close itself. This branch
        // returns before the caption, so simple graphics show the outline only.
        const std::array<VisualPoint, 5> outline{
            {{c.left, c.top}, {right, c.top}, {right, bottom}, {c.left, bottom}, {c.left, c.top}}};
        const platform::Pen old = dc.SelectPen({platform::PenStyle::solid, 1, outline_green});
        dc.Polyline(outline);
        dc.SelectPen(old);
        return;
    }
    const std::array<platform::PointF, 4> corners{{{static_cast<float>(c.left), static_cast<float>(c.top)},
                                                   {static_cast<float>(right), static_cast<float>(c.top)},
                                                   {static_cast<float>(right), static_cast<float>(bottom)},
                                                   {static_cast<float>(c.left), static_cast<float>(bottom)}}};
    platform::PathPen pen;
    pen.color = outline_green;
    pen.alpha = caption_alpha;
    pen.width = 1.0f;
    pen.join = platform::LineJoin::round;
    dc.DrawPath(corners, true, pen);
    if (box_ == nullptr) return;
    // 6 points at 96 dots per inch.
    const std::shared_ptr<const platform::Font> caption_font = platform::Font::get({"Arial", -8});
    draw_translucent_text(dc, 1, 1, first_characters(box_->GetCaption(), caption_characters), caption_font,
                          outline_green, caption_alpha);
}

} // namespace kv
