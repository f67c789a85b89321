/*
 * Implements a single-line text field on top of a TextModel, with an optional secret mode that
 * shows bullets. Keys, input method events and pointer events change the model and then go through
 * after_change(), which scrolls to the caret and asks for a redraw. Drawing and hit testing use a
 * separate text layout, rebuilt on demand when the model's revision moves on. Three ways of
 * counting meet here: the model uses UTF-16 units, the public caret and anchor use scalar values,
 * and text_review() uses UTF-8 bytes.
 */
#include "ui/widgets/text_input.h"

#include <QPainter>
#include <QTextLayout>

#include <algorithm>
#include <charconv>
#include <utility>

#include "ui/clipboard.h"
#include "ui/scene.h"
#include "ui/text_render.h"
#include "ui/theme.h"
#include "ui/widgets/font.h"
#include "ui/widgets/key_commands.h"
#include "ui/widgets/qt_color.h"
#include "ui/widgets/text_model.h"
#include "ui/widgets/text_util.h"

namespace velm_ui::widget::text_input {

namespace {

constexpr QChar k_bullet(0x2022);

// Each bullet is one UTF-16 unit and stands for one scalar value, so in a secret field a display
// position is a count of scalars.
QString bullets(std::size_t n) {
    return QString(static_cast<qsizetype>(n), k_bullet);
}

}  // namespace

TextInput::TextInput(std::string_view text) : model_(std::make_unique<TextModel>(false)) {
    // The model's layout supplies line_height() while the text is drawn from display_, so both
    // have to use the same font.
    model_->layout().set_font(sans_font(default_sans_family(), font_size_));
    model_->set_text(qstr(text));
}

TextInput::TextInput(TextInput&&) noexcept = default;
TextInput& TextInput::operator=(TextInput&&) noexcept = default;
TextInput::~TextInput() = default;

TextInput TextInput::with_id(std::string id) && {
    id_ = std::move(id);
    return std::move(*this);
}

TextInput TextInput::with_secure(bool secure) && {
    secure_ = secure;
    // The cached layout depends on secure_, but the model's revision does not follow it. A
    // revision that will not match forces a rebuild.
    display_revision_ = ~0ull;
    return std::move(*this);
}

TextInput TextInput::with_font_size(double pixel_size) && {
    // Zero, negative and NaN sizes all fail the comparison and become 13.
    font_size_ = pixel_size > 0 ? pixel_size : 13;
    model_->layout().set_font(sans_font(default_sans_family(), font_size_));
    display_revision_ = ~0ull;
    return std::move(*this);
}

TextInput TextInput::with_label(std::string label) && {
    label_ = std::move(label);
    return std::move(*this);
}

void TextInput::set_text(std::string_view text) {
    model_->set_text(qstr(text));
    // draw() works out whatever scroll the new caret needs.
    scroll_x_ = 0;
    redraw_ = true;
}

std::string TextInput::text() const {
    return utf8(model_->text());
}
bool TextInput::is_empty() const {
    return model_->length() == 0;
}

std::size_t TextInput::caret() const {
    // After a letter and an emoji stored as a surrogate pair, the model's 3 becomes 2 here.
    return model_->to_scalar(model_->caret());
}
std::size_t TextInput::anchor() const {
    return model_->to_scalar(model_->anchor());
}
bool TextInput::has_selection() const {
    return model_->has_selection();
}

void TextInput::select_all() {
    model_->select_all();
    redraw_ = true;
}

void TextInput::clear_selection() {
    if (model_->has_selection()) {
        // Setting the caret where it already is, without extending, collapses the selection onto
        // it.
        model_->set_caret(model_->caret(), false);
        redraw_ = true;
    }
}

double TextInput::line_height() const {
    return model_->layout().line_height();
}

void TextInput::apply_layout_external(const Rect& rect) {
    if (rect == rect_) {
        return;
    }
    rect_ = rect;
    keep_caret_visible();
    redraw_ = true;
}

void TextInput::apply_layout(const layout::Tree& tree, layout::NodeId node) {
    apply_layout_external(tree.rect(node));
}

// Display -----------------------------------------------------------------------------------

void TextInput::ensure_display() const {
    // The layout is reused while the revision stands still. Anything else it depends on, such as
    // the font or secure_, must reset display_revision_ when it changes.
    if (display_ && display_revision_ == model_->revision()) {
        return;
    }
    const QString text = model_->text();
    const QString& preedit = model_->preedit();
    const int caret = model_->caret();
    QString shown;
    if (secure_) {
        // Bullets are all alike, so only their number matters, not where the composed text goes
        // in. With 5 characters, the caret after 3 and a composition of 2 with its cursor after 1,
        // this shows 7 bullets and puts the caret at 4.
        shown = bullets(scalar_count(text) + scalar_count(preedit));
        display_caret_ =
            static_cast<int>(scalar_count(QStringView(text).left(caret)) +
                             scalar_count(QStringView(preedit).left(model_->preedit_cursor())));
    } else {
        shown = text;
        // The composition is shown at the caret without being part of the model's text. With the
        // caret at 3 and the composition's cursor at 2, the drawn caret is at 5.
        shown.insert(caret, preedit);
        display_caret_ = caret + model_->preedit_cursor();
    }
    display_ = std::make_unique<QTextLayout>(shown, sans_font(default_sans_family(), font_size_),
                                             metrics_device());
    QTextOption option;
    option.setWrapMode(QTextOption::NoWrap);
    display_->setTextOption(option);
    display_->beginLayout();
    QTextLine line = display_->createLine();
    if (line.isValid()) {
        line.setLeadingIncluded(true);
        line.setLineWidth(1.0e6);
        line.setPosition(QPointF(0, 0));
    }
    display_->endLayout();
    display_revision_ = model_->revision();
}

double TextInput::caret_x() const {
    ensure_display();
    if (display_->lineCount() == 0) {
        return 0;
    }
    return display_->lineAt(0).cursorToX(display_caret_);
}

int TextInput::model_pos_at_x(double x) const {
    ensure_display();
    if (display_->lineCount() == 0) {
        return 0;
    }
    // Turns a window position into one within the scrolled text. In a secret field the result
    // counts bullets, that is scalars, and must be converted before the model can use it.
    const int d = display_->lineAt(0).xToCursor(x - rect_.x0 + scroll_x_);
    if (secure_) {
        return utf16_offset(model_->text(), static_cast<std::size_t>(std::max(d, 0)));
    }
    return std::clamp(d, 0, model_->length());
}

void TextInput::keep_caret_visible() {
    // Two pixels are kept free for the caret, which is 1.5 wide. In a field 100 wide with the
    // caret at 150 and no scroll, the limit is 98 and the scroll becomes 52.
    const double width = std::max(rect_.width() - 2, 0.0);
    const double x = caret_x();
    if (x - scroll_x_ > width) {
        scroll_x_ = x - width;
    } else if (x < scroll_x_) {
        scroll_x_ = x;
    }
    ensure_display();
    const double text_width =
        display_->lineCount() > 0 ? display_->lineAt(0).naturalTextWidth() : 0.0;
    // Pulls the text back after it gets shorter or the field wider, so no blank stretch is left at
    // the right; text that fits is not scrolled at all.
    scroll_x_ = std::clamp(scroll_x_, 0.0, std::max(text_width + 2 - rect_.width(), 0.0));
}

void TextInput::draw(DrawCtx& ctx) {
    draw(ctx, presence::PresenceCtx::empty());
}

void TextInput::draw(DrawCtx& ctx, const presence::PresenceCtx& presence) {
    redraw_ = false;
    if (rect_.is_empty()) {
        return;
    }
    ensure_display();
    // set_text(), set_state() and with_font_size() do not scroll by themselves, so the offset is
    // brought up to date before it is used.
    keep_caret_visible();
    QPainter& p = ctx.scene.painter();
    p.save();
    // Intersecting keeps a clip already set by the surroundings in force.
    p.setClipRect(QRectF(rect_.x0, rect_.y0, rect_.width(), rect_.height()), Qt::IntersectClip);
    const QTextLine line = display_->lineAt(0);
    const double height = line.isValid() ? line.height() : line_height();
    const double x = rect_.x0 - scroll_x_;
    const double y = rect_.y0 + (rect_.height() - height) / 2;
    // Selection ends are UTF-16 offsets in the model; for a secret they are turned into bullet
    // positions first.
    if (model_->has_selection() && line.isValid()) {
        auto display_pos = [&](int pos) {
            return secure_ ? static_cast<int>(scalar_count(QStringView(model_->text()).left(pos)))
                           : pos;
        };
        const double a = line.cursorToX(display_pos(model_->selection_start()));
        const double b = line.cursorToX(display_pos(model_->selection_end()));
        QColor selection = to_qcolor(ctx.theme.control);
        selection.setAlpha(focused_ ? 70 : 40);
        p.fillRect(QRectF(x + a, y, b - a, height), selection);
    }
    p.setPen(to_qcolor(ctx.theme.text));
    QList<QTextLayout::FormatRange> extra;
    // Underlines the text still being composed. The range uses model offsets, which do not fit the
    // bullets of a secret field, so none is added there.
    if (!model_->preedit().isEmpty() && !secure_) {
        QTextLayout::FormatRange r;
        r.start = model_->caret();
        r.length = static_cast<int>(model_->preedit().size());
        r.format.setFontUnderline(true);
        extra.push_back(r);
    }
    display_->draw(&p, QPointF(x, y), extra);
    // Uses display_caret_, not the model's caret, so the caret follows the cursor inside a
    // composition.
    if (focused_ && line.isValid()) {
        p.fillRect(QRectF(x + line.cursorToX(display_caret_), y, 1.5, height),
                   to_qcolor(ctx.theme.text));
    }
    // Collaborators' carets in this field; a secret field shows none.
    if (!secure_ && !presence.is_empty() && !id_.empty() && line.isValid()) {
        const QString text = model_->text();
        for (const presence::PeerPresence& peer : presence.on_target(id_)) {
            if (!peer.head) {
                continue;
            }
            const paint::Color accents[] = {ctx.theme.colors.accent_a, ctx.theme.colors.accent_b,
                                            ctx.theme.colors.accent_c, ctx.theme.colors.accent_d};
            // A peer's head counts scalar values and the layout needs UTF-16. The colour slot
            // wraps round the four accents, so slot 5 takes accent_b.
            const int pos = utf16_offset(text, *peer.head);
            p.fillRect(QRectF(x + line.cursorToX(pos), y, 1.5, height),
                       to_qcolor(accents[peer.color_slot % 4]));
        }
    }
    p.restore();
}

// Events ------------------------------------------------------------------------------------

bool TextInput::handle_event(const event::Event& e, EventCtx& ctx) {
    (void)ctx;
    if (const auto* key = event::as<event::KeyEvent>(e)) {
        // Keys that belong to a composition are refused; their text arrives through the ImeEvent
        // branch and would otherwise be entered twice.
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
            case event::ImeEvent::Kind::Preedit:
                // A negative cursor is passed on as -1 and not converted, since it is no position
                // in the text.
                model_->set_preedit(text, ime->cursor < 0 ? -1 : utf16_offset(text, ime->cursor));
                after_change();
                return true;
            case event::ImeEvent::Kind::Commit:
                // The composition is cleared before the insert, so the committed text replaces it
                // and does not appear beside it.
                model_->set_preedit(QString(), 0);
                model_->insert(text, true);
                after_change();
                return true;
        }
        return false;
    }
    if (const auto* move = event::as<event::PointerMove>(e)) {
        // Recorded even without a drag, because cursor_shape() reads it.
        pointer_ = move->logical();
        if (!dragging_) {
            return false;
        }
        model_->set_caret(model_pos_at_x(pointer_.x), true);
        after_change();
        return true;
    }
    if (const auto* button = event::as<event::PointerButtonEvent>(e)) {
        pointer_ = button->logical();
        if (button->button != event::PointerButton::Primary) {
            return false;
        }
        if (!button->pressed) {
            // Comes before the bounds check so that a drag released outside the field still ends.
            // The release counts as handled only if a drag was under way.
            const bool was = dragging_;
            dragging_ = false;
            return was;
        }
        if (!rect_.contains(pointer_)) {
            return false;
        }
        focused_ = true;
        // Composed characters take up display positions that the model does not have, so they are
        // removed before the click is mapped to a position.
        model_->set_preedit(QString(), 0);
        const int pos = model_pos_at_x(pointer_.x);
        // A double click on a secret selects everything, since selecting one word would show where
        // words begin and end. Only the plain click further down starts a drag.
        if (button->click_count >= 3 || (button->click_count == 2 && secure_)) {
            model_->select_all();
        } else if (button->click_count == 2) {
            model_->select_word_at(pos);
        } else {
            model_->set_caret(pos, button->modifiers.shift);
            dragging_ = true;
        }
        after_change();
        return true;
    }
    // Ends a drag so that later moves stop extending the selection. focused_ is left alone;
    // set_focused() is what changes it.
    if (const auto* focus = event::as<event::FocusChange>(e)) {
        if (!focus->focused) {
            dragging_ = false;
        }
    }
    return false;
}

bool TextInput::handle_key(const event::KeyEvent& key) {
    EditCommand cmd = key_command(key, /*multi_line=*/false);
    if (secure_) {
        // Word boundaries would tell how the secret is made up; move over all of it instead.
        if (cmd.kind == EditCommand::Kind::Move) {
            if (cmd.move == Move::WordLeft) {
                cmd.move = Move::DocStart;
            } else if (cmd.move == Move::WordRight) {
                cmd.move = Move::DocEnd;
            }
        }
    }
    const bool extend = key.modifiers.shift;
    switch (cmd.kind) {
        case EditCommand::Kind::None:
        // Reported as unhandled, so the caller can still use Enter and Tab for something else.
        case EditCommand::Kind::Newline:
        case EditCommand::Kind::Tab:
            return false;
        case EditCommand::Kind::Move:
            model_->move(cmd.move, extend);
            after_change();
            return true;
        case EditCommand::Kind::Insert:
            model_->insert(qstr(cmd.text), true);
            after_change();
            return true;
        case EditCommand::Kind::Backspace:
            // Deleting a word from a secret removes everything before the caret: with 6 characters
            // and the caret after 4, the last 2 remain. Extending to 0 makes that stretch the
            // selection, which is then deleted.
            if (secure_ && cmd.word && !model_->has_selection()) {
                model_->set_caret(0, true);
                model_->delete_selection();
            } else {
                model_->backspace(cmd.word);
            }
            after_change();
            return true;
        case EditCommand::Kind::Delete:
            // The same towards the end: everything after the caret goes.
            if (secure_ && cmd.word && !model_->has_selection()) {
                model_->set_caret(model_->length(), true);
                model_->delete_selection();
            } else {
                model_->delete_forward(cmd.word);
            }
            after_change();
            return true;
        case EditCommand::Kind::SelectAll:
            model_->select_all();
            after_change();
            return true;
        case EditCommand::Kind::Copy:
            // For a secret the key still counts as handled, but the clipboard is left as it was.
            // Cut does the same and also keeps the text.
            if (!secure_ && model_->has_selection()) {
                clipboard::set_text(utf8(model_->selected_text()));
            }
            return true;
        case EditCommand::Kind::Cut:
            if (!secure_ && model_->has_selection()) {
                clipboard::set_text(utf8(model_->selected_text()));
                model_->delete_selection();
                after_change();
            }
            return true;
        case EditCommand::Kind::Paste: {
            const std::string pasted = clipboard::text();
            // An empty clipboard must not reach insert(), so that pasting nothing leaves the text
            // and selection as they are.
            if (!pasted.empty()) {
                model_->insert(qstr(pasted), false);
                after_change();
            }
            return true;
        }
        case EditCommand::Kind::Undo:
            model_->undo();
            after_change();
            return true;
        case EditCommand::Kind::Redo:
            model_->redo();
            after_change();
            return true;
    }
    return false;
}

// Common last step of the changes made by keys, pointer and input method. New handlers that move
// the caret or edit the text should end with it, or the caret may stay out of view.
void TextInput::after_change() {
    // An input has no bound text; its splices are not kept.
    model_->take_local_splices();
    keep_caret_visible();
    redraw_ = true;
}

std::optional<CursorShape> TextInput::cursor_shape() const {
    // Relies on the last pointer position seen by handle_event().
    if (rect_.contains(pointer_)) {
        return CursorShape::Text;
    }
    return std::nullopt;
}

// Focus, input methods, state -----------------------------------------------------------------

void TextInput::set_focused(bool focused) {
    // A press inside the field sets focused_ directly, so a later set_focused(true) finds nothing
    // to do.
    if (focused == focused_) {
        return;
    }
    focused_ = focused;
    if (!focused) {
        dragging_ = false;
        // Losing focus discards unfinished composition without committing it, and the selection
        // collapses onto the caret.
        model_->set_preedit(QString(), 0);
        clear_selection();
    }
    redraw_ = true;
}

std::optional<TextInputKind> TextInput::text_input_kind() const {
    if (!focused_) {
        return std::nullopt;
    }
    return secure_ ? TextInputKind::Password : TextInputKind::SingleLine;
}

std::optional<Rect> TextInput::ime_cursor_rect() const {
    if (!focused_) {
        return std::nullopt;
    }
    // caret_x() is measured from the start of the text, so the scroll is taken off to get the
    // place on screen. It includes the composition's cursor, which lets the input method's window
    // follow it.
    const double x = rect_.x0 - scroll_x_ + caret_x();
    const double h = line_height();
    const double y = rect_.y0 + (rect_.height() - h) / 2;
    return Rect{x, y, x + 1.5, y + h};
}

std::optional<TextReview> TextInput::text_review() const {
    if (secure_) {
        return std::nullopt;
    }
    const QString text = model_->text();
    // The offsets count UTF-8 bytes to match the text beside them: a caret after a single é is 1
    // in the model and 2 here.
    return TextReview{utf8(text), utf8_offset(text, model_->caret()),
                      utf8_offset(text, model_->anchor())};
}

void TextInput::reset_composition() {
    // Drops the composition; nothing of it is inserted.
    model_->set_preedit(QString(), 0);
    redraw_ = true;
}

std::optional<std::string> TextInput::get_state() const {
    // The caret only: a saved state must not carry the text, nor the length of a secret.
    if (secure_) {
        return std::nullopt;
    }
    return std::to_string(caret());
}

void TextInput::set_state(std::string_view state) {
    std::size_t caret = 0;
    // Reads leading digits and ignores what follows, so "12x" gives 12. Empty, non-numeric or
    // overflowing input leaves the caret where it is.
    auto [p, ec] = std::from_chars(state.data(), state.data() + state.size(), caret);
    (void)p;
    if (ec != std::errc()) {
        return;
    }
    // The state holds no text, so the text has to be set first; the position is applied to
    // whatever the field contains now.
    model_->set_caret(model_->from_scalar(caret), false);
    redraw_ = true;
}

// Accessibility ------------------------------------------------------------------------------

std::optional<a11y::AccessNode> TextInput::accessibility() const {
    a11y::AccessNode node(a11y::Role::TextField, label_);
    if (!id_.empty()) {
        node.id = id_;
    }
    node.bounds = rect_;
    node.states.focused = focused_;
    node.states.focusable = true;
    node.states.protected_ = secure_;
    // The node of a secret field is marked protected and carries no value, so assistive tools do
    // not receive the text.
    if (!secure_) {
        node.value = text();
    }
    return node;
}

bool TextInput::perform_action(const a11y::ActionRequest& req) {
    switch (req.kind) {
        case a11y::ActionKind::Activate:
        case a11y::ActionKind::Focus:
            set_focused(true);
            return true;
        case a11y::ActionKind::SetValue:
            // Replaces the whole text and does not touch the focus.
            set_text(req.value);
            return true;
        case a11y::ActionKind::ShowMenu:
        case a11y::ActionKind::Increment:
        case a11y::ActionKind::Decrement:
            return false;
    }
    return false;
}

}  // namespace velm_ui::widget::text_input
