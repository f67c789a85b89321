// A popup menu of plain items, anchored to a rectangle inside a bounding area. It is modal while
// open: arrow keys, Home and End move the focus, Enter or Space choose, Escape or a press outside
// dismiss. The owner reads the chosen index (take_chosen) after each event.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "ui/widget.h"

namespace velm_ui::widget::context_menu {

class ContextMenu final : public Widget {
  public:
    ContextMenu() = default;
    ContextMenu& push(std::string label);
    std::size_t item_count() const { return items_.size(); }
    const std::string& label(std::size_t i) const { return items_[i]; }

    // Opens below the anchor (above it when there is no room), kept inside `bounds`.
    void open_anchored(const Rect& anchor, const Rect& bounds);
    // Moves an open menu to a new anchor (after a relayout); a closed menu stays closed.
    void reanchor(const Rect& anchor, const Rect& bounds);
    void close();
    bool is_open() const { return open_; }

    void focus_first_action();
    std::optional<std::size_t> focused_item() const { return focused_; }
    // An item's rectangle in window pixels (zero while closed or out of range).
    Rect item_rect(std::size_t i) const;
    Rect menu_rect() const { return open_ ? rect_ : Rect{}; }

    // Chooses item i as a click would: it becomes the chosen index and the menu closes.
    void click_item(std::size_t i);
    std::optional<std::size_t> chosen() const { return chosen_; }
    std::optional<std::size_t> take_chosen();

    // Widget -----------------------------------------------------------------------------------
    std::string_view type_name() const override {
        return "velm_ui::widget::context_menu::ContextMenu";
    }
    void draw(DrawCtx& ctx) override;
    bool needs_redraw() const override { return redraw_; }
    bool handle_event(const event::Event& e, EventCtx& ctx) override;
    std::optional<CursorShape> cursor_shape() const override;
    Rect bounds() const override { return menu_rect(); }
    bool focusable() const override { return open_; }
    bool focused() const override { return open_; }
    std::optional<a11y::AccessNode> accessibility() const override;
    bool perform_action(const a11y::ActionRequest& req) override;

  private:
    void place(const Rect& anchor, const Rect& bounds);
    std::optional<std::size_t> item_at(Point p) const;
    void step_focus(int delta);

    std::vector<std::string> items_;
    bool open_ = false;
    Rect rect_;
    std::optional<std::size_t> focused_;
    std::optional<std::size_t> chosen_;
    Point pointer_;
    bool redraw_ = false;
};

}  // namespace velm_ui::widget::context_menu
