/*
 * Keeps two stacks of text splices and moves entries between them. An edit is pushed onto the undo
 * stack, or folded into its top entry when it continues the same run, and it drops the redo stack.
 * Taking an entry hands it to the caller, who changes the text, and leaves a copy on the opposite
 * stack. Remote changes rebase both stacks or empty them. One shared flag says whether the next
 * edit may still join the top entry.
 */
#include "ui/widgets/undo_history.h"

#include <utility>

namespace velm_ui::widget {

namespace {

bool is_space(QChar c) {
    return c.isSpace();
}

// Typing must begin where the top entry's inserted text ends, so "ab cd" typed letter by letter
// gives two steps, "ab" and " cd".
bool merges(const UndoEntry& top, int pos, const QString& removed, const QString& inserted,
            EditKind kind) {
    if (top.kind != kind) {
        return false;
    }
    switch (kind) {
        case EditKind::Typing:
            // A new word starts a new step: space typed after a non-space breaks the run.
            return removed.isEmpty() && pos == top.pos + top.inserted.size() &&
                   !top.inserted.isEmpty() &&
                   !(inserted.size() > 0 && is_space(inserted.front()) &&
                     !is_space(top.inserted.back()));
        case EditKind::Backspace:
            // Backspacing runs leftwards: after "c" is removed at 2, removing "b" at 1 joins
            // because 1 + 1 == 2.
            return inserted.isEmpty() && top.inserted.isEmpty() && pos + removed.size() == top.pos;
        case EditKind::DeleteForward:
            return inserted.isEmpty() && top.inserted.isEmpty() && pos == top.pos;
        case EditKind::Other:
            return false;
    }
    return false;
}

}  // namespace

void UndoHistory::record(int pos, const QString& removed, const QString& inserted, EditKind kind) {
    // Redo positions assume the text as it was before this edit, so they cannot outlive it.
    redo_.clear();
    if (merge_open_ && !undo_.empty() && merges(undo_.back(), pos, removed, inserted, kind)) {
        UndoEntry& top = undo_.back();
        switch (kind) {
            case EditKind::Typing:
                top.inserted += inserted;
                break;
            case EditKind::Backspace:
                top.pos = pos;
                // The newly removed text lay to the left of the earlier text, so it goes in front.
                top.removed = removed + top.removed;
                break;
            case EditKind::DeleteForward:
                top.removed += removed;
                break;
            case EditKind::Other:
                break;
        }
    } else {
        undo_.push_back(UndoEntry{pos, removed, inserted, kind});
    }
    merge_open_ = kind != EditKind::Other;
}

UndoEntry UndoHistory::take_undo() {
    // The stack must not be empty, since back() on an empty vector is undefined; can_undo() tells.
    UndoEntry e = std::move(undo_.back());
    undo_.pop_back();
    redo_.push_back(e);
    // Without this, the next typed letter could merge into an older entry now exposed at the top.
    merge_open_ = false;
    return e;
}

UndoEntry UndoHistory::take_redo() {
    UndoEntry e = std::move(redo_.back());
    redo_.pop_back();
    undo_.push_back(e);
    merge_open_ = false;
    return e;
}

void UndoHistory::clear() {
    undo_.clear();
    redo_.clear();
    merge_open_ = false;
}

void UndoHistory::transform(int pos, int remove, int insert) {
    merge_open_ = false;
    const int delta = insert - remove;
    // Undo entries, newest first: each is in the coordinates just after it was applied. The remote
    // change is carried backwards through each entry's inverse to reach the older ones.
    int p = pos;
    for (auto it = undo_.rbegin(); it != undo_.rend(); ++it) {
        const int start = it->pos;
        const int end = start + static_cast<int>(it->inserted.size());
        // With an entry inserting "abc" at 10, a remote insertion of 2 units at 4 moves the entry
        // to 12 and leaves p alone. The same insertion at 20 leaves the entry alone, and p becomes
        // 17 for older entries.
        if (p + remove <= start) {
            it->pos += delta;
        } else if (p >= end) {
            p -= static_cast<int>(it->inserted.size()) - static_cast<int>(it->removed.size());
        } else {
            // Clearing invalidates the iterator, so the loop must be left at once.
            clear();
            return;
        }
    }
    // Redo entries, next first: each is in the coordinates just before it would be applied.
    p = pos;
    for (auto it = redo_.rbegin(); it != redo_.rend(); ++it) {
        const int start = it->pos;
        const int end = start + static_cast<int>(it->removed.size());
        if (p + remove <= start) {
            it->pos += delta;
        } else if (p >= end) {
            p += static_cast<int>(it->inserted.size()) - static_cast<int>(it->removed.size());
        } else {
            clear();
            return;
        }
    }
}

}  // namespace velm_ui::widget
