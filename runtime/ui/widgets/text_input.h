// A single-line text input drawn into a rectangle the owner gives it: caret placement by pointer,
// selection by pointer and keyboard, word movement, undo, clipboard and input methods. In secure
// mode it shows one bullet per character, never copies or cuts, moves by whole text instead of
// words, and keeps its text out of accessibility, input-method context and saved state.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "ui/services/presence.h"
#include "ui/widget.h"

class QTextLayout;

namespace velm_ui::widget {
class TextModel;
}

namespace velm_ui::widget::text_input {

class TextInput final : public Widget {
  public:
    explicit TextInput(std::string_view text = {});
    TextInput(TextInput&&) noexcept;
    TextInput& operator=(TextInput&&) noexcept;
    ~TextInput() override;

    TextInput with_id(std::string id) &&;
    TextInput with_secure(bool secure = true) &&;
    TextInput with_font_size(double pixel_size) &&;
    // The accessible label (the field's name as assistive technology reads it).
    TextInput with_label(std::string label) &&;

    // Replaces the text (no undo step); the caret goes to the end and the selection is cleared.
    void set_text(std::string_view text);
    // The text itself. Owners read it to use it (a secure input's too); it is never exposed by
    // the input's own accessibility, review or state.
    std::string text() const;
    bool is_secure() const { return secure_; }
    bool is_empty() const;

    // The rectangle the text is laid out in (logical pixels).
    void apply_layout_external(const Rect& rect);
    const Rect& rect() const { return rect_; }
    using Widget::draw;
    void draw(DrawCtx& ctx, const presence::PresenceCtx& presence);
    double line_height() const;
    double content_height() const { return line_height(); }

    // Caret and selection, in Unicode scalar values.
    std::size_t caret() const;
    std::size_t anchor() const;
    bool has_selection() const;
    void select_all();
    void clear_selection();

    // Widget ---------------------------------------------------------------------------------
    std::string_view type_name() const override { return "velm_ui::widget::text_input::TextInput"; }
    std::string_view widget_id() const override { return id_; }
    void apply_layout(const layout::Tree& tree, layout::NodeId node) override;
    void draw(DrawCtx& ctx) override;
    bool needs_redraw() const override { return redraw_; }
    bool handle_event(const event::Event& e, EventCtx& ctx) override;
    bool wants_pointer_capture() const override { return dragging_; }
    std::optional<CursorShape> cursor_shape() const override;
    Rect bounds() const override { return rect_; }
    bool focusable() const override { return true; }
    bool focused() const override { return focused_; }
    // Losing focus also drops the selection and any composition.
    void set_focused(bool focused) override;
    std::optional<TextInputKind> text_input_kind() const override;
    std::optional<Rect> ime_cursor_rect() const override;
    std::optional<TextReview> text_review() const override;
    void reset_composition() override;
    std::optional<std::string> get_state() const override;
    void set_state(std::string_view state) override;
    std::optional<a11y::AccessNode> accessibility() const override;
    bool perform_action(const a11y::ActionRequest& req) override;

  private:
    bool handle_key(const event::KeyEvent& key);
    void after_change();
    void ensure_display() const;
    int model_pos_at_x(double x) const;
    double caret_x() const;
    void keep_caret_visible();

    std::unique_ptr<TextModel> model_;
    std::string id_;
    std::string label_;
    bool secure_ = false;
    double font_size_ = 13;
    Rect rect_;
    bool focused_ = false;
    bool dragging_ = false;
    bool redraw_ = true;
    double scroll_x_ = 0;
    Point pointer_;
    // What is drawn: the text (or bullets) with the composition, laid out once per change.
    mutable std::unique_ptr<QTextLayout> display_;
    mutable std::uint64_t display_revision_ = ~0ull;
    mutable int display_caret_ = 0;
};

}  // namespace velm_ui::widget::text_input
