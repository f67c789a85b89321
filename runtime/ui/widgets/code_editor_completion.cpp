// CodeEditor's completion: when to ask the source, the keys of the open popup, accepting an item
// as one undoable edit, and the popup's place under the word being completed.
#include <algorithm>
#include <cmath>
#include <string_view>
#include <utility>

#include "ui/widgets/code_editor.h"
#include "ui/widgets/completion_popup.h"
#include "ui/widgets/text_model.h"
#include "ui/widgets/text_util.h"

namespace velm_ui::widget::code_editor {

namespace {

constexpr double k_pad_x = 8;
constexpr double k_pad_y = 6;

// The UTF-16 offset of byte offset `bytes` of the UTF-8 form of `text`.
int utf16_of_byte(const std::string& utf8_text, std::size_t bytes) {
    bytes = std::min(bytes, utf8_text.size());
    return static_cast<int>(
        QString::fromUtf8(utf8_text.data(), static_cast<qsizetype>(bytes)).size());
}

}  // namespace

void CodeEditor::set_completion_source(std::shared_ptr<completion::Source> source) {
    completion_source_ = std::move(source);
    if (!completion_source_) {
        close_completion();
    }
}

bool CodeEditor::completion_open() const {
    return popup_->is_open();
}

bool CodeEditor::close_completion() {
    if (!popup_->is_open()) {
        return false;
    }
    popup_->close();
    completion_explicit_ = false;
    redraw_ = true;
    dirty_ = true;
    return true;
}

void CodeEditor::refresh_completion() {
    if (popup_->is_open()) {
        query_completion(completion_explicit_, /*keep_selection=*/true);
    }
}

void CodeEditor::query_completion(bool explicit_request, bool keep_selection) {
    if (!completion_source_ || !focused_ || model_->has_selection() ||
        !model_->preedit().isEmpty()) {
        close_completion();
        return;
    }
    const bool was_open = popup_->is_open();
    const completion::Trigger trigger = explicit_request ? completion::Trigger::Explicit
                                        : was_open       ? completion::Trigger::Filter
                                                         : completion::Trigger::Typing;
    const QString current = model_->text();
    const std::string text = utf8(current);
    const std::size_t caret = utf8_offset(current, model_->caret());
    std::optional<completion::Proposal> proposal =
        completion_source_->propose(text, caret, trigger);
    // A proposal for another word (the caret left the one being completed) closes the popup.
    if (!proposal || proposal->items.empty() || proposal->from > caret || proposal->to < caret ||
        proposal->to > text.size() || (was_open && proposal->from != popup_->proposal().from)) {
        close_completion();
        return;
    }
    popup_->show(std::move(*proposal), keep_selection);
    completion_explicit_ = explicit_request;
    redraw_ = true;
    dirty_ = true;
}

void CodeEditor::completion_after(CompletionCause cause) {
    switch (cause) {
        case CompletionCause::Typed:
            query_completion(completion_explicit_ && popup_->is_open());
            return;
        case CompletionCause::Edited:
        case CompletionCause::Moved:
            if (popup_->is_open()) {
                query_completion(completion_explicit_);
            }
            return;
        case CompletionCause::Other:
            close_completion();
            return;
    }
}

bool CodeEditor::completion_key(const event::KeyEvent& key) {
    const bool control_space = key.is(event::NamedKey::Space) && key.modifiers.command() &&
                               !key.modifiers.alt && !key.modifiers.shift;
    if (control_space) {
        if (!completion_source_) {
            return false;
        }
        query_completion(true);
        return true;
    }
    if (!popup_->is_open()) {
        return false;
    }
    using Result = completion::CompletionPopup::KeyResult;
    switch (popup_->handle_key(key)) {
        case Result::Ignored:
            return false;
        case Result::Moved:
            redraw_ = true;
            dirty_ = true;
            return true;
        case Result::Accept: {
            // Accepting what is already written would do nothing: the key keeps its own meaning
            // (Enter after a whole keyword starts a new line).
            const completion::Proposal& p = popup_->proposal();
            const std::string text = utf8(model_->text());
            const completion::Item* item = popup_->selected_item();
            if (item != nullptr && p.to <= text.size() &&
                std::string_view(text).substr(p.from, p.to - p.from) == item->insert) {
                close_completion();
                return false;
            }
            accept_completion(*popup_->selected());
            return true;
        }
        case Result::Close:
            close_completion();
            return true;
    }
    return false;
}

void CodeEditor::accept_completion(std::size_t index) {
    const completion::Proposal& proposal = popup_->proposal();
    if (index >= proposal.items.size()) {
        return;
    }
    const std::string text = utf8(model_->text());
    const int from = utf16_of_byte(text, proposal.from);
    const int to = utf16_of_byte(text, proposal.to);
    const QString insert = qstr(proposal.items[index].insert);
    close_completion();
    model_->break_merge();
    model_->replace_range(from, std::max(to - from, 0), insert);
    model_->set_caret(from + static_cast<int>(insert.size()), false);
    model_->break_merge();
    after_edit();
}

bool CodeEditor::completion_action(const a11y::ActionRequest& req) {
    if (!popup_->is_open() || req.path.front() != 0) {
        return false;
    }
    if (req.path.size() == 1) {
        return false;
    }
    const std::size_t item = req.path[1];
    if (item >= popup_->proposal().items.size()) {
        return false;
    }
    switch (req.kind) {
        case a11y::ActionKind::Activate:
            accept_completion(item);
            return true;
        case a11y::ActionKind::Focus:
            popup_->select(item);
            redraw_ = true;
            return true;
        case a11y::ActionKind::ShowMenu:
        case a11y::ActionKind::Increment:
        case a11y::ActionKind::Decrement:
        case a11y::ActionKind::SetValue:
            return false;
    }
    return false;
}

bool CodeEditor::completion_click(Point p) {
    if (!completion_contains(p)) {
        return false;
    }
    if (const std::optional<std::size_t> row = popup_->item_at(p)) {
        accept_completion(*row);
    }
    return true;
}

bool CodeEditor::completion_wheel(const event::WheelEvent& wheel) {
    const double rows = wheel.unit == event::WheelEvent::Unit::Lines
                            ? wheel.dy * 3
                            : wheel.dy / std::max(wheel.scale, 0.01) / 24;
    if (popup_->scroll_rows(static_cast<int>(std::lround(rows)))) {
        redraw_ = true;
        dirty_ = true;
    }
    // Over the list the wheel never reaches what lies under it.
    return true;
}

bool CodeEditor::completion_contains(Point p) const {
    return popup_->is_open() && popup_->rect().contains(p);
}

void CodeEditor::draw_completion(Scene& scene, text_render::TextRenderer& text,
                                 const theme::Theme& theme, const Rect& bounds) {
    if (!popup_->is_open()) {
        return;
    }
    // Anchored at the start of the word, on the caret's line.
    const std::string current = utf8(model_->text());
    const int from = utf16_of_byte(current, popup_->proposal().from);
    const QRectF at = model_->layout().caret_rect(from);
    const QRectF caret = model_->layout().caret_rect(model_->caret());
    const double x = rect_.x0 + k_pad_x + at.x();
    const double y = rect_.y0 + k_pad_y + caret.y() - scroll_y_;
    popup_->draw(scene, text, theme, Rect{x, y, x + 1, y + caret.height()}, bounds);
}

}  // namespace velm_ui::widget::code_editor
