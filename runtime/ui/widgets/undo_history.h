// Undo and redo as a history of splices. Collaborators' edits move through it: each entry is
// shifted past a remote change that lies wholly before it, and a remote change that overlaps an
// entry clears the history, since undoing it would no longer restore what the user saw.
#pragma once

#include <QString>

#include <vector>

namespace velm_ui::widget {

enum class EditKind {
    Typing,
    Backspace,
    DeleteForward,
    Other,
};

struct UndoEntry {
    int pos = 0;
    QString removed;
    QString inserted;
    EditKind kind = EditKind::Other;
};

class UndoHistory {
  public:
    // Records a local edit; consecutive typing or deleting merges into the top entry.
    void record(int pos, const QString& removed, const QString& inserted, EditKind kind);
    bool can_undo() const { return !undo_.empty(); }
    bool can_redo() const { return !redo_.empty(); }
    // Takes the top entry; the caller applies its inverse (or, for redo, the entry itself).
    UndoEntry take_undo();
    UndoEntry take_redo();
    void break_merge() { merge_open_ = false; }
    // A remote change at pos replacing remove units by insert units, in current coordinates.
    void transform(int pos, int remove, int insert);
    void clear();
    size_t undo_depth() const { return undo_.size(); }

  private:
    std::vector<UndoEntry> undo_;
    std::vector<UndoEntry> redo_;
    bool merge_open_ = false;
};

}  // namespace velm_ui::widget
