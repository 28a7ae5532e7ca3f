#pragma once
// ScrollDecorator: puts one visual tree (a structure or panel view, a group of panes) into a
// child window of its own with scroll bars. It paints the tree at the scroll position, routes the
// mouse and keys into it with the offset applied, recomputes its ranges from the tree's size,
// scrolls by bar, wheel and code, and scrolls by itself every 30 ms while an object dragged in
// edit mode is held within 10 pixels of an edge.
//
// Ranges: the content is the tree's preferred size in edit mode (unless the mode is "None"),
// the window's own size in mode "None", and otherwise the bottom-right corner of the tree's
// children. Each bar whose room is reserved runs from 0 to e + e / 4 with a page of e / 4, where e
// is the content's extent beyond the visible area; a bar stays reserved while its position is
// not 0. Scroll positions are full ints (a thumb dragged past 32767 pixels lands where dropped).
//
// The bars are ours (platform/gui/scroll_bar.h), drawn into the window's right and bottom edges.
//
// Ownership: the tree (root) is a child owned through flag 0x100; the window is this object's.
// GUI thread only.

#include "panels/wnd_ob.h"
#include "platform/gui/scroll_bar.h"

namespace kv {

class ScrollDecorator : public CWndOb {
  public:
    enum : int { MODE_AUTO = 0, MODE_NONE = 1, MODE_ENABLE = 2, MODE_SIZE_TO_TREE = 3 };
    enum class Bar { horizontal, vertical };
    static constexpr unsigned auto_scroll_timer = 1;
    static constexpr int auto_scroll_ms = 30;
    // How near an edge (pixels) a dragged object must be held for the frame to scroll.
    static constexpr int auto_scroll_edge = 10;
    // Pixels per line step.
    static constexpr int line_step = 10;
    // Notification code the tree gets when the scroll position moved; data points at it.
    static constexpr int notify_scrolled = 13;

    ScrollDecorator();
    ~ScrollDecorator() override;

    // --- Visual-object operations -------------------------------------------------------------
    VisualPoint GetScrollOffset() override { return scroll_pos_; }
    std::unique_ptr<it_visual_ob> CreateChildIterator() override;
    // Creates the window in the nearest window of the ancestors, opens the tree, recomputes the
    // bars.
    void Open() override;
    void Close() override;
    // The tree gets its preferred size at the origin, the window moves, the bars are recomputed.
    void SetRect(const VisualRect& rect) override;
    VisualSize GetPreferredSize() override;
    VisualPoint TakeScrollDelta() override;
    int GetGridSize() override;

    // --- Scrolling -----------------------------------------------------------------------------
    void SetScrollPosition(int x, int y);
    void UpdateScrollBars();
    void ScrollBy(Bar bar, platform::ScrollCode code, int thumb_position);
    void StartScrollTimer();
    void StopScrollTimer();
    void SetScrollMode(int mode) noexcept { scroll_mode_ = mode; }
    int GetScrollMode() const noexcept { return scroll_mode_; }
    // The application's work area, which bounds a frame sized to its tree.
    void SetWorkAreaSize(VisualSize size) noexcept { work_area_ = size; }

    // --- State, for the owner and for tests -------------------------------------------------------
    CVisualOb* GetRoot() const noexcept { return root_; }
    const VisualRect& GetViewRect() const noexcept { return view_rect_; }
    bool IsBarReserved(Bar bar) const noexcept {
        return bar == Bar::vertical ? vertical_shown_ : horizontal_shown_;
    }
    const platform::ScrollBar& GetScrollBar(Bar bar) const noexcept {
        return bar == Bar::vertical ? vertical_ : horizontal_;
    }
    bool IsTimerRunning() const noexcept { return timer_id_ != 0; }
    VisualPoint GetLastPoint() const noexcept { return last_point_; }
    // Where each reserved bar lies in the window's client area; empty when not reserved.
    VisualRect BarRect(Bar bar) const;

    // --- Window-side entry points -------------------------------------------------------------
    void PaintTiled(platform::DeviceContext& dc) override;
    void OnLButtonDownRoute(unsigned flags, int x, int y) override;
    void OnMouseMoveRoute(unsigned flags, int x, int y) override;
    void OnLButtonUpRoute(unsigned flags, int x, int y) override;
    void OnMouseWheelRoute(unsigned flags, int delta, int x, int y) override;
    void OnTimerRoute(unsigned id) override;

  private:
    platform::ScrollBar& bar_of(Bar bar) noexcept { return bar == Bar::vertical ? vertical_ : horizontal_; }
    // The window's client size; the stored rectangle's size before the window exists.
    VisualSize client_size();

    CVisualOb* root_ = nullptr;
    int scroll_mode_ = MODE_ENABLE;
    VisualSize work_area_{1000, 1000};
    VisualRect view_rect_{};
    unsigned timer_id_ = 0;
    bool auto_scroll_pending_ = false;
    VisualPoint last_point_{};
    VisualPoint scroll_pos_{};
    bool vertical_shown_ = false;
    bool horizontal_shown_ = false;
    int auto_scroll_x_ = -1;
    int auto_scroll_y_ = -1;
    platform::ScrollBar horizontal_{platform::ScrollBar::Orientation::horizontal};
    platform::ScrollBar vertical_{platform::ScrollBar::Orientation::vertical};
    // A thumb dragged with the mouse: which bar, and the pointer's distance from its leading edge.
    bool thumb_drag_ = false;
    Bar thumb_bar_ = Bar::vertical;
    int thumb_grab_ = 0;
};

} // namespace kv
