// Logical-pixel geometry shared by layout, painting, events and accessibility.
// Rectangles are half-open: a rect contains x0 <= x < x1 and y0 <= y < y1.
#pragma once

#include <algorithm>

namespace velm_ui {

struct Point {
    double x = 0;
    double y = 0;
    friend bool operator==(const Point&, const Point&) = default;
};

struct Size {
    double width = 0;
    double height = 0;
    friend bool operator==(const Size&, const Size&) = default;
};

struct Rect {
    double x0 = 0;
    double y0 = 0;
    double x1 = 0;
    double y1 = 0;

    static Rect from_size(double x, double y, double w, double h) { return {x, y, x + w, y + h}; }

    double width() const { return x1 - x0; }
    double height() const { return y1 - y0; }
    Point center() const { return {(x0 + x1) / 2, (y0 + y1) / 2}; }
    bool is_empty() const { return !(x1 > x0 && y1 > y0); }
    bool contains(double x, double y) const { return x0 <= x && x < x1 && y0 <= y && y < y1; }
    bool contains(Point p) const { return contains(p.x, p.y); }
    Rect inset(double d) const { return {x0 + d, y0 + d, x1 - d, y1 - d}; }
    Rect intersect(const Rect& o) const {
        return {std::max(x0, o.x0), std::max(y0, o.y0), std::min(x1, o.x1), std::min(y1, o.y1)};
    }
    friend bool operator==(const Rect&, const Rect&) = default;
};

}  // namespace velm_ui
