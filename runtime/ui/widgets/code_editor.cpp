#include "ui/widgets/code_editor.h"

#include <QTextBlock>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <utility>

#include "ui/clipboard.h"
#include "ui/widgets/completion_popup.h"
#include "ui/widgets/font.h"
#include "ui/widgets/key_commands.h"
#include "ui/widgets/line_cache.h"
#include "ui/widgets/sql_highlighter.h"
#include "ui/widgets/text_binding.h"
#include "ui/widgets/text_model.h"
#include "ui/widgets/text_util.h"

namespace velm_ui::widget::code_editor {

namespace {

constexpr double k_pad_x = 8;
constexpr double k_pad_y = 6;
constexpr double k_wheel_lines = 3;

bool all_ascii(std::string_view s) {
    // In pure ASCII one byte is one scalar value, so commit can use scalar positions as byte
    // offsets without scanning.
    return std::all_of(s.begin(), s.end(),
                       [](char c) { return (static_cast<unsigned char>(c) & 0x80) == 0; });
}

// Byte offset reached after `n` scalar values of UTF-8 from `from`.
std::size_t skip_scalars(const std::string& s, std::size_t from, std::size_t n) {
    std::size_t i = from;
    while (i < s.size() && n > 0) {
        ++i;
        // Bytes of the form 10xxxxxx continue the current scalar value. In "aé", which is three
        // bytes, two scalar values from 0 lead to offset 3. A count that is too large stops at the
        // end of the string.
        while (i < s.size() && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) {
            ++i;
        }
        --n;
    }
    return i;
}

}  // namespace

CodeEditor::CodeEditor()
    : model_(std::make_unique<TextModel>(true)),
      cache_(std::make_unique<LineCache>()),
      popup_(std::make_unique<completion::CompletionPopup>()) {
    apply_font();
}
CodeEditor::CodeEditor(CodeEditor&&) noexcept = default;
CodeEditor& CodeEditor::operator=(CodeEditor&&) noexcept = default;
CodeEditor::~CodeEditor() = default;

CodeEditor CodeEditor::local() {
    return CodeEditor();
}

CodeEditor CodeEditor::with_language(Language language) && {
    language_ = language;
    switch (language) {
        case Language::Sql:
            // The model made its layout first, so the highlighter's first pass never builds
            // QTextDocument's default layout.
            if (!highlighter_) {
                // The highlighter is tied to the document inside the model. The model sits behind
                // a unique_ptr, so moving the editor does not change the document's address.
                highlighter_ = std::make_unique<SqlHighlighter>(&model_->document());
            }
            break;
        case Language::Plain:
            highlighter_.reset();
            break;
    }
    return std::move(*this);
}

CodeEditor CodeEditor::with_font_size(double pixel_size) && {
    // Zero, negative and NaN sizes fall back to 13.5.
    font_size_ = pixel_size > 0 ? pixel_size : 13.5;
    apply_font();
    return std::move(*this);
}

CodeEditor CodeEditor::with_id(std::string id) && {
    id_ = std::move(id);
    return std::move(*this);
}

void CodeEditor::apply_font() {
    model_->layout().set_font(monospace_font(font_size_));
}

// Binding ---------------------------------------------------------------------------------------

void CodeEditor::bind_text(std::unique_ptr<TextBinding> binding) {
    if (!binding) {
        unbind();
        return;
    }
    // A new binding to the same text just replaces the old object. The mirror still describes that
    // text, so no fresh pull is forced.
    if (binding_ && binding_->same_target(*binding)) {
        binding_ = std::move(binding);
        return;
    }
    // Pending local edits belong to the old target and have to go out before binding_ changes.
    commit();
    binding_ = std::move(binding);
    // The editor keeps its current text until the next pull, which this flag stops from returning
    // early.
    needs_pull_ = true;
    mirror_valid_ = false;
}

void CodeEditor::unbind() {
    commit();
    binding_.reset();
}

bool CodeEditor::is_bound() const {
    return binding_ != nullptr;
}

bool CodeEditor::commit() {
    // Taken before the check for a binding, so an unbound editor does not hold on to old splices.
    std::vector<LocalSplice> splices = model_->take_local_splices();
    if (!binding_ || splices.empty()) {
        return false;
    }
    for (const LocalSplice& s : splices) {
        const std::string inserted = utf8(s.inserted);
        if (!binding_->splice(s.scalar_pos, s.scalar_removed, inserted)) {
            // The bound text refused; the next pull puts the editor back in step with it.
            needs_pull_ = true;
            mirror_valid_ = false;
            // The remaining splices were recorded on top of the refused one, so their positions no
            // longer fit the bound text.
            break;
        }
        if (mirror_valid_) {
            // Repeats the splice on the mirror, so the next pull finds both texts equal. In "aéb"
            // scalar position 2 is byte 3, which takes a scan; in ASCII text it is simply byte 2.
            const std::size_t at = mirror_ascii_ ? std::min(s.scalar_pos, mirror_.size())
                                                 : skip_scalars(mirror_, 0, s.scalar_pos);
            const std::size_t end = mirror_ascii_ ? std::min(at + s.scalar_removed, mirror_.size())
                                                  : skip_scalars(mirror_, at, s.scalar_removed);
            mirror_.replace(at, end - at, inserted);
            // The flag can go from true to false here but not back. Removing the last non-ASCII
            // character just leaves the slower path in use until pull computes the flag again.
            mirror_ascii_ = mirror_ascii_ && all_ascii(inserted);
        }
    }
    written_ = true;
    return true;
}

void CodeEditor::pull() {
    if (!binding_) {
        return;
    }
    commit();
    written_ = false;
    std::string read = binding_->read();
    if (mirror_valid_ && !needs_pull_ && read == mirror_) {
        return;
    }
    needs_pull_ = false;
    const QString bound = qstr(read);
    mirror_ascii_ = all_ascii(read);
    mirror_ = std::move(read);
    mirror_valid_ = true;
    const QString current = model_->text();
    if (bound == current) {
        return;
    }
    const TextDiff d = diff_texts(current, bound);
    model_->apply_external(d.pos, d.remove, d.insert);
    clamp_scroll();
    dirty_ = true;
    redraw_ = true;
    refresh_completion();
}

bool CodeEditor::needs_commit() const {
    // Stays true after a write until the next pull clears written_, not just while splices are
    // waiting.
    return written_ || model_->has_local_splices();
}

// Text ------------------------------------------------------------------------------------------

std::string CodeEditor::text() const {
    return utf8(model_->text());
}

void CodeEditor::set_text(std::string_view text) {
    const TextDiff d = diff_texts(model_->text(), qstr(text));
    if (d.empty()) {
        return;
    }
    // Treated as a local edit, so after_edit also writes it to the bound text, unlike the
    // apply_external call in pull.
    model_->replace_range(d.pos, d.remove, d.insert);
    after_edit();
}

double CodeEditor::line_height() const {
    const BlockLayout& layout = model_->layout();
    // Until a block has been laid out, the height is taken from the font size: 13.5 gives 16.875.
    return layout.has_laid_out() ? layout.line_height() : 1.25 * font_size_;
}

double CodeEditor::content_height() const {
    return model_->layout().content_height();
}

std::size_t CodeEditor::caret() const {
    return model_->to_scalar(model_->caret());
}
std::size_t CodeEditor::anchor() const {
    return model_->to_scalar(model_->anchor());
}

void CodeEditor::set_selection(std::size_t anchor, std::size_t caret) {
    // The order matters: the first call drops the old selection and sets the anchor, the second
    // extends from there to the caret.
    model_->set_caret(model_->from_scalar(anchor), false);
    model_->set_caret(model_->from_scalar(caret), true);
    ensure_caret_visible();
    redraw_ = true;
}

bool CodeEditor::can_undo() const {
    return model_->can_undo();
}

bool CodeEditor::undo() {
    if (!model_->undo()) {
        return false;
    }
    after_edit();
    return true;
}

bool CodeEditor::redo() {
    if (!model_->redo()) {
        return false;
    }
    after_edit();
    return true;
}

void CodeEditor::after_edit() {
    dirty_ = true;
    redraw_ = true;
    ensure_caret_visible();
    if (binding_) {
        // Write-through: the bound text holds every edit as soon as it is made.
        commit();
    } else {
        // With no binding to receive them, the splices are discarded so that they do not pile up.
        model_->take_local_splices();
    }
}

// Geometry --------------------------------------------------------------------------------------

void CodeEditor::set_rect(const Rect& rect) {
    if (rect == rect_) {
        return;
    }
    rect_ = rect;
    // A 300 px wide editor wraps at 300 - 16 - 2 = 282. The floor of 1 is needed because
    // BlockLayout takes a width of 0 or less as a request not to wrap.
    model_->layout().set_wrap_width(std::max(rect.width() - 2 * k_pad_x - 2, 1.0));
    // Must follow the new wrap width, which can change the content height and with it the scroll
    // limit.
    clamp_scroll();
    redraw_ = true;
}

double CodeEditor::visible_text_height() const {
    return std::max(rect_.height() - 2 * k_pad_y, 0.0);
}

void CodeEditor::set_scroll_y(double y) {
    scroll_y_ = y;
    clamp_scroll();
    redraw_ = true;
}

void CodeEditor::clamp_scroll() {
    // With 500 px of content and 188 visible, the offset can reach 312. Text shorter than the view
    // gives 0 and stays at the top.
    const double max_scroll = std::max(content_height() - visible_text_height(), 0.0);
    scroll_y_ = std::clamp(scroll_y_, 0.0, max_scroll);
}

void CodeEditor::ensure_caret_visible() {
    const QRectF caret = model_->layout().caret_rect(model_->caret());
    const double visible = visible_text_height();
    if (visible <= 0) {
        return;
    }
    // Scrolls by the least amount that shows the caret: at offset 0 with 188 px visible, a caret
    // from 200 to 216 moves the offset to 28. A caret above the view is aligned with the top edge.
    if (caret.top() < scroll_y_) {
        scroll_y_ = caret.top();
    } else if (caret.bottom() > scroll_y_ + visible) {
        scroll_y_ = caret.bottom() - visible;
    }
    clamp_scroll();
}

int CodeEditor::doc_position_at(Point p) const {
    const double x = p.x - (rect_.x0 + k_pad_x);
    // Window coordinates become layout coordinates by removing the padding and adding the scroll
    // offset. Points above the text count as its first line.
    const double y = std::max(p.y - (rect_.y0 + k_pad_y) + scroll_y_, 0.0);
    if (y >= content_height()) {
        // Below the last line the answer is the end of the text, whatever x is.
        return model_->length();
    }
    return model_->layout().position_at(QPointF(x, y));
}

Rect CodeEditor::caret_rect_in_window() const {
    const QRectF c = model_->layout().caret_rect(model_->caret());
    // Reverses the conversion in doc_position_at. The result is not clipped, so it lies outside
    // rect_ when the caret is scrolled out of view.
    const double x = rect_.x0 + k_pad_x + c.x();
    const double y = rect_.y0 + k_pad_y + c.y() - scroll_y_;
    return Rect{x, y, x + 1.5, y + c.height()};
}

bool CodeEditor::take_dirty() {
    return std::exchange(dirty_, false);
}

Size CodeEditor::measure(const layout::MeasureInput& input) {
    Size s;
    // A known size wins. Without one, the width takes the available space, or the current width if
    // none is given, and the height is the content plus 12 px of padding.
    s.width = input.known_width.value_or(input.available_width.value_or(rect_.width()));
    s.height = input.known_height.value_or(content_height() + 2 * k_pad_y);
    return s;
}

// Events ----------------------------------------------------------------------------------------

bool CodeEditor::handle_event(const event::Event& e, EventCtx& ctx) {
    (void)ctx;
    if (const auto* key = event::as<event::KeyEvent>(e)) {
        if (!focused_ || key->composing) {
            return false;
        }
        return handle_key(*key);
    }
    if (const auto* ime = event::as<event::ImeEvent>(e)) {
        if (!focused_) {
            return false;
        }
        const QString text = qstr(ime->text);
        switch (ime->kind) {
            case event::ImeEvent::Kind::Preedit: {
                const int cursor = ime->cursor < 0 ? -1 : utf16_offset(text, ime->cursor);
                model_->set_preedit(text, cursor);
                redraw_ = true;
                dirty_ = true;
                return true;
            }
            case event::ImeEvent::Kind::Commit:
                model_->set_preedit(QString(), 0);
                model_->insert(text, true);
                after_edit();
                completion_after(CompletionCause::Typed);
                return true;
        }
        return false;
    }
    if (const auto* focus = event::as<event::FocusChange>(e)) {
        if (!focus->focused) {
            dragging_ = false;
        }
        return false;
    }
    return handle_pointer(e);
}

bool CodeEditor::handle_pointer(const event::Event& e) {
    if (const auto* move = event::as<event::PointerMove>(e)) {
        pointer_ = move->logical();
        if (!dragging_) {
            return false;
        }
        model_->set_caret(doc_position_at(pointer_), true);
        // Dragging past the top or bottom edge scrolls towards it.
        if (pointer_.y < rect_.y0 || pointer_.y >= rect_.y1) {
            ensure_caret_visible();
        }
        redraw_ = true;
        dirty_ = true;
        return true;
    }
    if (const auto* button = event::as<event::PointerButtonEvent>(e)) {
        pointer_ = button->logical();
        if (button->button != event::PointerButton::Primary) {
            return false;
        }
        if (button->pressed && completion_click(pointer_)) {
            return true;
        }
        if (!button->pressed) {
            if (!dragging_) {
                return false;
            }
            dragging_ = false;
            return true;
        }
        if (!rect_.contains(pointer_)) {
            return false;
        }
        focused_ = true;
        model_->set_preedit(QString(), 0);
        const int pos = doc_position_at(pointer_);
        if (button->click_count >= 3) {
            model_->select_line_at(pos);
        } else if (button->click_count == 2) {
            model_->select_word_at(pos);
        } else {
            model_->set_caret(pos, button->modifiers.shift);
            dragging_ = true;
        }
        completion_after(CompletionCause::Moved);
        redraw_ = true;
        dirty_ = true;
        return true;
    }
    if (const auto* wheel = event::as<event::WheelEvent>(e)) {
        if (completion_contains(wheel->logical())) {
            return completion_wheel(*wheel);
        }
        if (!rect_.contains(wheel->logical())) {
            return false;
        }
        const double dy = wheel->unit == event::WheelEvent::Unit::Lines
                              ? wheel->dy * k_wheel_lines * line_height()
                              : wheel->dy / std::max(wheel->scale, 0.01);
        const double before = scroll_y_;
        set_scroll_y(scroll_y_ + dy);
        if (scroll_y_ == before) {
            return false;
        }
        dirty_ = true;
        return true;
    }
    return false;
}

bool CodeEditor::handle_key(const event::KeyEvent& key) {
    if (completion_key(key)) {
        return true;
    }
    const EditCommand cmd = key_command(key, /*multi_line=*/true);
    if (!run_command(cmd, key.modifiers.shift)) {
        return false;
    }
    switch (cmd.kind) {
        case EditCommand::Kind::Insert:
            completion_after(CompletionCause::Typed);
            break;
        case EditCommand::Kind::Backspace:
        case EditCommand::Kind::Delete:
            completion_after(CompletionCause::Edited);
            break;
        case EditCommand::Kind::Move:
        case EditCommand::Kind::SelectAll:
            completion_after(CompletionCause::Moved);
            break;
        case EditCommand::Kind::Copy:
            break;
        case EditCommand::Kind::None:
        case EditCommand::Kind::Newline:
        case EditCommand::Kind::Tab:
        case EditCommand::Kind::Cut:
        case EditCommand::Kind::Paste:
        case EditCommand::Kind::Undo:
        case EditCommand::Kind::Redo:
            completion_after(CompletionCause::Other);
            break;
    }
    return true;
}

bool CodeEditor::run_command(const EditCommand& cmd, bool extend) {
    switch (cmd.kind) {
        case EditCommand::Kind::None:
            return false;
        case EditCommand::Kind::Move:
            model_->move(cmd.move, extend, visible_text_height());
            ensure_caret_visible();
            redraw_ = true;
            dirty_ = true;
            return true;
        case EditCommand::Kind::Insert:
            model_->insert(qstr(cmd.text), true);
            after_edit();
            return true;
        case EditCommand::Kind::Newline: {
            // The new line keeps the current line's indentation.
            const QTextBlock block = model_->document().findBlock(model_->selection_start());
            const QString line = block.text();
            qsizetype indent = 0;
            const qsizetype limit = model_->selection_start() - block.position();
            while (indent < line.size() && indent < limit &&
                   (line[indent] == ' ' || line[indent] == '\t')) {
                ++indent;
            }
            model_->insert(QStringLiteral("\n") + line.left(indent), false);
            after_edit();
            return true;
        }
        case EditCommand::Kind::Tab:
            model_->insert(QStringLiteral("    "), true);
            after_edit();
            return true;
        case EditCommand::Kind::Backspace:
            model_->backspace(cmd.word);
            after_edit();
            return true;
        case EditCommand::Kind::Delete:
            model_->delete_forward(cmd.word);
            after_edit();
            return true;
        case EditCommand::Kind::SelectAll:
            model_->select_all();
            redraw_ = true;
            dirty_ = true;
            return true;
        case EditCommand::Kind::Copy:
            if (model_->has_selection()) {
                clipboard::set_text(utf8(model_->selected_text()));
            }
            return true;
        case EditCommand::Kind::Cut:
            if (model_->has_selection()) {
                clipboard::set_text(utf8(model_->selected_text()));
                model_->delete_selection();
                after_edit();
            }
            return true;
        case EditCommand::Kind::Paste: {
            const std::string pasted = clipboard::text();
            if (!pasted.empty()) {
                model_->insert(qstr(pasted), false);
                after_edit();
            }
            return true;
        }
        case EditCommand::Kind::Undo:
            undo();
            return true;
        case EditCommand::Kind::Redo:
            redo();
            return true;
    }
    return false;
}

std::optional<CursorShape> CodeEditor::cursor_shape() const {
    if (rect_.contains(pointer_)) {
        return CursorShape::Text;
    }
    return std::nullopt;
}

// Focus, input methods, state --------------------------------------------------------------------

void CodeEditor::set_focused(bool focused) {
    if (focused == focused_) {
        return;
    }
    focused_ = focused;
    if (!focused) {
        dragging_ = false;
        model_->set_preedit(QString(), 0);
        close_completion();
    }
    redraw_ = true;
}

std::optional<TextInputKind> CodeEditor::text_input_kind() const {
    if (!focused_) {
        return std::nullopt;
    }
    return TextInputKind::Editor;
}

std::optional<Rect> CodeEditor::ime_cursor_rect() const {
    if (!focused_) {
        return std::nullopt;
    }
    return caret_rect_in_window();
}

std::optional<TextReview> CodeEditor::text_review() const {
    const QTextBlock block = model_->document().findBlock(model_->caret());
    const QString line = from_document_form(block.text());
    const int caret = model_->caret() - block.position();
    const int anchor =
        std::clamp(model_->anchor() - block.position(), 0, static_cast<int>(line.size()));
    return TextReview{utf8(line), utf8_offset(line, caret), utf8_offset(line, anchor)};
}

void CodeEditor::reset_composition() {
    model_->set_preedit(QString(), 0);
    redraw_ = true;
}

std::optional<std::string> CodeEditor::get_state() const {
    // Writes anchor, caret and rounded scroll offset separated by spaces, for example "5 12 48";
    // set_state reads them in this order.
    return std::to_string(anchor()) + " " + std::to_string(caret()) + " " +
           std::to_string(static_cast<long long>(std::lround(scroll_y_)));
}

void CodeEditor::set_state(std::string_view state) {
    long long values[3] = {0, 0, 0};
    const char* p = state.data();
    const char* end = state.data() + state.size();
    for (long long& v : values) {
        while (p < end && *p == ' ') {
            ++p;
        }
        auto [next, ec] = std::from_chars(p, end, v);
        if (ec != std::errc()) {
            // Nothing has been applied at this point, so a malformed or incomplete state leaves
            // the editor unchanged.
            return;
        }
        p = next;
    }
    set_selection(static_cast<std::size_t>(std::max(values[0], 0LL)),
                  static_cast<std::size_t>(std::max(values[1], 0LL)));
    // Comes after set_selection, which scrolls the caret into view and would otherwise replace the
    // restored offset.
    set_scroll_y(static_cast<double>(values[2]));
}

// Accessibility ----------------------------------------------------------------------------------

std::optional<a11y::AccessNode> CodeEditor::accessibility() const {
    a11y::AccessNode node(a11y::Role::TextEditor, "Code editor");
    node.value = text();
    if (!id_.empty()) {
        node.id = id_;
    }
    node.bounds = rect_;
    node.states.focused = focused_;
    node.states.focusable = true;
    if (auto list = popup_->accessibility(id_.empty() ? "completions" : id_ + ".completions")) {
        node.children.push_back(std::move(*list));
    }
    return node;
}

bool CodeEditor::perform_action(const a11y::ActionRequest& req) {
    if (!req.path.empty()) {
        return completion_action(req);
    }
    switch (req.kind) {
        case a11y::ActionKind::Activate:
        case a11y::ActionKind::Focus:
            set_focused(true);
            return true;
        case a11y::ActionKind::SetValue:
            set_text(req.value);
            return true;
        case a11y::ActionKind::ShowMenu:
        case a11y::ActionKind::Increment:
        case a11y::ActionKind::Decrement:
            return false;
    }
    return false;
}

}  // namespace velm_ui::widget::code_editor
