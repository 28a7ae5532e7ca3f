#pragma once
// CPatchSelDecorator: the white bar of small controls above the panel of a module with programs
// (a container holding a "Patch Select" module, a hosted plug-in). Through it the user steps
// through and picks the module's programs, loads and saves them, copies the current one over a
// range and picks the MIDI channel. The elements are built from the module's own parameters that
// do not follow programs, "Program", "Program Name" and "Channel"; an element whose parameter the
// module lacks is left out, "FILE" and " COPY" are always there.
//
// Layout: the elements flow left to right in rows 24 pixels high, touching, wrapping at the
// panel's width (an element wider than that starts a row of its own); the panel takes the rest of
// the area below the last row. A move that keeps the size lays nothing out again.
//
// Tab order: the panel first (index 0), then the elements in bar order; focus arriving at the bar
// goes to the panel, or with Shift held to the last element.
//
// Ownership: every element and the wrapped panel are owned children (flag 0x100), deleted with
// the bar; the bar is owned by its parent. The mappers of the buttons hold the module, which
// outlives every view on it. GUI thread only.

#include "panels/control_mapper.h"
#include "panels/group.h"
#include "panels/paint_object.h"
#include "platform/gui/system.h"

#include <vector>

namespace kv {

class CUG_with_patches;

class CPatchSelDecorator : public CPaintObject {
  public:
    // Height of a row of the bar, pixels.
    static constexpr int row_height = 24;
    static constexpr platform::ColorRef button_colour = 0x6464; // red 100, green 100, blue 0

    explicit CPatchSelDecorator(CUG_with_patches* module);
    // Closes and deletes the owned children, opened or not.
    ~CPatchSelDecorator() override;

    // Adds the visual at the back and records its cell (row 0: the bar, row 1: the panel);
    // returns the visual.
    CVisualOb* AddItem(CVisualOb* visual, int row, int column);
    const std::vector<CGroup::group_item>& GetItems() const noexcept { return items_; }
    // The bottom of the bar as last laid out.
    int GetBarBottom() const noexcept { return bar_bottom_; }

    std::unique_ptr<it_visual_ob> CreateChildIterator() override;
    // The child also leaves its cell.
    void RemoveChild(CVisualOb* child) override;
    void SetFocus() override;
    // The bar's own controls step and pick programs also while the panel below is edited.
    bool IsChildInEditMode(CVisualOb& child) override;
    // A new size lays the bar out again; a move only moves it.
    void SetRect(const VisualRect& rect) override;
    // Opens the children, then lays them out at their opened sizes.
    void Open() override;
    // The panel's preferred size, taller by the bar flowed at the panel's width.
    VisualSize GetPreferredSize() override;
    void Draw(platform::DeviceContext& dc) override;

  private:
    // Gives the elements their places in the bar and the panel the area below it.
    void LayOut();
    // The bar's elements flowed at width; their rectangles in item order, and the bar's bottom.
    std::vector<VisualRect> FlowBar(int width, int& bottom);
    CVisualOb* FindPanel() const;
    // Adds an element at the end of the bar: owned, next column, tab index column + 1.
    void AddElement(CVisualOb* element);

    VisualList children_;
    int column_gap_ = 0; // elements touch
    std::vector<CGroup::group_item> items_;
    int bar_bottom_ = 0;
    int next_column_ = 0;
};

// Makes the panels' bar the one every module with programs decorates its panel with, and gives
// the bar's buttons their pop-up menus (the program choices, the bank commands). Called once at
// start-up; install_patch_selector(false) takes both away again.
void install_patch_selector(bool on = true);

} // namespace kv
