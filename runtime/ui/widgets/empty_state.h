// A centred notice for an area with nothing to show yet: a title, a body and one action button.
// Activating the action (click, Enter or Space while focused, or an accessibility request on the
// action id) sets the activated flag, which the owner takes.
#pragma once

#include <string>

#include "ui/widget.h"

namespace velm_ui::widget::empty_state {

class EmptyState final : public Widget {
  public:
    EmptyState(std::string title, std::string body, std::string action_label,
               std::string action_id);

    const std::string& title() const { return title_; }
    const std::string& body() const { return body_; }
    const std::string& action_label() const { return action_label_; }
    const std::string& action_id() const { return action_id_; }

    bool activated() const { return activated_; }
    // Returns the flag and clears it.
    bool take_activated();
    // The action button's rectangle from the last draw (zero before it).
    const Rect& action_rect() const { return button_; }

    using Widget::apply_layout;
    void apply_layout(const Rect& rect);

    // Widget ---------------------------------------------------------------------------------
    std::string_view type_name() const override {
        return "velm_ui::widget::empty_state::EmptyState";
    }
    std::string_view widget_id() const override { return action_id_; }
    std::vector<std::string> control_ids() const override { return {action_id_}; }
    layout::NodeId build_layout(layout::Tree& tree) override;
    void apply_layout(const layout::Tree& tree, layout::NodeId node) override;
    void draw(DrawCtx& ctx) override;
    bool needs_redraw() const override { return redraw_; }
    bool handle_event(const event::Event& e, EventCtx& ctx) override;
    std::optional<CursorShape> cursor_shape() const override;
    Rect bounds() const override { return rect_; }
    bool focusable() const override { return true; }
    bool focused() const override { return focused_; }
    void set_focused(bool focused) override;
    std::optional<a11y::AccessNode> accessibility() const override;
    bool perform_semantic_action(std::string_view id, const a11y::SemanticRequest& req) override;
    bool perform_action(const a11y::ActionRequest& req) override;

  private:
    void activate();

    std::string title_;
    std::string body_;
    std::string action_label_;
    std::string action_id_;
    Rect rect_;
    Rect button_;
    bool hovered_ = false;
    bool focused_ = false;
    bool activated_ = false;
    bool redraw_ = true;
};

}  // namespace velm_ui::widget::empty_state
