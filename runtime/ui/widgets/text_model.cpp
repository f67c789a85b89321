/*
 * Edits the text of a QTextDocument through one cursor, keeping an undo history and a list of
 * local splices in step with it. Typing, paste and deletion come down to replace(), which logs the
 * splice, has raw_replace() apply it, then records it for undo. undo() and redo() log and apply
 * without recording again, while apply_external() applies without logging and shifts the history
 * instead. A splice must be logged before the document changes, because its scalar offset is
 * counted in the old text. Composition text lives in a block's layout, outside the document, and
 * is cleared before an edit.
 */
#include "ui/widgets/text_model.h"

#include <QTextBlock>
#include <QTextLayout>

#include <algorithm>
#include <cmath>

namespace velm_ui::widget {

namespace {

constexpr QChar k_paragraph_separator(0x2029);
constexpr QChar k_carriage_return_symbol(0x240D);

}  // namespace

// Each replacement swaps one unit for one unit, so a position counted in the given string still
// holds in the document. "\n" is left alone, and insertText() turns it into a block boundary.
QString to_document_form(const QString& text) {
    QString out = text;
    out.replace(QLatin1Char('\r'), k_carriage_return_symbol);
    // Characters QTextDocument would take as block or frame boundaries keep their length but
    // not their meaning.
    out.replace(k_paragraph_separator, QChar(0xFFFD));
    out.replace(QChar(0xFDD0), QChar(0xFFFD));
    out.replace(QChar(0xFDD1), QChar(0xFFFD));
    out.replace(QChar(0x2028), QChar(0xFFFD));
    return out;
}

// Qt reports block boundaries as U+2029 in both toRawText() and selectedText(), so this serves the
// whole text and selections alike.
QString from_document_form(QString text) {
    text.replace(k_paragraph_separator, QLatin1Char('\n'));
    text.replace(k_carriage_return_symbol, QLatin1Char('\r'));
    return text;
}

// A low surrogate right after a high one adds nothing, so "a", an emoji and "b" take four units
// but count as 3. A lone surrogate counts as one, the same rule utf16_offset() steps by.
std::size_t scalar_count(QStringView text) {
    std::size_t n = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (!(text[i].isLowSurrogate() && i > 0 && text[i - 1].isHighSurrogate())) {
            ++n;
        }
    }
    return n;
}

// Stops at the end of the text when `scalars` exceeds the count, and steps over pairs whole: in
// "a", emoji, "b", offset 2 gives unit 3.
int utf16_offset(QStringView text, std::size_t scalars) {
    qsizetype i = 0;
    while (i < text.size() && scalars > 0) {
        if (text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
            i += 2;
        } else {
            i += 1;
        }
        --scalars;
    }
    return static_cast<int>(i);
}

void TextModel::note_text(const QString& text) {
    // Once raised, the flag stays up even if the last such character is deleted; that costs a scan
    // but keeps offsets right. It is lowered only in set_text().
    if (has_astral_) {
        return;
    }
    for (QChar c : text) {
        if (c.isSurrogate()) {
            has_astral_ = true;
            return;
        }
    }
}

std::size_t TextModel::to_scalar(int pos) const {
    if (!has_astral_) {
        return static_cast<std::size_t>(pos);
    }
    std::size_t n = 0;
    for (QTextBlock b = doc_->begin(); b.isValid(); b = b.next()) {
        const int start = b.position();
        // b.length() includes the separator, so a block is passed over only when pos lies beyond
        // it. With "a", an emoji, "\n", "b", position 4 passes the first block (0 + 4 <= 4), adds
        // 2 + 1, and gives scalar 3 at the start of the second.
        if (start + b.length() <= pos) {
            n += scalar_count(b.text()) + 1;
            continue;
        }
        n += scalar_count(QStringView(b.text()).left(pos - start));
        break;
    }
    return n;
}

int TextModel::from_scalar(std::size_t scalar) const {
    if (!has_astral_) {
        return static_cast<int>(std::min<std::size_t>(scalar, static_cast<std::size_t>(length())));
    }
    for (QTextBlock b = doc_->begin(); b.isValid(); b = b.next()) {
        const QString t = b.text();
        const std::size_t here = scalar_count(t);
        if (scalar <= here) {
            return b.position() + utf16_offset(t, scalar);
        }
        // The extra one is the separator. In the same text, scalar 3 leaves 3 - (2 + 1) = 0, which
        // is the start of the second block, position 4.
        scalar -= here + 1;
    }
    return length();
}

void TextModel::record_splice(int pos, const QString& removed, const QString& inserted) {
    LocalSplice s{pos, removed, inserted, to_scalar(pos), scalar_count(removed)};
    splices_.push_back(std::move(s));
}

TextModel::TextModel(bool multi_line)
    : multi_line_(multi_line), doc_(std::make_unique<QTextDocument>()) {
    // Undo is kept in history_, which can be shifted past external changes, so Qt's own undo stack
    // is switched off.
    doc_->setUndoRedoEnabled(false);
    doc_->setDocumentMargin(0);
    // The layout exists before anything (a highlighter, a cursor) asks for one, so QTextDocument
    // never builds its default layout, which lays out the whole text at once.
    layout_ = new BlockLayout(doc_.get());
    doc_->setDocumentLayout(layout_);
    layout_->set_wrapping(multi_line);
    cursor_ = QTextCursor(doc_.get());
}

TextModel::~TextModel() = default;

QString TextModel::text() const {
    // toRawText() keeps no-break spaces, which toPlainText() would turn into ordinary ones.
    return from_document_form(doc_->toRawText());
}

int TextModel::length() const {
    // characterCount() includes the last block's separator: an empty document reports 1, so its
    // length is 0.
    return doc_->characterCount() - 1;
}

QString TextModel::range_text(int from, int to) const {
    QTextCursor c(doc_.get());
    c.setPosition(from);
    c.setPosition(to, QTextCursor::KeepAnchor);
    return from_document_form(c.selectedText());
}

QString TextModel::selected_text() const {
    return from_document_form(cursor_.selectedText());
}

QString TextModel::sanitize(const QString& text) const {
    QString out = text;
    // This pair must go first, or the next line would make two line breaks of it. In a single-line
    // model "a\r\nb" becomes "a\nb" and then "a b".
    out.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    out.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    out.replace(k_paragraph_separator, QLatin1Char('\n'));
    out.replace(QChar(0x2028), QLatin1Char('\n'));
    out.remove(QChar(0xFDD0));
    out.remove(QChar(0xFDD1));
    if (!multi_line_) {
        out.replace(QLatin1Char('\n'), QLatin1Char(' '));
    }
    return out;
}

void TextModel::set_text(const QString& text) {
    // The composition is cleared while preedit_block_ still names a block of the old text.
    clear_preedit();
    doc_->setPlainText(QString());
    has_astral_ = false;
    note_text(text);
    QTextCursor c(doc_.get());
    c.insertText(to_document_form(multi_line_ ? text : sanitize(text)));
    // Undo entries and pending splices hold positions in the old text, so neither may outlive it.
    history_.clear();
    splices_.clear();
    cursor_ = QTextCursor(doc_.get());
    cursor_.movePosition(QTextCursor::End);
    ++revision_;
}

// Changes the document and the revision only. Callers must pass a range inside the text and look
// after the history, the splices and cursor_ themselves.
void TextModel::raw_replace(int pos, int remove, const QString& insert) {
    QTextCursor c(doc_.get());
    // Inside an edit block QTextCursor defers the caret's x, which would otherwise lay the block
    // out once more before the highlighter has even coloured it.
    c.beginEditBlock();
    c.setPosition(pos);
    c.setPosition(pos + remove, QTextCursor::KeepAnchor);
    if (insert.isEmpty()) {
        c.removeSelectedText();
    } else {
        c.insertText(to_document_form(insert));
    }
    c.endEditBlock();
    ++revision_;
}

void TextModel::replace(int pos, int remove, const QString& insert, EditKind kind) {
    // The removed text has to be read before the edit, since both the splice and the undo entry
    // need it.
    const QString removed = range_text(pos, pos + remove);
    if (removed.isEmpty() && insert.isEmpty()) {
        return;
    }
    // The composition is found again by block number, which an edit that adds or removes lines
    // could change, so it is cleared first.
    clear_preedit();
    record_splice(pos, removed, insert);
    note_text(insert);
    raw_replace(pos, remove, insert);
    history_.record(pos, removed, insert, kind);
    cursor_.setPosition(pos + static_cast<int>(insert.size()));
}

void TextModel::apply_external(int pos, int remove, const QString& insert) {
    const int len = length();
    pos = std::clamp(pos, 0, len);
    // Uses the clamped pos, so the upper bound cannot fall below zero.
    remove = std::clamp(remove, 0, len - pos);
    const QString text = multi_line_ ? insert : sanitize(insert);
    clear_preedit();
    note_text(text);
    // Both ends are saved beforehand because Qt shifts cursor_ itself while the document is
    // edited.
    const int anchor = cursor_.anchor();
    const int caret = cursor_.position();
    raw_replace(pos, remove, text);
    // Positions after the change move with it; positions inside it go to its end.
    auto moved = [&](int p) {
        // With pos 2, remove 3 and one unit inserted, 2 stays, 4 goes to 3 and 7 goes to 5. An
        // insertion exactly at the caret leaves the caret in front of it.
        if (p <= pos) {
            return p;
        }
        if (p >= pos + remove) {
            return p - remove + static_cast<int>(text.size());
        }
        return pos + static_cast<int>(text.size());
    };
    cursor_.setPosition(snap(moved(anchor), false));
    cursor_.setPosition(snap(moved(caret), false), QTextCursor::KeepAnchor);
    history_.transform(pos, remove, static_cast<int>(text.size()));
}

int TextModel::snap(int pos, bool forward) const {
    // The ends of the text cannot split a pair, and without astral characters there are none to
    // split, so the document is not read.
    if (pos <= 0 || pos >= length() || !has_astral_) {
        return pos;
    }
    if (doc_->characterAt(pos).isLowSurrogate() && doc_->characterAt(pos - 1).isHighSurrogate()) {
        return forward ? pos + 1 : pos - 1;
    }
    return pos;
}

void TextModel::snap_cursor(bool forward) {
    const int anchor = snap(cursor_.anchor(), forward);
    const int caret = snap(cursor_.position(), forward);
    // An unchanged cursor is left alone, because setPosition() also resets the x that QTextCursor
    // remembers for repeated Up and Down.
    if (anchor != cursor_.anchor() || caret != cursor_.position()) {
        cursor_.setPosition(anchor);
        cursor_.setPosition(caret, QTextCursor::KeepAnchor);
    }
}

void TextModel::set_caret(int pos, bool extend) {
    pos = snap(std::clamp(pos, 0, length()), false);
    cursor_.setPosition(pos, extend ? QTextCursor::KeepAnchor : QTextCursor::MoveAnchor);
    // Ends the current undo step, so typing at the new place does not merge with what was typed
    // before.
    history_.break_merge();
    ++revision_;
}

void TextModel::select_all() {
    cursor_.setPosition(0);
    cursor_.setPosition(length(), QTextCursor::KeepAnchor);
    history_.break_merge();
    ++revision_;
}

void TextModel::select_word_at(int pos) {
    pos = std::clamp(pos, 0, length());
    // A scratch cursor looks for the word, so cursor_ keeps its state until one is found.
    // Otherwise the click just places the caret.
    QTextCursor c(doc_.get());
    c.setPosition(pos);
    c.select(QTextCursor::WordUnderCursor);
    if (!c.hasSelection()) {
        set_caret(pos, false);
        return;
    }
    cursor_.setPosition(c.selectionStart());
    cursor_.setPosition(c.selectionEnd(), QTextCursor::KeepAnchor);
    history_.break_merge();
    ++revision_;
}

void TextModel::select_line_at(int pos) {
    QTextBlock b = doc_->findBlock(std::clamp(pos, 0, length()));
    cursor_.setPosition(b.position());
    // The selection takes in the line's separator. In "ab\ncd" the first line selects 0 to 3; the
    // last would reach 3 + 3 = 6 and is capped at the length, 5.
    cursor_.setPosition(std::min(b.position() + b.length(), length()), QTextCursor::KeepAnchor);
    history_.break_merge();
    ++revision_;
}

void TextModel::move(Move move, bool extend, double page_height) {
    const auto mode = extend ? QTextCursor::KeepAnchor : QTextCursor::MoveAnchor;
    // A collapsing arrow key without Shift lands on the selection's edge, not one past it.
    if (!extend && cursor_.hasSelection() && (move == Move::Left || move == Move::Right)) {
        const int edge = move == Move::Left ? cursor_.selectionStart() : cursor_.selectionEnd();
        cursor_.setPosition(edge);
        history_.break_merge();
        ++revision_;
        return;
    }
    // Line and vertical moves read the block's laid-out lines, so the caret's block must be laid
    // out before the switch.
    layout_->ensure_layout(cursor_.block());
    switch (move) {
        case Move::Left:
            cursor_.movePosition(QTextCursor::PreviousCharacter, mode);
            break;
        case Move::Right:
            cursor_.movePosition(QTextCursor::NextCharacter, mode);
            break;
        case Move::WordLeft:
            cursor_.movePosition(QTextCursor::PreviousWord, mode);
            break;
        case Move::WordRight:
            cursor_.movePosition(QTextCursor::NextWord, mode);
            break;
        case Move::Up:
            // movePosition() returns false when there is no line above, and the caret then goes to
            // the start of the text. Down mirrors this at the end.
            if (!cursor_.movePosition(QTextCursor::Up, mode)) {
                cursor_.movePosition(QTextCursor::Start, mode);
            }
            break;
        case Move::Down:
            if (!cursor_.movePosition(QTextCursor::Down, mode)) {
                cursor_.movePosition(QTextCursor::End, mode);
            }
            break;
        case Move::LineStart:
            cursor_.movePosition(QTextCursor::StartOfLine, mode);
            break;
        case Move::LineEnd:
            cursor_.movePosition(QTextCursor::EndOfLine, mode);
            break;
        case Move::DocStart:
            cursor_.movePosition(QTextCursor::Start, mode);
            break;
        case Move::DocEnd:
            cursor_.movePosition(QTextCursor::End, mode);
            break;
        case Move::PageUp:
        case Move::PageDown: {
            const QRectF caret = layout_->caret_rect(cursor_.position());
            // A page is at least one line, so the default page_height of 0 still moves. With a
            // line height of 20 and the caret's centre at y 50, PageDown aims at 70 and PageUp at
            // 30.
            const double step = std::max(page_height, layout_->line_height());
            const double y = caret.center().y() + (move == Move::PageUp ? -step : step);
            int target = 0;
            if (y < 0) {
                target = 0;
            } else if (y >= layout_->content_height()) {
                target = length();
            } else {
                target = layout_->position_at(QPointF(caret.x(), y));
            }
            cursor_.setPosition(target, mode);
            break;
        }
    }
    // Qt's vertical moves can land inside a pair drawn by a fallback font.
    snap_cursor(move == Move::Right || move == Move::WordRight || move == Move::Down ||
                move == Move::PageDown || move == Move::LineEnd);
    history_.break_merge();
    ++revision_;
}

void TextModel::insert(const QString& text, bool typing) {
    const QString clean = sanitize(text);
    const int start = cursor_.selectionStart();
    const int remove = cursor_.selectionEnd() - start;
    // Empty text over a selection still goes on and deletes it; only when there is nothing to
    // remove either is the call dropped.
    if (clean.isEmpty() && remove == 0) {
        return;
    }
    replace(start, remove, clean, typing ? EditKind::Typing : EditKind::Other);
}

void TextModel::replace_range(int pos, int remove, const QString& insert) {
    const int len = length();
    pos = std::clamp(pos, 0, len);
    remove = std::clamp(remove, 0, len - pos);
    replace(pos, remove, sanitize(insert), EditKind::Other);
}

void TextModel::delete_selection() {
    if (!cursor_.hasSelection()) {
        return;
    }
    const int start = cursor_.selectionStart();
    replace(start, cursor_.selectionEnd() - start, QString(), EditKind::Other);
}

void TextModel::backspace(bool word) {
    if (cursor_.hasSelection()) {
        delete_selection();
        return;
    }
    const int end = cursor_.position();
    if (end == 0) {
        return;
    }
    // The move runs on a copy, so cursor_ stays put until replace() sets it. At a line's start the
    // span covers the separator, and deleting it joins the two lines.
    QTextCursor c = cursor_;
    layout_->ensure_layout(c.block());
    c.movePosition(word ? QTextCursor::PreviousWord : QTextCursor::PreviousCharacter);
    // At least one unit is removed even if the move did not go back.
    const int start = std::min(c.position(), end - 1);
    replace(start, end - start, QString(), EditKind::Backspace);
}

void TextModel::delete_forward(bool word) {
    if (cursor_.hasSelection()) {
        delete_selection();
        return;
    }
    const int start = cursor_.position();
    if (start >= length()) {
        return;
    }
    QTextCursor c = cursor_;
    layout_->ensure_layout(c.block());
    c.movePosition(word ? QTextCursor::NextWord : QTextCursor::NextCharacter);
    // Mirrors backspace(): the span covers at least one unit, and at the end of a line it takes
    // the separator.
    const int end = std::max(c.position(), start + 1);
    replace(start, end - start, QString(), EditKind::DeleteForward);
}

bool TextModel::undo() {
    if (!history_.can_undo()) {
        return false;
    }
    const UndoEntry e = history_.take_undo();
    clear_preedit();
    // Undoing is itself a local change to write back, so the splice has the roles swapped: what
    // was inserted is now removed. No note_text() is needed, because restored text was noted
    // earlier and the flag has stayed up since.
    record_splice(e.pos, e.inserted, e.removed);
    raw_replace(e.pos, static_cast<int>(e.inserted.size()), e.removed);
    cursor_.setPosition(e.pos);
    // Restored text is left selected: undoing the deletion of "xy" at 4 selects 4 to 6, while
    // undoing a plain insertion just puts the caret at its position.
    cursor_.setPosition(e.pos + static_cast<int>(e.removed.size()), QTextCursor::KeepAnchor);
    return true;
}

bool TextModel::redo() {
    if (!history_.can_redo()) {
        return false;
    }
    const UndoEntry e = history_.take_redo();
    clear_preedit();
    record_splice(e.pos, e.removed, e.inserted);
    raw_replace(e.pos, static_cast<int>(e.removed.size()), e.inserted);
    // Unlike undo(), this leaves no selection; the caret goes behind the reinserted text.
    cursor_.setPosition(e.pos + static_cast<int>(e.inserted.size()));
    return true;
}

void TextModel::set_preedit(const QString& text, int cursor) {
    if (text.isEmpty()) {
        clear_preedit();
        // clear_preedit() does not touch the revision, so it is bumped here for views to redraw.
        ++revision_;
        return;
    }
    if (cursor_.hasSelection()) {
        // Starting a composition over a selection really deletes it, as an undoable step with a
        // splice, even if the composition is later abandoned.
        delete_selection();
    }
    clear_preedit();
    // Taken after the deletion, which may have merged blocks.
    QTextBlock block = cursor_.block();
    preedit_ = sanitize(text);
    // The composition sits inside a single block's layout, so it cannot hold line breaks even in a
    // multi-line model.
    preedit_.replace(QLatin1Char('\n'), QLatin1Char(' '));
    // A negative cursor means the end. For three units of text, -1 and 5 both give 3.
    preedit_cursor_ = cursor < 0 ? static_cast<int>(preedit_.size())
                                 : std::clamp(cursor, 0, static_cast<int>(preedit_.size()));
    preedit_block_ = block.blockNumber();
    // The offset is relative to the block, not the document.
    block.layout()->setPreeditArea(cursor_.position() - block.position(), preedit_);
    layout_->invalidate(block);
    ++revision_;
}

void TextModel::clear_preedit() {
    if (preedit_block_ >= 0) {
        QTextBlock block = doc_->findBlockByNumber(preedit_block_);
        if (block.isValid()) {
            // A position of -1 with empty text removes the preedit area; the block must then be
            // laid out again without it.
            block.layout()->setPreeditArea(-1, QString());
            layout_->invalidate(block);
        }
    }
    preedit_.clear();
    preedit_cursor_ = 0;
    preedit_block_ = -1;
}

std::vector<LocalSplice> TextModel::take_local_splices() {
    std::vector<LocalSplice> out;
    // The swap empties the pending list, so a splice is handed out once. They come oldest first
    // and must be applied in that order, as each is measured in the text its predecessors left.
    out.swap(splices_);
    return out;
}

}  // namespace velm_ui::widget
