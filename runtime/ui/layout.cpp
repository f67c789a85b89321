/*
 * Holds the layout nodes in one flat vector, with a NodeId being an index into it, and turns
 * styles into rectangles. Callers build nodes and link them, then compute() sizes the root and
 * place() walks down from it, storing a rectangle in each node it reaches. Until then rect()
 * returns a default one. Ids mean something only in the tree that issued them, and clear()
 * invalidates them all.
 */
#include "ui/layout.h"

#include <algorithm>
#include <cassert>

#include "ui/widget.h"

namespace velm_ui::layout {

NodeId Tree::leaf(const Style& style, widget::Widget* widget) {
    nodes_.push_back(Node{style, widget, {}, {}});
    return static_cast<NodeId>(nodes_.size() - 1);
}

NodeId Tree::container(const Style& style, std::vector<NodeId> children) {
    NodeId id = leaf(style, nullptr);
    nodes_[id].children = std::move(children);
    return id;
}

void Tree::set_children(NodeId node, std::vector<NodeId> children) {
    assert(valid(node) && "layout node from another tree");
    nodes_[node].children = std::move(children);
}

void Tree::add_child(NodeId parent, NodeId child) {
    assert(valid(parent) && valid(child) && "layout node from another tree");
    nodes_[parent].children.push_back(child);
}

const std::vector<NodeId>& Tree::children(NodeId node) const {
    assert(valid(node) && "layout node from another tree");
    return nodes_[node].children;
}

Style& Tree::style_mut(NodeId node) {
    assert(valid(node) && "layout node from another tree");
    return nodes_[node].style;
}

const Style& Tree::style(NodeId node) const {
    assert(valid(node) && "layout node from another tree");
    return nodes_[node].style;
}

void Tree::bind(NodeId node, widget::Widget* widget) {
    assert(valid(node) && "layout node from another tree");
    nodes_[node].widget = widget;
}

widget::Widget* Tree::widget_of(NodeId node) const {
    // Unlike the asserting accessors, this and rect() accept k_no_node, which fails valid() and
    // yields an empty answer.
    return valid(node) ? nodes_[node].widget : nullptr;
}

NodeId Tree::node_of(const widget::Widget* widget) const {
    // A linear scan; when a widget is bound to several nodes the lowest id wins.
    for (std::size_t i = 0; i < nodes_.size(); ++i) {
        if (nodes_[i].widget == widget)
            return static_cast<NodeId>(i);
    }
    return k_no_node;
}

Rect Tree::rect(NodeId node) const {
    return valid(node) ? nodes_[node].rect : Rect{};
}

namespace {

// No value means Auto, leaving the choice to the caller. Negative sizes become 0, and 25 percent
// of a parent of 800 gives 200.
std::optional<double> resolve(const Dimension& d, double parent) {
    switch (d.kind) {
        case Dimension::Kind::Auto:
            return std::nullopt;
        case Dimension::Kind::Points:
            return std::max(0.0, d.value);
        case Dimension::Kind::Percent:
            return std::max(0.0, parent * d.value / 100.0);
    }
    return std::nullopt;
}

}  // namespace

void Tree::compute(NodeId root, const Rect& area) {
    if (!valid(root))
        return;
    const Style& s = nodes_[root].style;
    double w = resolve(s.width, area.width()).value_or(area.width());
    double h = resolve(s.height, area.height()).value_or(area.height());
    place(root, Rect::from_size(area.x0, area.y0, w, h));
}

// Stacks the children along the main axis: fixed and percentage sizes first, automatic ones
// measured, then the space left is shared by flex grow. Across the axis a child stretches
// unless it has its own size.
void Tree::place(NodeId node, const Rect& rect) {
    nodes_[node].rect = rect;
    const bool column = nodes_[node].style.direction == Direction::Column;
    const double main_total = column ? rect.height() : rect.width();
    const double cross_total = column ? rect.width() : rect.height();
    const std::vector<NodeId> kids = nodes_[node].children;

    std::vector<double> main(kids.size(), 0.0);
    // Starting from the full cross size is what makes an Auto child stretch.
    std::vector<double> cross(kids.size(), cross_total);
    double used = 0;
    double grow = 0;
    for (std::size_t i = 0; i < kids.size(); ++i) {
        Node& k = nodes_[kids[i]];
        const Dimension& md = column ? k.style.height : k.style.width;
        const Dimension& cd = column ? k.style.width : k.style.height;
        std::optional<double> c = resolve(cd, cross_total);
        if (c)
            cross[i] = *c;
        std::optional<double> m = resolve(md, main_total);
        // Only a bound node without children is measured. An Auto container therefore starts at 0
        // on the main axis, whatever its children need, and gets room only through flex_grow.
        if (!m && k.widget != nullptr && k.children.empty()) {
            MeasureInput in;
            if (column) {
                // The cross size is settled first, so the widget can answer with the height it
                // needs at that width.
                in.known_width = cross[i];
                in.available_width = cross_total;
                in.available_height = main_total;
            } else {
                in.known_height = cross[i];
                in.available_height = cross_total;
                in.available_width = main_total;
            }
            Size sz = k.widget->measure(in);
            m = column ? sz.height : sz.width;
        }
        main[i] = std::max(0.0, m.value_or(0.0));
        used += main[i];
        grow += std::max(0.0, k.style.flex_grow);
    }
    // In a column 600 high with a fixed child of 100 and two empty ones growing by 1 and 3, 500 is
    // left and they get 125 and 375. When the children exceed the total nothing shrinks, and the
    // last ones run past the parent's edge. The grow check also prevents a division by zero.
    const double left = main_total - used;
    if (left > 0 && grow > 0) {
        for (std::size_t i = 0; i < kids.size(); ++i) {
            main[i] += left * std::max(0.0, nodes_[kids[i]].style.flex_grow) / grow;
        }
    }
    double at = column ? rect.y0 : rect.x0;
    for (std::size_t i = 0; i < kids.size(); ++i) {
        Rect r = column ? Rect::from_size(rect.x0, at, cross[i], main[i])
                        : Rect::from_size(at, rect.y0, main[i], cross[i]);
        at += main[i];
        // The child's final rectangle becomes the base for its own children's percentages, so
        // recursion has to wait until growth has been shared out.
        place(kids[i], r);
    }
}

}  // namespace velm_ui::layout
