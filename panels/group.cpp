/*
 * Containers place child visuals in a grid, at free positions or inside a frame. In a grid,
 * AddItem records cells, GetPreferredSize measures them into row heights and column widths, and
 * SetRect measures again, hands out spare room and places the items. Draw later reads the row
 * heights left by that pass. Free and framed children have no cells; their sizes come straight
 * from the children. Focus given to a grid or free group passes to a child chosen by tab index.
 */
#include "panels/group.h"

#include "platform/gui/device_context.h"

#include <algorithm>
#include <stdexcept>

namespace kv {

namespace {

void check_index(int index) {
    if (index < 0) throw std::invalid_argument("negative row or column in a group");
}

// An index past the end counts as a size of 0, so a table column whose width was never set still
// has a start position.
int at_or_zero(const std::vector<int>& values, int index) {
    return index >= 0 && static_cast<size_t>(index) < values.size() ? values[static_cast<size_t>(index)] : 0;
}

// The index must not be negative, since the cast would turn it into a huge size. A later call may
// reallocate the vector, so use the returned reference before growing again.
int& grown(std::vector<int>& values, int index) {
    if (static_cast<size_t>(index) >= values.size()) values.resize(static_cast<size_t>(index) + 1, 0);
    return values[static_cast<size_t>(index)];
}

} // namespace

// Children with a negative tab index are skipped. The comparisons are strict, so among equal
// indices the first one iterated wins in both directions: with 2, -1, 0, 2 the choice is 0, or the
// first 2 while Shift is held.
CVisualOb* first_in_tab_order(CVisualOb& parent) {
    const bool backwards = (CVisualOb::GetKeyFlags() & platform::mk_shift) != 0;
    auto it = parent.CreateChildIterator();
    CVisualOb* best = nullptr;
    for (it->First(); !it->IsDone(); it->Next()) {
        CVisualOb* child = it->CurrentItem();
        const int t = child->GetTabIndex();
        if (t < 0) continue;
        if (best == nullptr || (backwards ? t > best->GetTabIndex() : t < best->GetTabIndex())) best = child;
    }
    return best;
}

// --- CGroup ------------------------------------------------------------------------------------

CGroup::CGroup() {
    SetFlags(VF_AUTO_SIZE | VF_PARENT_MENU, true);
}

CGroup::~CGroup() {
    // Closing must happen here: in the base destructor children_ would already be destroyed, and
    // virtual calls would no longer reach this class's CreateChildIterator.
    CPaintObject::Close();
    // A group that was built and never opened still holds its owned items.
    DeleteOwnedChildren();
}

CVisualOb* CGroup::AddItem(CVisualOb* visual, int row, int column) {
    // Both checks precede AddChild, so a refused index leaves neither a child nor a cell behind.
    check_index(row);
    check_index(column);
    CVisualOb::AddChild(visual, false);
    items_.push_back({visual, row, column});
    // Removing items does not lower this mark, so GetRowCount goes on counting rows that have
    // become empty.
    highest_row_ = std::max(highest_row_, row);
    return visual;
}

void CGroup::RemoveItem(CVisualOb* visual) {
    auto it =
        std::find_if(items_.begin(), items_.end(), [&](const group_item& i) { return i.visual == visual; });
    if (it != items_.end()) items_.erase(it);
}

void CGroup::RemoveChild(CVisualOb* child) {
    CVisualOb::RemoveChild(child);
    // Drops every cell of the child, where RemoveItem drops only the first. A cell left behind
    // would keep a pointer that the next measurement dereferences.
    std::erase_if(items_, [&](const group_item& i) { return i.visual == child; });
}

std::unique_ptr<it_visual_ob> CGroup::CreateChildIterator() {
    return std::make_unique<it_visual_ob_list>(children_);
}

// Each row takes its tallest item and each column its widest. With columns 30 and 40 wide, a
// single row 20 high and gaps of 2 and 4, the result is 30 + 2 + 40 + 2 = 74 by 20 + 4 = 24.
VisualSize CGroup::GetPreferredSize() {
    row_heights_.clear();
    // In table mode the widths belong to the owner and must survive; an item wider than its column
    // does not widen it.
    if (!table_mode_) column_widths_.clear();
    for (const group_item& item : items_) {
        const VisualSize s = item.visual->GetPreferredSize();
        // Row numbers that were skipped get height 0 here, yet each still adds a row gap to the
        // total.
        int& h = grown(row_heights_, item.row);
        h = std::max(h, s.cy);
        if (!table_mode_) {
            int& w = grown(column_widths_, item.column);
            w = std::max(w, s.cx);
        }
    }
    VisualSize total{};
    for (int w : column_widths_) total.cx += w + column_gap_;
    for (int h : row_heights_) total.cy += h + row_gap_;
    return total;
}

void CGroup::SetRect(const VisualRect& rect) {
    const VisualRect current = GetRect();
    // Item positions count from the group's own corner, so a pure move leaves them valid.
    if (rect.width() == current.width() && rect.height() == current.height()) {
        CPaintObject::SetRect(rect);
        return;
    }
    int stretch_column = -1;
    int stretch_row = -1;
    // When several items ask to fill, the last one in the list decides which row or column
    // stretches.
    for (const group_item& item : items_) {
        if (!table_mode_ && item.visual->IsFlagSet(VF_FILL_WIDTH)) stretch_column = item.column;
        if (item.visual->IsFlagSet(VF_FILL_HEIGHT)) stretch_row = item.row;
    }
    // This call also rebuilds the measured sizes. It must come before the spare room is added,
    // because measuring afresh would wipe that out.
    const VisualSize needed = GetPreferredSize();
    VisualRect r = rect;
    // A rect that is too narrow is widened to the right. Otherwise the stretching column takes the
    // surplus: needing 74 and given 100, a 40 wide column becomes 66. With no such column the
    // surplus stays empty.
    if (r.width() < needed.cx)
        r.right = r.left + needed.cx;
    else if (stretch_column >= 0)
        grown(column_widths_, stretch_column) += r.width() - needed.cx;
    if (r.height() < needed.cy)
        r.bottom = r.top + needed.cy;
    else if (stretch_row >= 0)
        grown(row_heights_, stretch_row) += r.height() - needed.cy;
    CPaintObject::SetRect(r);

    // A cell starts after all earlier columns and rows with their gaps: with column 0 at 30 and a
    // gap of 2, column 1 starts at 32.
    for (const group_item& item : items_) {
        int x = 0;
        for (int c = 0; c < item.column; ++c) x += at_or_zero(column_widths_, c) + column_gap_;
        int y = 0;
        for (int row = 0; row < item.row; ++row) y += at_or_zero(row_heights_, row) + row_gap_;
        const VisualSize s = item.visual->GetPreferredSize();
        const int column_width = at_or_zero(column_widths_, item.column);
        const int row_height = at_or_zero(row_heights_, item.row);
        // Without a flag the item keeps its own width at the left of the column. Centred, a 40
        // wide item in a 66 wide column moves in by 13; in a table column narrower than the item
        // the shift is negative.
        int width = s.cx;
        int dx = 0;
        if (item.visual->IsFlagSet(VF_FILL_WIDTH))
            width = column_width;
        else if (item.visual->IsFlagSet(VF_CENTRE_H))
            dx = (column_width - s.cx) / 2;
        int height = s.cy;
        int dy = 0;
        if (item.visual->IsFlagSet(VF_FILL_HEIGHT))
            height = row_height;
        else
            dy = (row_height - s.cy) / 2;
        item.visual->SetRect({x + dx, y + dy, x + dx + width, y + dy + height});
    }
}

void CGroup::Draw(platform::DeviceContext& dc) {
    if (row_separators_) {
        const platform::Pen old = dc.SelectPen({platform::PenStyle::solid, 1, platform::rgb(200, 200, 200)});
        const int width = GetClientRect().width();
        // Starting half a gap back puts each line in the middle of the gap below its row: with
        // heights 20 and 10 and a gap of 4, the lines lie at 22 and 36. The last row gets one as
        // well.
        int y = -(row_gap_ / 2);
        for (int h : row_heights_) {
            y += h + row_gap_;
            dc.MoveTo(0, y);
            dc.LineTo(width, y);
        }
        dc.SelectPen(old);
    }
    CPaintObject::Draw(dc);
}

void CGroup::SetFocus() {
    if (CVisualOb* child = first_in_tab_order(*this))
        child->SetFocus();
    else
        CPaintObject::SetFocus();
}

// Measuring and layout dereference every stored visual, so one that is ending or leaving must lose
// its cell first. A notifier that is no visual, or has no cell, changes nothing here.
int CGroup::OnNotify(Notifier* notifier, int code, intptr_t data) {
    // Before the base reaction, which may end this group when its own module goes.
    if (code == NOTIFY_ENDING || code == NOTIFY_DETACH)
        if (auto* visual = dynamic_cast<CVisualOb*>(notifier)) RemoveItem(visual);
    return CPaintObject::OnNotify(notifier, code, data);
}

// Only the number is stored; items move at the next layout that changes the group's size.
void CTableGroup::SetColumnWidth(int column, int width) {
    if (column < 0) throw std::invalid_argument("negative column in a table group");
    grown(column_widths_, column) = width;
}

// --- GroupLoose --------------------------------------------------------------------------------

GroupLoose::~GroupLoose() {
    CPaintObject::Close();
}

CVisualOb* GroupLoose::AddItem(CVisualOb* visual) {
    CVisualOb::AddChild(visual, false);
    return visual;
}

// One common offset keeps the children's relative places: with lefts 40 and 15 and tops 8 and 30,
// all move by -15 and -8. Negative positions shift the other way.
void GroupLoose::ShiftChildrenToOrigin() {
    int left = 999;
    int top = 999;
    for (CVisualOb* child : children_) {
        const VisualRect r = child->GetRect();
        left = std::min(left, r.left);
        top = std::min(top, r.top);
    }
    if (left == 0 && top == 0) return;
    // Iterating over a copy keeps the loop's iterators valid should moving a child alter
    // children_.
    const std::vector<CVisualOb*> children(children_.begin(), children_.end());
    for (CVisualOb* child : children) child->OffsetRect({-left, -top});
}

std::unique_ptr<it_visual_ob> GroupLoose::CreateChildIterator() {
    return std::make_unique<it_visual_ob_list>(children_);
}

// The size reaches from 0 to the farthest right and bottom edge, taking each child's present
// position with its preferred size: a child at left 10 that wants 30 asks for 40. Space left of or
// above 0 is not counted.
VisualSize GroupLoose::GetPreferredSize() {
    VisualSize size{};
    for (CVisualOb* child : children_) {
        const VisualRect r = child->GetRect();
        const VisualSize s = child->GetPreferredSize();
        size.cx = std::max(size.cx, r.left + s.cx);
        size.cy = std::max(size.cy, r.top + s.cy);
    }
    return size;
}

// Unlike the grid, this sizes the children even when the rect is unchanged, and does not enlarge a
// rect that is too small for them.
void GroupLoose::SetRect(const VisualRect& rect) {
    CPaintObject::SetRect(rect);
    const std::vector<CVisualOb*> children(children_.begin(), children_.end());
    for (CVisualOb* child : children) {
        const VisualRect r = child->GetRect();
        const VisualSize s = child->GetPreferredSize();
        child->SetRect({r.left, r.top, r.left + s.cx, r.top + s.cy});
    }
}

void GroupLoose::SetFocus() {
    if (CVisualOb* child = first_in_tab_order(*this))
        child->SetFocus();
    else
        CPaintObject::SetFocus();
}

// --- CBorder -----------------------------------------------------------------------------------

CBorder::~CBorder() {
    CPaintObject::Close();
}

std::unique_ptr<it_visual_ob> CBorder::CreateChildIterator() {
    return std::make_unique<it_visual_ob_single>(child_);
}

VisualSize CBorder::GetPreferredSize() {
    if (child_ == nullptr) return {10, 10};
    const VisualSize s = child_->GetPreferredSize();
    const int b = BorderWidth();
    return {s.cx + b, s.cy + b};
}

void CBorder::SetRect(const VisualRect& rect) {
    VisualRect r = rect;
    if (child_ != nullptr) {
        const VisualSize needed = GetPreferredSize();
        const int b = BorderWidth();
        // The rect grows until the child's preferred size and the border fit. The child then gets
        // all but the border strip: in 100 by 50 with a 3 pixel border it becomes 97 by 47.
        r.right = std::max(r.right, r.left + needed.cx);
        r.bottom = std::max(r.bottom, r.top + needed.cy);
        child_->SetRect({0, 0, r.width() - b, r.height() - b});
    }
    CPaintObject::SetRect(r);
}

void CBorder::Draw(platform::DeviceContext& dc) {
    CPaintObject::Draw(dc);
    if (GetViewType() == 128) return;
    const VisualRect c = GetClientRect();
    // Right and bottom lie just outside the rectangle, so the last visible pixel is one less.
    const platform::Point shadow[] = {
        {c.right - 1, c.top}, {c.right - 1, c.bottom - 1}, {c.left, c.bottom - 1}};
    const platform::Point light[] = {{c.left, c.bottom - 1}, {c.left, c.top}, {c.right - 1, c.top}};
    const platform::Pen old =
        dc.SelectPen({platform::PenStyle::solid, 1, platform::sys_color(platform::SysColor::btn_shadow)});
    dc.Polyline(shadow);
    // The pen returned here is the shadow pen and is dropped; the caller's pen is the one saved in
    // old.
    dc.SelectPen({platform::PenStyle::solid, 1, platform::rgb(180, 180, 180)});
    dc.Polyline(light);
    dc.SelectPen(old);
}

} // namespace kv
