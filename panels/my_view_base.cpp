#include "panels/my_view_base.h"

#include "model/document/container.h"
#include "model/document/objects/ug.h"
#include "panels/control_frame.h"
#include "platform/gui/device_context.h"
#include "platform/gui/input.h"

#include <algorithm>
#include <array>
#include <bit>
#include <unordered_set>
#include <vector>

namespace kv {

namespace {

bool deferred_selection = false;
// Set while the arrow keys nudge: the move must not be floored away by the grid.
bool nudging = false;

} // namespace

CMyView_base::CMyView_base(CContainer* container) : container_(container) {
    if (container_ != nullptr) container_->AddObserver(this);
}

CMyView_base::~CMyView_base() {
    CPaintObject::Close();
    StopObservingContainer();
}

void CMyView_base::StopObservingContainer() {
    if (container_ != nullptr) container_->RemoveObserver(this);
    container_ = nullptr;
}

bool CMyView_base::GetDeferredSelection() noexcept {
    return deferred_selection;
}

std::unique_ptr<it_visual_ob> CMyView_base::CreateChildIterator() {
    // Whoever walks the list may change it: the children sorted into tiles may be gone.
    tiles_.serial = 0;
    return std::make_unique<it_visual_ob_list>(children_);
}

void CMyView_base::AddVisualFor(CDocOb* object) {
    if (object == nullptr) return;
    CVisualOb* visual = object->CreateVisual(GetViewType());
    if (visual == nullptr) return;
    visual->SetFlags(VF_OWNED, true);
    AddChild(visual, false);
    visual->Open();
}

void CMyView_base::Open() {
    if (IsOpen()) return;
    if (container_ != nullptr && children_.empty()) {
        // Every visual is in place before the first one opens: a visual that shows some of its
        // siblings' objects inside itself (a tab box) takes their visuals off this list as it
        // opens, wherever they stand in it.
        std::vector<CVisualOb*> made;
        for (CDocOb* child : container_->GetChildren()) {
            CVisualOb* visual = child != nullptr ? child->CreateVisual(GetViewType()) : nullptr;
            if (visual == nullptr) continue;
            visual->SetFlags(VF_OWNED, true);
            AddChild(visual, false);
            made.push_back(visual);
        }
        std::unordered_set<CVisualOb*> waiting(made.begin(), made.end());
        opening_ = &waiting;
        for (CVisualOb* visual : made)
            if (waiting.erase(visual) != 0 && !visual->IsOpen()) visual->Open();
        opening_ = nullptr;
    }
    CPaintObject::Open();
}

void CMyView_base::AddChild(CVisualOb* child, bool at_front) {
    CPaintObject::AddChild(child, at_front);
    if (dynamic_cast<control_frame_grab*>(child) != nullptr) {
        ++grabs_;
        return;
    }
    // A visual made where one that was deleted unseen stood takes its place in the index too.
    Unindex(child);
    // Wires show no module: nothing looks them up by one.
    const CUG* object = child->GetDocObject();
    if (object == nullptr) return;
    object_of_.emplace(child, object);
    by_object_.emplace(object, child);
}

void CMyView_base::RemoveChild(CVisualOb* child) {
    if (opening_ != nullptr) opening_->erase(child);
    if (children_.find(child) != children_.end()) {
        if (dynamic_cast<control_frame_grab*>(child) != nullptr)
            --grabs_;
        else
            Unindex(child);
    }
    CPaintObject::RemoveChild(child);
}

void CMyView_base::Unindex(const CVisualOb* child) {
    const auto known = object_of_.find(child);
    if (known == object_of_.end()) return;
    const auto [first, last] = by_object_.equal_range(known->second);
    for (auto it = first; it != last; ++it) {
        if (it->second == child) {
            by_object_.erase(it);
            break;
        }
    }
    object_of_.erase(known);
}

bool CMyView_base::FindIndexed(const CUG* object, bool open_only, CVisualOb*& found) {
    found = nullptr;
    if (object == nullptr) return true;
    if (grabs_ != 0) return false;
    const auto [first, last] = by_object_.equal_range(object);
    for (auto it = first; it != last; ++it) {
        CVisualOb* child = it->second;
        if (child->GetDocObject() != object || (open_only && !child->IsOpen())) continue;
        if (found != nullptr) return false;
        found = child;
    }
    return true;
}

CVisualOb* CMyView_base::FindVisualOf(const CUG* object) {
    if (CVisualOb* found = nullptr; FindIndexed(object, false, found)) return found;
    // A panel item's grab shows the same object, but it belongs to the item's frame.
    for (CVisualOb* child : children_)
        if (object != nullptr && child->GetDocObject() == object &&
            dynamic_cast<control_frame_grab*>(child) == nullptr)
            return child;
    return nullptr;
}

int CMyView_base::OnNotify(Notifier* notifier, int code, intptr_t data) {
    const bool from_container = container_ != nullptr && notifier == static_cast<Notifier*>(container_);
    if (!from_container) return CPaintObject::OnNotify(notifier, code, data);
    switch (code) {
    case NOTIFY_ENDING:
    case NOTIFY_DETACH:
        StopObservingContainer();
        return 0;
    case NOTIFY_CHILD_CHANGED: {
        if (CVisualOb* old = FindVisualOf(reinterpret_cast<CUG*>(data))) DestroyChild(old);
        if (IsOpen()) AddVisualFor(reinterpret_cast<CDocOb*>(data));
        return 0;
    }
    case NOTIFY_PLUGS_CHANGED:
        if (CVisualOb* visual = FindVisualOf(reinterpret_cast<CUG*>(data));
            visual != nullptr && visual->IsOpen()) {
            visual->Close();
            visual->Open();
            visual->BringToFront();
        }
        return 0;
    case NOTIFY_CHILD_ADDED: {
        if (!IsOpen()) return 0;
        auto* object = reinterpret_cast<CDocOb*>(data);
        // An object shown again (items a tab box gives back) keeps the one visual it has here.
        if (object == nullptr || FindVisualOf(dynamic_cast<CUG*>(object)) != nullptr) return 0;
        CVisualOb* visual = object->CreateVisual(GetViewType());
        if (visual == nullptr) return 0;
        visual->SetFlags(VF_OWNED, true);
        AddChild(visual, false);
        visual->Open();
        KeepChildInside(visual);
        return 0;
    }
    case NOTIFY_MOVED_TO_FRONT:
    case NOTIFY_MOVED_TO_BACK: {
        CVisualOb* shown = nullptr;
        if (!FindIndexed(reinterpret_cast<CUG*>(data), true, shown))
            return CPaintObject::OnNotify(notifier, code, data);
        if (shown == nullptr) return 0;
        if (code == NOTIFY_MOVED_TO_FRONT)
            shown->BringToFront();
        else
            shown->SendToBack();
        return 0;
    }
    case NOTIFY_SKIN_CHANGED: {
        std::vector<CVisualOb*> open;
        for (CVisualOb* child : children_)
            if (child->IsOpen()) open.push_back(child);
        for (CVisualOb* child : open) {
            // Closing a frame destroys its grab, which may stand later in the list.
            if (children_.find(child) == children_.end()) continue;
            child->Close();
            child->Open();
        }
        Invalidate(true);
        return 0;
    }
    default:
        return CPaintObject::OnNotify(notifier, code, data);
    }
}

int CMyView_base::GetGridSize() {
    if (nudging) return 1;
    CVisualOb* parent = GetParent();
    return parent != nullptr ? parent->GetGridSize() : 1;
}

void CMyView_base::ActivateChild(CVisualOb* child, bool focus) {
    if (child == nullptr) return;
    if (focus) {
        if (child->WantsFocus())
            child->SetFocus();
        else
            SetFocus();
    }
    SetMoved(false);
    if (!InEditMode()) {
        CPaintObject::ActivateChild(child, false);
        return;
    }
    CUG* object = child->GetDocObject();
    if (object == nullptr) return;
    const unsigned keys = GetKeyFlags();
    const bool ctrl = (keys & platform::mk_control) != 0;
    const bool shift = (keys & platform::mk_shift) != 0;
    const bool select = !(ctrl && object->IsSelected());
    // The flag belongs to this press: a press with Shift or Ctrl never selects alone.
    deferred_selection = !shift && !ctrl;
    bool exclusive = false;
    if (!object->IsSelected() && deferred_selection) {
        exclusive = true;
        deferred_selection = false;
    }
    object->SetSelected(select, exclusive);
}

CKorvantisDocBase* CMyView_base::GetDocument() {
    if (container_ != nullptr)
        if (CKorvantisDocBase* document = container_->GetDocument()) return document;
    return CPaintObject::GetDocument();
}

void CMyView_base::OnChildButtonUp(CVisualOb* child) {
    if (child == nullptr) return;
    CUG* object = child->GetDocObject();
    if (object != nullptr && deferred_selection && !GetMoved())
        object->SetSelected(object->IsSelected(), true);
}

void CMyView_base::DoKeyDown(unsigned key, unsigned repeat, unsigned flags) {
    VisualPoint step{};
    switch (key) {
    case platform::vk_left:
        step = {-1, 0};
        break;
    case platform::vk_up:
        step = {0, -1};
        break;
    case platform::vk_right:
        step = {1, 0};
        break;
    case platform::vk_down:
        step = {0, 1};
        break;
    default:
        break;
    }
    if (step.x != 0 || step.y != 0) {
        nudging = true;
        SnapSelectedToGrid(step);
        nudging = false;
    }
    CPaintObject::DoKeyDown(key, repeat, flags);
}

void CMyView_base::InvalidateRect(const VisualRect& rect) {
    if (rect.empty()) return;
    // The bounds went to the window last time; the window still holds them.
    const bool bounds_sent = invalid_count_ > areas_kept_apart;
    const VisualRect sent = invalid_bounds_;
    invalid_bounds_ = invalid_count_ == 0 ? rect : invalid_bounds_.unite(rect);
    ++invalid_count_;
    // A paste or an open adds thousands of boxes, and each of their plugs invalidates its own
    // area inside bounds sent already. Where this view stands in its window is part of what was
    // sent: once that moved, the bounds go again.
    const VisualPoint at = LocalToWindow(0, 0);
    const bool open = IsOpen();
    if (bounds_sent && invalid_bounds_ == sent && open && sent_open_ && at == sent_at_) return;
    sent_at_ = at;
    sent_open_ = open;
    CPaintObject::InvalidateRect(invalid_count_ <= areas_kept_apart ? rect : invalid_bounds_);
}

void CMyView_base::Paint(platform::DeviceContext& dc) {
    invalid_count_ = 0;
    invalid_bounds_ = {};
    CPaintObject::Paint(dc);
}

namespace {

// The pixels of one tile hidden by boxes painted later, a row of bits per pixel row.
class tile_cover {
  public:
    static constexpr int size = CWndOb::tile_size;
    static constexpr size_t words = size / 64;

    explicit tile_cover(const VisualRect& area) : area_(area) {}
    // The bounding box of the pixels of r (inside the area) that nothing hides; empty when all are.
    VisualRect Uncovered(const VisualRect& r) const {
        const std::array<uint64_t, words> mask = Masks(r);
        VisualRect out{r.right, r.bottom, r.left, r.top};
        for (int y = r.top; y < r.bottom; ++y) {
            const auto& row = rows_[static_cast<size_t>(y - area_.top)];
            for (size_t w = 0; w < words; ++w) {
                const uint64_t open = ~row[w] & mask[w];
                if (open == 0) continue;
                const int base = area_.left + static_cast<int>(w) * 64;
                out.top = std::min(out.top, y);
                out.bottom = y + 1;
                out.left = std::min(out.left, base + std::countr_zero(open));
                out.right = std::max(out.right, base + 64 - std::countl_zero(open));
            }
        }
        return out.empty() ? VisualRect{} : out;
    }
    void Hide(const VisualRect& r) {
        const std::array<uint64_t, words> mask = Masks(r);
        for (int y = r.top; y < r.bottom; ++y)
            for (size_t w = 0; w < words; ++w) rows_[static_cast<size_t>(y - area_.top)][w] |= mask[w];
    }

  private:
    // The bits of r's columns, word by word.
    std::array<uint64_t, words> Masks(const VisualRect& r) const {
        std::array<uint64_t, words> mask{};
        for (size_t w = 0; w < words; ++w) {
            const int base = area_.left + static_cast<int>(w) * 64;
            const int from = std::clamp(r.left - base, 0, 64), to = std::clamp(r.right - base, 0, 64);
            if (from >= to) continue;
            const uint64_t upto = to == 64 ? ~uint64_t{0} : (uint64_t{1} << to) - 1;
            mask[w] = upto & ~((uint64_t{1} << from) - 1);
        }
        return mask;
    }

    VisualRect area_;
    std::array<std::array<uint64_t, words>, size> rows_{};
};

} // namespace

void CMyView_base::PaintChildren(platform::DeviceContext& dc) {
    const CWndOb::tile_pass* pass = CWndOb::CurrentTilePass();
    // A single tile walks the list once either way; a context other than the paint's tile (a
    // picture of the view, say) has no tiles.
    if (pass == nullptr || pass->tile_dc != &dc || pass->columns * pass->rows < 2) {
        CPaintObject::PaintChildren(dc);
        return;
    }
    const VisualPoint scroll = GetScrollOffset();
    const VisualPoint origin = dc.GetViewportOrg();
    const int tile_x = pass->left + pass->column * CWndOb::tile_size;
    const int tile_y = pass->top + pass->row * CWndOb::tile_size;
    const VisualPoint shift{origin.x + tile_x, origin.y + tile_y};
    if (tiles_.serial != pass->serial || tiles_.shift != shift) SortIntoTiles(*pass, shift);
    const VisualRect visible = dc.GetClipBox();
    if (visible.empty()) return;
    std::vector<tile_child>& drawn = tiles_.drawn;
    drawn.clear();
    for (const uint32_t i : tiles_.tiles[static_cast<size_t>(pass->row) * tiles_.columns + pass->column]) {
        CVisualOb* child = tiles_.children[i];
        if (!child->IsOpen()) continue;
        const VisualRect r = child->GetRect().offset(-scroll.x, -scroll.y);
        const VisualRect part = r.intersect(visible);
        if (part.empty()) continue;
        drawn.push_back({child, r, part, child->GetPaintExtent()});
    }
    // From the front back: what boxes in front hide is left out of what lies behind them.
    if (visible.width() <= tile_cover::size && visible.height() <= tile_cover::size) {
        tile_cover cover(visible);
        for (auto it = drawn.rbegin(); it != drawn.rend(); ++it) {
            if (it->extent == paint_extent::spills) continue;
            const VisualRect part = it->part;
            it->part = cover.Uncovered(part);
            if (it->extent == paint_extent::opaque) cover.Hide(part);
        }
    }
    for (const tile_child& c : drawn) {
        if (c.part.empty()) continue;
        // Only what nothing in front hides; other children as they draw themselves.
        const bool clipped = c.extent != paint_extent::spills;
        if (clipped) dc.PushClip(c.part);
        const VisualPoint old = dc.OffsetViewportOrg(c.rect.left, c.rect.top);
        c.child->Paint(dc);
        dc.SetViewportOrg(old);
        if (clipped) dc.PopClip();
    }
}

void CMyView_base::SortIntoTiles(const CWndOb::tile_pass& pass, VisualPoint shift) {
    const VisualPoint scroll = GetScrollOffset();
    tiles_.serial = pass.serial;
    tiles_.shift = shift;
    tiles_.columns = pass.columns;
    tiles_.children.clear();
    const size_t count = static_cast<size_t>(pass.columns) * pass.rows;
    tiles_.tiles.resize(count);
    for (auto& tile : tiles_.tiles) tile.clear();
    constexpr int size = CWndOb::tile_size;
    // Back to front, as CVisualOb::PaintChildren walks: each tile's list comes out in drawing order.
    for (auto it = children_.rbegin(); it != children_.rend(); ++it) {
        CVisualOb* child = *it;
        if (!child->IsOpen()) continue;
        const VisualRect r =
            child->GetRect().offset(shift.x - scroll.x, shift.y - scroll.y).intersect(pass.area);
        if (r.empty()) continue;
        const auto index = static_cast<uint32_t>(tiles_.children.size());
        tiles_.children.push_back(child);
        const int first_column = (r.left - pass.left) / size, last_column = (r.right - 1 - pass.left) / size;
        const int first_row = (r.top - pass.top) / size, last_row = (r.bottom - 1 - pass.top) / size;
        for (int row = first_row; row <= last_row; ++row)
            for (int column = first_column; column <= last_column; ++column)
                tiles_.tiles[static_cast<size_t>(row) * pass.columns + column].push_back(index);
    }
}

} // namespace kv
