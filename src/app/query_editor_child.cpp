#include "app/query_editor_child.h"

#include <cmath>

namespace db_client::app {

namespace code_editor = velm_ui::widget::code_editor;

QueryEditorChild::QueryEditorChild()
    : editor_(code_editor::CodeEditor::local()
                  .with_language(code_editor::Language::Sql)
                  .with_font_size(13.5)
                  .with_id("sql-editor")) {}

bool QueryEditorChild::update_width(double width) {
    // Compares with the stored width, not the last one asked for, so small changes add up: from
    // 300, a call with 300.4 returns false and keeps 300, and a later 300.6 returns true.
    if (std::fabs(width - static_cast<double>(width_)) <= 0.5)
        return false;
    width_ = static_cast<float>(width);
    return true;
}

velm_ui::layout::NodeId QueryEditorChild::build_layout(velm_ui::layout::Tree& tree) {
    velm_ui::layout::NodeId node = editor_.build_layout(tree);
    // The style is edited after the editor has built its node, so the width and growth set here
    // replace whatever the editor chose.
    auto& style = tree.style_mut(node);
    style.width = velm_ui::layout::Dimension::points(width_);
    style.flex_grow = 1;
    // The runtime dispatches to the child, which forwards to the editor.
    tree.bind(node, this);
    return node;
}

velm_ui::Size QueryEditorChild::measure(const velm_ui::layout::MeasureInput& input) {
    return editor_.measure(input);
}

void QueryEditorChild::apply_layout(const velm_ui::layout::Tree& tree,
                                    velm_ui::layout::NodeId node) {
    // Relayout places the editor with set_rect from the window's own regions.
    (void)tree;
    (void)node;
}

void QueryEditorChild::draw(velm_ui::widget::DrawCtx& ctx) {
    // The window draws the editor in the Query tab's order.
    (void)ctx;
}

bool QueryEditorChild::handle_event(const velm_ui::event::Event& e,
                                    velm_ui::widget::EventCtx& ctx) {
    return editor_.handle_event(e, ctx);
}

std::optional<velm_ui::widget::CursorShape> QueryEditorChild::cursor_shape() const {
    return editor_.cursor_shape();
}

std::optional<velm_ui::Rect> QueryEditorChild::ime_cursor_rect() const {
    return editor_.ime_cursor_rect();
}

// The window's own "SQL query" node stands for the editor; a second node would be read twice.
std::optional<velm_ui::a11y::AccessNode> QueryEditorChild::accessibility() const {
    return std::nullopt;
}

bool QueryEditorChild::perform_action(const velm_ui::a11y::ActionRequest& req) {
    return editor_.perform_action(req);
}

std::optional<velm_ui::widget::TextReview> QueryEditorChild::text_review() const {
    return editor_.text_review();
}

}  // namespace db_client::app
