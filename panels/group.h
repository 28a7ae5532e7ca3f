#pragma once
// Containers that arrange visual objects built in code (module boxes, panes, selector bars):
// CGroup lays its items out in a grid of rows and columns from their preferred sizes, with gaps
// after every row and column, one stretching row and column taking the spare room, horizontal
// centring on request, vertical centring otherwise, and optional separator lines between rows.
// CTableGroup takes its column widths from its owner. GroupLoose keeps freely placed children and
// only sizes them. CBorder frames exactly one child.
//
// Rows and columns count from 0; a negative index is refused with std::invalid_argument.
// A group is never laid out smaller than its items need.
//
// Ownership: children are not owned unless their flag 0x100 says so (those die when the group
// closes, or with the group when it never opened). GUI thread only.

#include "panels/paint_object.h"

#include <vector>

namespace kv {

// The child of a visual first in the tab order, or the last while Shift is held (a backward tab):
// where a group sends the focus it is given. Null when no child is in the tab order.
CVisualOb* first_in_tab_order(CVisualOb& parent);

class CGroup : public CPaintObject {
  public:
    struct group_item {
        CVisualOb* visual = nullptr;
        int row = 0;
        int column = 0;
    };

    CGroup();
    // Closes and deletes the owned children, opened or not; children that are not owned stay alive.
    ~CGroup() override;

    // Adds the visual at the back and records its cell; returns the visual.
    CVisualOb* AddItem(CVisualOb* visual, int row, int column);
    // The next free row.
    int GetRowCount() const noexcept { return highest_row_ + 1; }
    // Forgets the first cell of the visual; the child itself stays.
    void RemoveItem(CVisualOb* visual);
    void SetSpacing(int column_gap, int row_gap) noexcept {
        column_gap_ = column_gap;
        row_gap_ = row_gap;
    }
    void SetRowSeparators(bool on) noexcept { row_separators_ = on; }
    const std::vector<int>& GetColumnWidths() const noexcept { return column_widths_; }
    const std::vector<int>& GetRowHeights() const noexcept { return row_heights_; }
    const std::vector<group_item>& GetItems() const noexcept { return items_; }

    std::unique_ptr<it_visual_ob> CreateChildIterator() override;
    // The measured size: every column's width plus its gap, every row's height plus its gap.
    VisualSize GetPreferredSize() override;
    // Lays the items out, unless the size is unchanged (then the group only moves).
    void SetRect(const VisualRect& rect) override;
    void Draw(platform::DeviceContext& dc) override;
    // The child first in the tab order (last while Shift is held) takes the focus; without one the
    // group takes it.
    void SetFocus() override;
    int OnNotify(Notifier* notifier, int code, intptr_t data) override;
    // A child that leaves the group leaves its cells too.
    void RemoveChild(CVisualOb* child) override;

  protected:
    bool table_mode_ = false;
    std::vector<int> column_widths_;

  private:
    VisualList children_;
    int highest_row_ = -1;
    int row_gap_ = 4;
    int column_gap_ = 2;
    bool row_separators_ = false;
    std::vector<group_item> items_;
    std::vector<int> row_heights_;
};

// A group whose column widths its owner sets; no column stretches.
class CTableGroup : public CGroup {
  public:
    CTableGroup() { table_mode_ = true; }
    // Grows the widths as needed (new columns 0 wide).
    void SetColumnWidth(int column, int width);
};

// Free-placed children, each sized to its preferred size at its own top-left.
class GroupLoose : public CPaintObject {
  public:
    GroupLoose() = default;
    ~GroupLoose() override;

    CVisualOb* AddItem(CVisualOb* visual);
    // Moves every child by one offset so that the smallest left and top become 0; the search
    // starts at 999, so children that all lie beyond it move by 999 only.
    void ShiftChildrenToOrigin();

    std::unique_ptr<it_visual_ob> CreateChildIterator() override;
    VisualSize GetPreferredSize() override;
    void SetRect(const VisualRect& rect) override;
    void SetFocus() override;

  private:
    VisualList children_;
};

// One child framed on its right and bottom by a 1-pixel border, 3 pixels with the border's own
// flag 0x20. No frame is drawn in a panel view.
class CBorder : public CPaintObject {
  public:
    CBorder() = default;
    ~CBorder() override;

    std::unique_ptr<it_visual_ob> CreateChildIterator() override;
    VisualSize GetPreferredSize() override;
    void SetRect(const VisualRect& rect) override;
    void Draw(platform::DeviceContext& dc) override;
    int BorderWidth() const noexcept { return IsFlagSet(VF_RESIZABLE) ? 3 : 1; }

  private:
    CVisualOb* child_ = nullptr;
};

} // namespace kv
