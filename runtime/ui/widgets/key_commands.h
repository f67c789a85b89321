// The editing meaning of a key press, shared by the code editor and the text input, so both
// answer the same keys the same way (Control or Command for shortcuts).
#pragma once

#include <string>

#include "ui/event.h"
#include "ui/widgets/text_model.h"

namespace velm_ui::widget {

struct EditCommand {
    enum class Kind {
        None,
        Move,
        Insert,
        Newline,
        Tab,
        Backspace,
        Delete,
        SelectAll,
        Copy,
        Cut,
        Paste,
        Undo,
        Redo,
    };
    Kind kind = Kind::None;
    Move move = Move::Left;
    bool word = false;  // Backspace/Delete by word
    std::string text;   // Insert
};

// A key press as an edit command; None for keys the widget leaves to others (Escape, shortcuts
// it does not know, Enter with a modifier). Single-line inputs get None for Enter, Tab and the
// vertical moves.
EditCommand key_command(const event::KeyEvent& key, bool multi_line);

}  // namespace velm_ui::widget
