// A minimal layout tree: containers that stack their children in a column (or a row), and
// leaves, with fixed, percentage or automatic sizes and flex grow. Widgets build their part of
// the tree in build_layout; the host computes it for the window and each widget reads its
// rectangle in apply_layout. A node may be bound to a widget (the node map), which is how the
// host measures leaves with automatic size and finds the widget that owns a node.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "ui/geometry.h"

namespace velm_ui::widget {
class Widget;
}

namespace velm_ui::layout {

using NodeId = std::uint32_t;
inline constexpr NodeId k_no_node = 0xffffffffu;

struct Dimension {
    enum class Kind { Auto, Points, Percent };
    Kind kind = Kind::Auto;
    double value = 0;

    static Dimension automatic() { return {}; }
    static Dimension points(double v) { return {Kind::Points, v}; }
    // `v` in percent: percent(100) fills the parent.
    static Dimension percent(double v) { return {Kind::Percent, v}; }
};

enum class Direction { Column, Row };

struct Style {
    Dimension width;   // Auto: stretch across a column (or measure in a row)
    Dimension height;  // Auto: measure the bound widget (0 without one) in a column
    double flex_grow = 0;
    Direction direction = Direction::Column;
};

// What a widget's measure() is asked: a size the layout already knows, and the space offered.
struct MeasureInput {
    std::optional<double> known_width;
    std::optional<double> known_height;
    std::optional<double> available_width;  // nullopt: indefinite
    std::optional<double> available_height;
};

class Tree {
  public:
    NodeId leaf(const Style& style, widget::Widget* widget = nullptr);
    NodeId container(const Style& style, std::vector<NodeId> children);
    void set_children(NodeId node, std::vector<NodeId> children);
    void add_child(NodeId parent, NodeId child);
    const std::vector<NodeId>& children(NodeId node) const;

    Style& style_mut(NodeId node);
    const Style& style(NodeId node) const;

    // The node map.
    void bind(NodeId node, widget::Widget* widget);
    widget::Widget* widget_of(NodeId node) const;
    // The node bound to `widget`, or k_no_node.
    NodeId node_of(const widget::Widget* widget) const;

    // Lays out the subtree of `root` inside `area` (the root gets its own style resolved
    // against the area; an Auto root fills it).
    void compute(NodeId root, const Rect& area);
    Rect rect(NodeId node) const;

    std::size_t size() const { return nodes_.size(); }
    bool valid(NodeId node) const { return node < nodes_.size(); }
    void clear() { nodes_.clear(); }

  private:
    struct Node {
        Style style;
        widget::Widget* widget = nullptr;
        std::vector<NodeId> children;
        Rect rect;
    };
    void place(NodeId node, const Rect& rect);
    std::vector<Node> nodes_;
};

}  // namespace velm_ui::layout
