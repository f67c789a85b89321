// The query-height menu the divider opens: "Increase query height", "Decrease query height",
// "Reset automatic query height". It positions itself (anchored to the divider) and keeps the
// index of the item last chosen, which the window reads and clears after every event.
#pragma once

#include <array>
#include <string_view>

#include "ui/widgets/context_menu.h"

namespace db_client::app {

inline constexpr std::array<std::string_view, 3> k_height_menu_ids{
    "db.increase-query-height", "db.decrease-query-height", "db.reset-query-height"};

class QueryResizeMenu final : public velm_ui::widget::Widget {
  public:
    using ContextMenu = velm_ui::widget::context_menu::ContextMenu;

    QueryResizeMenu();
    ContextMenu& menu() { return menu_; }
    const ContextMenu& menu() const { return menu_; }
    bool is_open() const { return menu_.is_open(); }

    std::string_view type_name() const override { return "db_client::app::QueryResizeMenu"; }
    std::string_view short_name() const override { return "QueryResizeMenu"; }
    std::string_view widget_id() const override { return "db.query-resize-menu"; }
    std::vector<std::string> control_ids() const override;
    velm_ui::layout::NodeId build_layout(velm_ui::layout::Tree& tree) override;
    void draw(velm_ui::widget::DrawCtx& ctx) override { menu_.draw(ctx); }
    bool handle_event(const velm_ui::event::Event& e, velm_ui::widget::EventCtx& ctx) override {
        return menu_.handle_event(e, ctx);
    }
    bool needs_redraw() const override { return menu_.needs_redraw(); }
    velm_ui::Rect bounds() const override { return menu_.menu_rect(); }
    std::optional<velm_ui::a11y::AccessNode> accessibility() const override;
    bool perform_action(const velm_ui::a11y::ActionRequest& req) override;
    bool perform_semantic_action(std::string_view id,
                                 const velm_ui::a11y::SemanticRequest& req) override;

  private:
    ContextMenu menu_;
};

}  // namespace db_client::app
