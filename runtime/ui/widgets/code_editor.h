// A multi-line code editor drawn by the window into its rectangle (no native child widget):
// Qt's text engine with the block layout of BlockLayout, caret and selection by mouse and
// keyboard, word and line movement, undo, clipboard, input methods, vertical scrolling and a
// focus ring. Bound to a text (TextBinding), every local edit is written back as a splice counted
// in Unicode scalar values; pull() takes in what others changed.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "ui/widget.h"

namespace velm_crdt {
class Document;
struct ObjId;
}  // namespace velm_crdt

namespace velm_ui::widget {
struct LineCache;
namespace completion {
class CompletionPopup;
class Source;
}  // namespace completion
class TextModel;
class SqlHighlighter;
class TextBinding;
struct EditCommand;
}  // namespace velm_ui::widget

namespace velm_ui::widget::code_editor {

enum class Language { Plain, Sql };

class CodeEditor final : public Widget {
  public:
    // An editor whose text lives in the editor alone until it is bound.
    static CodeEditor local();
    CodeEditor(CodeEditor&&) noexcept;
    CodeEditor& operator=(CodeEditor&&) noexcept;
    ~CodeEditor() override;

    CodeEditor with_language(Language language) &&;
    CodeEditor with_font_size(double pixel_size) &&;
    CodeEditor with_id(std::string id) &&;

    // Binding. Rebinding to the same target keeps caret, undo and scroll; a new target replaces
    // the text at the next pull.
    void bind_text(std::unique_ptr<TextBinding> binding);
    // The workspace document's text object; the document must outlive the binding (the host
    // keeps it for the window's life).
    void bind_text(velm_crdt::Document& doc, velm_crdt::ObjId text);
    void unbind();
    bool is_bound() const;
    // Writes pending edits, then takes the bound text's current content in, moving the caret and
    // the undo history past changes made elsewhere.
    void pull();
    // Writes pending local edits to the bound text; true when something was written.
    bool commit();

    // Text --------------------------------------------------------------------------------
    std::string text() const;
    // Replaces the text as one undoable edit (written back as the differing span only).
    void set_text(std::string_view text);
    double font_size() const { return font_size_; }
    Language language() const { return language_; }
    // Height of one line from the laid-out text (QTextLine::height), 1.25 x the font size before
    // anything was laid out.
    double line_height() const;
    // Height of the laid-out text without padding.
    double content_height() const;

    // Geometry and drawing --------------------------------------------------------------------
    void set_rect(const Rect& rect);
    const Rect& rect() const { return rect_; }
    void draw_embedded(Scene& scene, text_render::TextRenderer& text, const theme::Theme& theme);
    // True once after an event changed something visible.
    bool take_dirty();
    double scroll_y() const { return scroll_y_; }
    void set_scroll_y(double y);

    // Caret and selection, in Unicode scalar values of text().
    std::size_t caret() const;
    std::size_t anchor() const;
    void set_selection(std::size_t anchor, std::size_t caret);
    bool can_undo() const;
    bool undo();
    bool redo();

    // Completion (code_editor_completion.cpp) ---------------------------------------------------
    // The source asked after typing (two word characters are the source's rule), on
    // Control+Space and while the popup is open; none means no completion.
    void set_completion_source(std::shared_ptr<completion::Source> source);
    bool completion_open() const;
    const completion::CompletionPopup& completion_popup() const { return *popup_; }
    // True when an open popup was closed.
    bool close_completion();
    // Asks the source again for an open popup (what it offers changed); the selected item
    // stays selected while the new items hold it.
    void refresh_completion();
    // The popup is drawn by the window above everything else, inside `bounds`.
    void draw_completion(Scene& scene, text_render::TextRenderer& text, const theme::Theme& theme,
                         const Rect& bounds);
    // A press on the open popup's list (the window routes it here before its own click chain).
    bool completion_contains(Point p) const;

    // Widget ----------------------------------------------------------------------------------
    std::string_view type_name() const override {
        return "velm_ui::widget::code_editor::CodeEditor";
    }
    std::string_view widget_id() const override { return id_; }
    Size measure(const layout::MeasureInput& input) override;
    void draw(DrawCtx& ctx) override;
    bool needs_redraw() const override { return redraw_; }
    bool handle_event(const event::Event& e, EventCtx& ctx) override;
    bool wants_pointer_capture() const override { return dragging_; }
    std::optional<CursorShape> cursor_shape() const override;
    Rect bounds() const override { return rect_; }
    bool focusable() const override { return true; }
    bool focused() const override { return focused_; }
    void set_focused(bool focused) override;
    std::optional<TextInputKind> text_input_kind() const override;
    std::optional<Rect> ime_cursor_rect() const override;
    std::optional<TextReview> text_review() const override;
    void reset_composition() override;
    // Local edits not yet sealed into the bound document (written, or still to write).
    bool needs_commit() const override;
    std::optional<std::string> get_state() const override;
    void set_state(std::string_view state) override;
    std::optional<a11y::AccessNode> accessibility() const override;
    bool perform_action(const a11y::ActionRequest& req) override;

    // Lets the host know the document transaction holding this editor's splices was sealed.
    void mark_committed() { written_ = false; }

  private:
    // What just happened, for the popup: text typed, other edits (backspace, delete), a caret
    // move, or anything that ends completion (a new line, a paste, undo).
    enum class CompletionCause { Typed, Edited, Moved, Other };

    CodeEditor();
    bool handle_key(const event::KeyEvent& key);
    bool run_command(const EditCommand& cmd, bool extend);
    // Keys for the open popup and Control+Space; true when taken.
    bool completion_key(const event::KeyEvent& key);
    // After an edit command or a caret move: the popup opens, filters or closes.
    void completion_after(CompletionCause cause);
    void query_completion(bool explicit_request, bool keep_selection = false);
    void accept_completion(std::size_t index);
    // An action on the popup list (path {0}) or one of its items (path {0, i}).
    bool completion_action(const a11y::ActionRequest& req);
    // A press on a row of the open popup accepts that row; the wheel over it scrolls its rows.
    bool completion_click(Point p);
    bool completion_wheel(const event::WheelEvent& wheel);
    bool handle_pointer(const event::Event& e);
    void after_edit();
    void ensure_caret_visible();
    void clamp_scroll();
    void apply_font();
    double visible_text_height() const;
    int doc_position_at(Point p) const;
    Rect caret_rect_in_window() const;

    std::unique_ptr<TextModel> model_;
    std::unique_ptr<SqlHighlighter> highlighter_;
    std::unique_ptr<TextBinding> binding_;
    Language language_ = Language::Plain;
    double font_size_ = 13.5;
    std::string id_;
    Rect rect_;
    double scroll_y_ = 0;
    bool focused_ = false;
    bool dragging_ = false;
    bool dirty_ = false;
    bool redraw_ = true;
    bool written_ = false;     // splices written since the last mark_committed or pull
    bool needs_pull_ = false;  // a new binding's text not yet taken in
    // What the bound text holds as far as this editor knows (its last read plus its own splices),
    // so a sync that finds it unchanged costs one comparison, not a conversion of the whole text.
    std::string mirror_;
    bool mirror_valid_ = false;
    bool mirror_ascii_ = false;
    Point pointer_;
    std::unique_ptr<LineCache> cache_;
    std::unique_ptr<completion::CompletionPopup> popup_;
    std::shared_ptr<completion::Source> completion_source_;
    bool completion_explicit_ = false;  // opened by Control+Space: an empty word keeps it open
};

}  // namespace velm_ui::widget::code_editor
