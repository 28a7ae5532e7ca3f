#pragma once
// Our own scroll bar: the range, page and position rules the scrolling frames rely on, the
// geometry of its arrows, track and thumb, what a press on each part asks for, and its drawing in
// the classic colours. The frame that owns it places it, forwards presses and applies the
// positions (a scroll bar holds no window of its own).
//
// Rules: the range runs from min to max; the page is at most the range's length (max - min + 1);
// the position runs from min to the limit, max - (page - 1) for a page of 1 or more, max for a
// page of 0. A bar whose max is not above its min has no range and is hidden.
//
// Thread rules: GUI thread only.

#include "platform/framework/geometry.h"

namespace kv::platform {

class DeviceContext;

// What a press or a drag on a scroll bar asks its owner to do.
enum class ScrollCode : int {
    line_up = 0,
    line_down = 1,
    page_up = 2,
    page_down = 3,
    thumb_position = 4,
    thumb_track = 5,
    top = 6,
    bottom = 7,
    end_scroll = 8,
};

class ScrollBar {
  public:
    enum class Orientation { horizontal, vertical };
    // The part of the bar at a point.
    enum class Part { none, arrow_up, page_up, thumb, page_down, arrow_down };

    explicit ScrollBar(Orientation orientation) noexcept : orientation_(orientation) {}

    // Sets the range and page and brings the position back within the limit.
    void SetScrollInfo(int min, int max, int page) noexcept;
    int GetMin() const noexcept { return min_; }
    int GetMax() const noexcept { return max_; }
    int GetPage() const noexcept { return page_; }
    int GetScrollPos() const noexcept { return pos_; }
    // Clamped to [min, limit]; returns the previous position.
    int SetScrollPos(int pos) noexcept;
    int GetScrollLimit() const noexcept;
    bool IsShown() const noexcept { return max_ > min_; }

    // Geometry inside the bar's rectangle (arrows are squares of the bar's thickness; a thumb is
    // never shorter than 8 pixels and is absent when the track has no room for it).
    Rect ArrowRect(const Rect& bar, bool up) const noexcept;
    Rect ThumbRect(const Rect& bar) const noexcept;
    Part HitTest(const Rect& bar, Point p) const noexcept;
    // The scroll code a press on the part asks for; thumb presses start thumb_track.
    static ScrollCode CodeFor(Part part) noexcept;
    // The position that puts the thumb's leading edge at the given coordinate along the bar (as a
    // thumb dragged there), within the limit.
    int PositionForThumbAt(const Rect& bar, int leading_edge) const noexcept;

    // Arrows, track and thumb in the classic colours; the pressed part is drawn pushed in.
    void Draw(DeviceContext& dc, const Rect& bar, Part pressed = Part::none) const;

  private:
    int along(Point p) const noexcept { return orientation_ == Orientation::vertical ? p.y : p.x; }
    int thickness(const Rect& bar) const noexcept;
    int length(const Rect& bar) const noexcept;
    // The track between the arrows along the bar: start and end coordinates.
    void track(const Rect& bar, int& start, int& end) const noexcept;
    Rect span(const Rect& bar, int start, int end) const noexcept;

    Orientation orientation_;
    int min_ = 0;
    int max_ = 0;
    int page_ = 0;
    int pos_ = 0;
};

} // namespace kv::platform
