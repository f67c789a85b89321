// The editing model shared by CodeEditor and TextInput: a QTextDocument laid out by BlockLayout,
// one caret with an anchor, word and line movement, an undo history of splices that survives
// edits arriving from collaborators, and the list of local splices still to be written back.
// Positions are QTextDocument positions (UTF-16 units, one per block separator).
#pragma once

#include "ui/widgets/block_layout.h"
#include "ui/widgets/undo_history.h"

#include <QString>
#include <QTextCursor>
#include <QTextDocument>

#include <memory>
#include <vector>

namespace velm_ui::widget {

enum class Move {
    Left,
    Right,
    WordLeft,
    WordRight,
    Up,
    Down,
    LineStart,
    LineEnd,
    DocStart,
    DocEnd,
    PageUp,
    PageDown,
};

// A local change, in the coordinates of the text just before it, ready to be written back.
struct LocalSplice {
    int pos = 0;
    QString removed;
    QString inserted;
    // The same position and removed length in Unicode scalar values.
    std::size_t scalar_pos = 0;
    std::size_t scalar_removed = 0;
};

// Unicode scalar values in the first `utf16_count` units of `text`, and the reverse.
std::size_t scalar_count(QStringView text);
int utf16_offset(QStringView text, std::size_t scalars);

class TextModel {
  public:
    explicit TextModel(bool multi_line);
    ~TextModel();
    TextModel(const TextModel&) = delete;
    TextModel& operator=(const TextModel&) = delete;

    QTextDocument& document() { return *doc_; }
    const QTextDocument& document() const { return *doc_; }
    BlockLayout& layout() { return *layout_; }
    const BlockLayout& layout() const { return *layout_; }

    // The text with "\n" between lines, exactly as it would be written back.
    QString text() const;
    int length() const;
    // Replaces everything without an undo step or a local splice; the caret goes to the end.
    void set_text(const QString& text);
    // A change that came from elsewhere (a collaborator): not undoable, not written back; the caret
    // and the undo history are moved past it.
    void apply_external(int pos, int remove, const QString& insert);

    int caret() const { return cursor_.position(); }
    int anchor() const { return cursor_.anchor(); }
    bool has_selection() const { return cursor_.hasSelection(); }
    int selection_start() const { return cursor_.selectionStart(); }
    int selection_end() const { return cursor_.selectionEnd(); }
    QString selected_text() const;
    void set_caret(int pos, bool extend);
    void select_all();
    void select_word_at(int pos);
    void select_line_at(int pos);
    // page_height is the visible height for PageUp/PageDown.
    void move(Move move, bool extend, double page_height = 0);

    // Typed or pasted text replacing the selection. Typing merges into one undo step per word.
    void insert(const QString& text, bool typing);
    void backspace(bool word);
    void delete_forward(bool word);
    // Replaces a span as one undoable step (not merged with typing).
    void replace_range(int pos, int remove, const QString& insert);
    // Deletes the selection (no-op without one).
    void delete_selection();
    bool undo();
    bool redo();
    bool can_undo() const { return history_.can_undo(); }
    bool can_redo() const { return history_.can_redo(); }
    // The next edit starts a new undo step (after caret moves and clicks).
    void break_merge() { history_.break_merge(); }

    // Composition text shown at the caret and not yet part of the text.
    void set_preedit(const QString& text, int cursor);
    const QString& preedit() const { return preedit_; }
    int preedit_cursor() const { return preedit_cursor_; }

    bool has_local_splices() const { return !splices_.empty(); }
    std::vector<LocalSplice> take_local_splices();
    // Scalar-value offset of a document position.
    std::size_t to_scalar(int pos) const;
    // Document position of a scalar-value offset (clamped to the end).
    int from_scalar(std::size_t scalar) const;
    // Bumped by every change of text or caret, so views know when to redraw.
    uint64_t revision() const { return revision_; }

  private:
    void replace(int pos, int remove, const QString& insert, EditKind kind);
    void raw_replace(int pos, int remove, const QString& insert);
    QString range_text(int from, int to) const;
    QString sanitize(const QString& text) const;
    void clear_preedit();
    // A position between the two halves of a surrogate pair moves to the pair's start (or end).
    int snap(int pos, bool forward) const;
    void snap_cursor(bool forward);
    void record_splice(int pos, const QString& removed, const QString& inserted);
    void note_text(const QString& text);

    bool multi_line_;
    std::unique_ptr<QTextDocument> doc_;
    BlockLayout* layout_;  // owned by doc_
    QTextCursor cursor_;
    UndoHistory history_;
    std::vector<LocalSplice> splices_;
    QString preedit_;
    int preedit_cursor_ = 0;
    int preedit_block_ = -1;
    uint64_t revision_ = 0;
    // Whether the text may hold characters outside the BMP; without them a scalar offset is the
    // document position and no scan is needed.
    bool has_astral_ = false;
};

// Maps text between its stored form and the document's: QTextDocument turns "\r" into a block
// separator, which would break the one-to-one positions the splices rely on, so it is held as
// U+240D inside the document.
QString to_document_form(const QString& text);
QString from_document_form(QString text);

}  // namespace velm_ui::widget
