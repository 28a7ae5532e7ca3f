#pragma once
// Integer points, sizes and rectangles in pixels. A rectangle holds the pixels from left to
// right - 1 and from top to bottom - 1: the right and bottom edges lie outside it, so a rectangle
// (0, 0, 4, 4) covers 16 pixels and two rectangles that share an edge never overlap.

#include <algorithm>

namespace kv::platform {

struct Point {
    int x = 0;
    int y = 0;
    friend bool operator==(const Point&, const Point&) = default;
};

struct Size {
    int cx = 0;
    int cy = 0;
    friend bool operator==(const Size&, const Size&) = default;
};

struct Rect {
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;

    int width() const noexcept { return right - left; }
    int height() const noexcept { return bottom - top; }
    // No pixel inside: a width or height of 0 or less.
    bool empty() const noexcept { return right <= left || bottom <= top; }
    bool contains(Point p) const noexcept { return p.x >= left && p.x < right && p.y >= top && p.y < bottom; }
    Rect offset(int dx, int dy) const noexcept { return {left + dx, top + dy, right + dx, bottom + dy}; }
    Rect inflate(int dx, int dy) const noexcept { return {left - dx, top - dy, right + dx, bottom + dy}; }
    // The common part; an empty rectangle (0, 0, 0, 0) when there is none.
    Rect intersect(const Rect& o) const noexcept {
        Rect r{std::max(left, o.left), std::max(top, o.top), std::min(right, o.right),
               std::min(bottom, o.bottom)};
        return r.empty() ? Rect{} : r;
    }
    // The smallest rectangle holding both; an empty side adds nothing.
    Rect unite(const Rect& o) const noexcept {
        if (empty()) return o.empty() ? Rect{} : o;
        if (o.empty()) return *this;
        return {std::min(left, o.left), std::min(top, o.top), std::max(right, o.right),
                std::max(bottom, o.bottom)};
    }
    friend bool operator==(const Rect&, const Rect&) = default;
};

} // namespace kv::platform
