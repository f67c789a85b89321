// The window's SQL editor presented to the runtime as a child widget, so the runtime can give it
// focus, input-method support, text services and accessibility. It owns the editor; the window
// places it with set_rect during relayout and draws it itself in the Query tab, so layout and
// drawing do nothing here.
#pragma once

#include "ui/widgets/code_editor.h"

namespace db_client::app {

class QueryEditorChild final : public velm_ui::widget::Widget {
  public:
    using CodeEditor = velm_ui::widget::code_editor::CodeEditor;

    QueryEditorChild();

    CodeEditor& editor() { return editor_; }
    const CodeEditor& editor() const { return editor_; }
    // The width last given to the editor's layout node. True when `width` differs from it by
    // more than 0.5 (it is then stored, and the layout tree must be rebuilt).
    bool update_width(double width);
    float width() const { return width_; }

    std::string_view type_name() const override { return "db_client::app::QueryEditorChild"; }
    std::string_view short_name() const override { return "QueryEditorChild"; }
    std::string_view widget_id() const override { return editor_.widget_id(); }
    velm_ui::layout::NodeId build_layout(velm_ui::layout::Tree& tree) override;
    velm_ui::Size measure(const velm_ui::layout::MeasureInput& input) override;
    void apply_layout(const velm_ui::layout::Tree& tree, velm_ui::layout::NodeId node) override;
    void draw(velm_ui::widget::DrawCtx& ctx) override;
    bool handle_event(const velm_ui::event::Event& e, velm_ui::widget::EventCtx& ctx) override;
    velm_ui::Rect bounds() const override { return editor_.rect(); }
    std::optional<velm_ui::widget::CursorShape> cursor_shape() const override;
    bool focusable() const override { return editor_.focusable(); }
    bool focused() const override { return editor_.focused(); }
    void set_focused(bool focused) override { editor_.set_focused(focused); }
    std::optional<velm_ui::widget::TextInputKind> text_input_kind() const override {
        return velm_ui::widget::TextInputKind::Editor;
    }
    std::optional<velm_ui::Rect> ime_cursor_rect() const override;
    std::optional<velm_ui::a11y::AccessNode> accessibility() const override;
    bool perform_action(const velm_ui::a11y::ActionRequest& req) override;
    bool needs_commit() const override { return editor_.needs_commit(); }
    std::optional<std::string> get_state() const override { return editor_.get_state(); }
    void set_state(std::string_view state) override { editor_.set_state(state); }
    std::optional<velm_ui::widget::TextReview> text_review() const override;
    void reset_composition() override { editor_.reset_composition(); }

  private:
    CodeEditor editor_;
    float width_ = 0;
};

}  // namespace db_client::app
