/*
 * Turns a scroll range, page size and position into the rectangles of a bar, and turns points and
 * drags back into parts and positions. No geometry is stored: the caller passes the bar's
 * rectangle each time, and drawing and hit testing both derive arrows, track and thumb from it
 * through track and ThumbRect, so what is drawn is what is hit. Vertical and horizontal bars share
 * the arithmetic, which works along one axis and builds rectangles with span. SetScrollInfo
 * settles the limits that the rest relies on.
 */
#include "platform/gui/scroll_bar.h"

#include "platform/gui/device_context.h"
#include "platform/gui/system.h"

#include <algorithm>

namespace kv::platform {

namespace {
// In pixels. It is the thumb's least length, its length when no page size is set, and the shortest
// track that still gets a thumb.
constexpr int min_thumb = 8;
} // namespace

void ScrollBar::SetScrollInfo(int min, int max, int page) noexcept {
    min_ = min;
    // Raising max to min keeps the range at least one position long, so ThumbRect can divide by
    // it.
    max_ = std::max(max, min);
    // Both ends are positions, hence the + 1. Widened first because the difference of two ints can
    // exceed int.
    const long long length = static_cast<long long>(max_) - min_ + 1;
    page_ = static_cast<int>(std::clamp<long long>(page, 0, length));
    // Done last, as it clamps against the new limits: at position 95, a change to 0 to 99 with a
    // page of 10 moves it to 90.
    SetScrollPos(pos_);
}

int ScrollBar::GetScrollLimit() const noexcept {
    // The furthest position that still shows a full page: for 0 to 99 and a page of 10 it is 90,
    // showing 90 to 99. Page sizes 0 and 1 both allow scrolling to max itself.
    return std::max(min_, max_ - std::max(page_ - 1, 0));
}

int ScrollBar::SetScrollPos(int pos) noexcept {
    const int old = pos_;
    pos_ = std::clamp(pos, min_, GetScrollLimit());
    // The position before the call, so a caller can compare it with the present one to see whether
    // anything moved.
    return old;
}

int ScrollBar::thickness(const Rect& bar) const noexcept {
    return orientation_ == Orientation::vertical ? bar.width() : bar.height();
}

int ScrollBar::length(const Rect& bar) const noexcept {
    return orientation_ == Orientation::vertical ? bar.height() : bar.width();
}

Rect ScrollBar::span(const Rect& bar, int start, int end) const noexcept {
    return orientation_ == Orientation::vertical ? Rect{bar.left, start, bar.right, end}
                                                 : Rect{start, bar.top, end, bar.bottom};
}

void ScrollBar::track(const Rect& bar, int& start, int& end) const noexcept {
    // Arrows share a bar too short for both at full size.
    const int arrow = std::min(thickness(bar), length(bar) / 2);
    const int origin = orientation_ == Orientation::vertical ? bar.top : bar.left;
    start = origin + arrow;
    end = origin + length(bar) - arrow;
}

// For a horizontal bar, "up" means the left arrow.
Rect ScrollBar::ArrowRect(const Rect& bar, bool up) const noexcept {
    int start, end;
    track(bar, start, end);
    const int origin = orientation_ == Orientation::vertical ? bar.top : bar.left;
    return up ? span(bar, origin, start) : span(bar, end, origin + length(bar));
}

Rect ScrollBar::ThumbRect(const Rect& bar) const noexcept {
    int start, end;
    track(bar, start, end);
    const long long room = end - start;
    const long long range = static_cast<long long>(max_) - min_ + 1;
    if (!IsShown() || room < min_thumb) return {};
    // The thumb is to the track as the page is to the range: a track of 100 with a page of 10 out
    // of 100 positions gives 10 pixels. The clamp below keeps it from becoming too small to grab.
    long long size = page_ > 0 ? room * page_ / range : min_thumb;
    size = std::clamp<long long>(size, min_thumb, room);
    const long long travel = GetScrollLimit() - min_;
    // Position is scaled over the space the thumb leaves free, not the whole track, so the last
    // position puts its end exactly at the track's end. With that thumb of 10 and a limit of 90,
    // position 45 gives offset 45.
    const long long offset = travel > 0 ? (room - size) * (pos_ - min_) / travel : 0;
    return span(bar, start + static_cast<int>(offset), start + static_cast<int>(offset + size));
}

// The inverse of ThumbRect's offset, for dragging. The argument is where the thumb's top or left
// edge would be, not the pointer, so the caller must subtract the place at which the thumb was
// grabbed.
int ScrollBar::PositionForThumbAt(const Rect& bar, int leading_edge) const noexcept {
    int start, end;
    track(bar, start, end);
    const Rect thumb = ThumbRect(bar);
    // With no thumb there is nothing to convert, and the present position is kept.
    if (thumb.empty()) return pos_;
    const long long size = orientation_ == Orientation::vertical ? thumb.height() : thumb.width();
    const long long free = (end - start) - size;
    const long long travel = GetScrollLimit() - min_;
    if (free <= 0 || travel <= 0) return min_;
    // A drag past either end of the track counts as that end, giving min or the scroll limit.
    const long long offset = std::clamp<long long>(leading_edge - start, 0, free);
    // Rounded to the nearest position, so that the thumb lands where it was dropped.
    return min_ + static_cast<int>((offset * travel + free / 2) / free);
}

ScrollBar::Part ScrollBar::HitTest(const Rect& bar, Point p) const noexcept {
    if (!bar.contains(p)) return Part::none;
    if (ArrowRect(bar, true).contains(p)) return Part::arrow_up;
    if (ArrowRect(bar, false).contains(p)) return Part::arrow_down;
    const Rect thumb = ThumbRect(bar);
    // Without a thumb the track has no page areas and reports nothing, while the arrows above are
    // still reported.
    if (thumb.empty()) return Part::none;
    if (thumb.contains(p)) return Part::thumb;
    const int thumb_start = orientation_ == Orientation::vertical ? thumb.top : thumb.left;
    // The arrows and the thumb are ruled out by now, so the point lies on the track before or
    // after the thumb.
    return along(p) < thumb_start ? Part::page_up : Part::page_down;
}

ScrollCode ScrollBar::CodeFor(Part part) noexcept {
    switch (part) {
    case Part::arrow_up:
        return ScrollCode::line_up;
    case Part::arrow_down:
        return ScrollCode::line_down;
    case Part::page_up:
        return ScrollCode::page_up;
    case Part::page_down:
        return ScrollCode::page_down;
    case Part::thumb:
        return ScrollCode::thumb_track;
    default:
        return ScrollCode::end_scroll;
    }
}

namespace {

// A raised (or, pressed, a sunken) classic button face.
void draw_button(DeviceContext& dc, const Rect& r, bool pressed) {
    if (r.empty()) return;
    dc.FillSolidRect(r, sys_color(SysColor::btn_face));
    const ColorRef light = pressed ? sys_color(SysColor::btn_shadow) : sys_color(SysColor::btn_highlight);
    const ColorRef dark = pressed ? sys_color(SysColor::btn_shadow) : sys_color(SysColor::dark_shadow_3d);
    dc.FillSolidRect({r.left, r.top, r.right - 1, r.top + 1}, light);
    dc.FillSolidRect({r.left, r.top, r.left + 1, r.bottom - 1}, light);
    // Drawn after the light edges, which stop a pixel short, so the dark lines own the top right
    // and bottom left corners.
    dc.FillSolidRect({r.left, r.bottom - 1, r.right, r.bottom}, dark);
    dc.FillSolidRect({r.right - 1, r.top, r.right, r.bottom}, dark);
}

// A small filled triangle pointing up, down, left or right, centred in r.
void draw_arrow(DeviceContext& dc, const Rect& r, bool vertical, bool up, ColorRef colour) {
    const int cx = (r.left + r.right) / 2, cy = (r.top + r.bottom) / 2;
    // A quarter of the shorter side, and at least one row so that a tiny button still shows a
    // mark.
    const int size = std::max(1, std::min(r.width(), r.height()) / 4);
    for (int i = 0; i < size; ++i) {
        // Row i is 2 * i + 1 pixels wide, counted from the tip. For size 4 the widths are 1, 3, 5
        // and 7; pointing up, the rows run from cy - 2 to cy + 1, and pointing down from cy + 2
        // back to cy - 1.
        const int along = (up ? -size / 2 + i : size / 2 - i), half = i;
        if (vertical) {
            dc.FillSolidRect({cx - half, cy + along, cx + half + 1, cy + along + 1}, colour);
        } else {
            dc.FillSolidRect({cx + along, cy - half, cx + along + 1, cy + half + 1}, colour);
        }
    }
}

} // namespace

void ScrollBar::Draw(DeviceContext& dc, const Rect& bar, Part pressed) const {
    const bool vertical = orientation_ == Orientation::vertical;
    // The track: the classic half-tone of face and highlight.
    dc.SetTextColor(sys_color(SysColor::btn_face));
    dc.SetBkColor(sys_color(SysColor::btn_highlight));
    // Covers the whole bar, so the arrows, the pressed area and the thumb must be painted after
    // it.
    dc.FillRect(bar, Brush::pattern8x8({0xAA, 0x55, 0xAA, 0x55, 0xAA, 0x55, 0xAA, 0x55}));
    const ColorRef arrow_colour = IsShown() ? sys_color(SysColor::btn_text) : sys_color(SysColor::gray_text);
    for (bool up : {true, false}) {
        const Rect r = ArrowRect(bar, up);
        const bool down = pressed == (up ? Part::arrow_up : Part::arrow_down);
        draw_button(dc, r, down);
        // The arrow moves a pixel right and down with a pressed button, while the button's own
        // rectangle stays put.
        draw_arrow(dc, down ? r.offset(1, 1) : r, vertical, up, arrow_colour);
    }
    if (pressed == Part::page_up || pressed == Part::page_down) {
        int start, end;
        track(bar, start, end);
        const Rect thumb = ThumbRect(bar);
        // HitTest reports a page part only when there is a thumb, so for a part taken from it
        // these edges bound the area between thumb and arrow.
        const int t0 = vertical ? thumb.top : thumb.left, t1 = vertical ? thumb.bottom : thumb.right;
        dc.FillSolidRect(pressed == Part::page_up ? span(bar, start, t0) : span(bar, t1, end),
                         sys_color(SysColor::dark_shadow_3d));
    }
    // With no thumb the rectangle is empty and draw_button returns at once. The thumb is drawn
    // raised even while it is dragged.
    draw_button(dc, ThumbRect(bar), false);
}

} // namespace kv::platform
