// Plain geometry and colour of the layouts and the animation box, in pixels. Each backend converts
// them at its boundary (QRect, RECT, ...).
#pragma once

#include <algorithm>
#include <cstdint>

namespace ui {

struct Point {
    int x = 0, y = 0;
    friend bool operator==(const Point&, const Point&) = default;
};

struct Size {
    int width = 0, height = 0;
    friend bool operator==(const Size&, const Size&) = default;
};

// A rectangle by its left and top edges and its size; it covers left … left + width − 1.
struct Rect {
    int left = 0, top = 0, width = 0, height = 0;

    int right() const { return left + width; }    // one past the last column
    int bottom() const { return top + height; }   // one past the last row
    bool empty() const { return width <= 0 || height <= 0; }
    bool contains(const Rect& r) const {
        return !empty() && !r.empty() && r.left >= left && r.top >= top && r.right() <= right() &&
               r.bottom() <= bottom();
    }
    bool intersects(const Rect& r) const {
        return !empty() && !r.empty() && std::max(left, r.left) < std::min(right(), r.right()) &&
               std::max(top, r.top) < std::min(bottom(), r.bottom());
    }
    // The overlap; an empty rectangle when there is none.
    Rect intersected(const Rect& r) const {
        if (!intersects(r)) return {};
        const int l = std::max(left, r.left), t = std::max(top, r.top);
        return {l, t, std::min(right(), r.right()) - l, std::min(bottom(), r.bottom()) - t};
    }
    // The smallest rectangle holding both; an empty one adds nothing.
    Rect united(const Rect& r) const {
        if (r.empty()) return *this;
        if (empty()) return r;
        const int l = std::min(left, r.left), t = std::min(top, r.top);
        return {l, t, std::max(right(), r.right()) - l, std::max(bottom(), r.bottom()) - t};
    }
    Rect translated(int dx, int dy) const { return {left + dx, top + dy, width, height}; }
    Point top_left() const { return {left, top}; }
    Size size() const { return {width, height}; }
    friend bool operator==(const Rect&, const Rect&) = default;
};

struct Colour {
    uint8_t r = 0, g = 0, b = 0;
    friend bool operator==(const Colour&, const Colour&) = default;
};

inline constexpr Colour kBlack{0, 0, 0};

}  // namespace ui
