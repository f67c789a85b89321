// The strip between the SQL editor and the results that resizes the editor: dragged with the
// pointer, stepped with the arrow keys, reset with Home, and offering the height menu on Enter,
// Space or the context-menu key. It only records a request; the window takes it (and applies
// it) right after the key or action that set it and at every document synchronisation.
#pragma once

#include "ui/widget.h"

namespace db_client::app {

class QueryDivider final : public velm_ui::widget::Widget {
  public:
    static constexpr double k_height = 10;
    static constexpr double k_step = 24;

    enum class Request { None, Adjust, Reset, OpenMenu };

    Request request = Request::None;
    double delta = 0;
    velm_ui::Rect rect;
    double height = 0;
    bool has_focus = false;
    bool automatic = true;

    // Sets a request from a divider key; false (nothing set) for other keys and composing ones.
    bool handle_key(const velm_ui::event::KeyEvent& key);
    // The request and its delta, clearing them.
    std::pair<Request, double> take_request();
    // Where the pointer is, for the resize cursor.
    void set_pointer(velm_ui::Point p) { pointer_ = p; }
    // "Automatic, {:.0} pixels" or "Manual, {:.0} pixels".
    std::string value_text() const;

    std::string_view type_name() const override { return "db_client::app::QueryDivider"; }
    std::string_view short_name() const override { return "QueryDivider"; }
    std::string_view widget_id() const override { return "db.query-divider"; }
    velm_ui::layout::NodeId build_layout(velm_ui::layout::Tree& tree) override;
    void draw(velm_ui::widget::DrawCtx& ctx) override;
    bool handle_event(const velm_ui::event::Event& e, velm_ui::widget::EventCtx& ctx) override;
    std::optional<velm_ui::widget::CursorShape> cursor_shape() const override;
    velm_ui::Rect bounds() const override { return rect; }
    bool focusable() const override { return true; }
    bool focused() const override { return has_focus; }
    void set_focused(bool focused) override { has_focus = focused; }
    std::optional<velm_ui::a11y::AccessNode> accessibility() const override;
    bool perform_action(const velm_ui::a11y::ActionRequest& req) override;

  private:
    void set(Request r, double d = 0);
    velm_ui::Point pointer_;
};

}  // namespace db_client::app
