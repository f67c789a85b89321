/*
 * Translates a key press into an edit command without touching any text, so the caller carries it
 * out. Named keys are settled first and never reach the later steps; then command shortcuts are
 * matched by letter; what remains is inserted if it is printable. A default EditCommand, whose
 * kind is None, means the key is not handled here.
 */
#include "ui/widgets/key_commands.h"

#include <cctype>

namespace velm_ui::widget {

namespace {

using event::NamedKey;
using Kind = EditCommand::Kind;

EditCommand make(Kind kind) {
    EditCommand c;
    c.kind = kind;
    return c;
}

EditCommand make_move(Move move) {
    EditCommand c;
    c.kind = Kind::Move;
    c.move = move;
    return c;
}

// The letter of a shortcut: Qt reports Control+A as "\x01", the automation driver as "a", and
// some platforms only give the key code.
char shortcut_letter(const event::KeyEvent& key) {
    // Control codes 1 to 26 map back to letters, so 0x01 gives 'a' and 0x1a gives 'z'. Other
    // single bytes are lowercased, so a shifted "Z" still matches 'z'.
    if (key.text.size() == 1) {
        const unsigned char c = static_cast<unsigned char>(key.text[0]);
        if (c >= 1 && c <= 26) {
            return static_cast<char>('a' + c - 1);
        }
        return static_cast<char>(std::tolower(c));
    }
    if (key.code >= 'A' && key.code <= 'Z') {
        return static_cast<char>('a' + (key.code - 'A'));
    }
    return 0;
}

// Rejects empty text and text holding an ASCII control byte. Bytes from 0x80 up pass, so
// multi-byte UTF-8 characters can be inserted.
bool printable(const std::string& text) {
    if (text.empty()) {
        return false;
    }
    for (unsigned char c : text) {
        if (c < 0x20 || c == 0x7f) {
            return false;
        }
    }
    return true;
}

}  // namespace

EditCommand key_command(const event::KeyEvent& key, bool multi_line) {
    const event::Modifiers& m = key.modifiers;
    // Alt rules out a shortcut, so characters typed with Control+Alt, as AltGr is often reported,
    // fall through to insertion.
    const bool command = m.command() && !m.alt;
    if (key.has_named) {
        const bool word = m.control || m.alt;
        switch (key.named) {
            case NamedKey::Left:
                return make_move(word ? Move::WordLeft : Move::Left);
            case NamedKey::Right:
                return make_move(word ? Move::WordRight : Move::Right);
            case NamedKey::Up:
                return multi_line ? make_move(Move::Up) : EditCommand{};
            case NamedKey::Down:
                return multi_line ? make_move(Move::Down) : EditCommand{};
            case NamedKey::Home:
                // The condition groups as (command or single-line): a lone line has no separate
                // line start, so Home goes to the document start there.
                return make_move(m.command() || !multi_line ? Move::DocStart : Move::LineStart);
            case NamedKey::End:
                return make_move(m.command() || !multi_line ? Move::DocEnd : Move::LineEnd);
            case NamedKey::PageUp:
                return multi_line ? make_move(Move::PageUp) : EditCommand{};
            case NamedKey::PageDown:
                return multi_line ? make_move(Move::PageDown) : EditCommand{};
            case NamedKey::Backspace: {
                EditCommand c = make(Kind::Backspace);
                c.word = word;
                return c;
            }
            case NamedKey::Delete: {
                EditCommand c = make(Kind::Delete);
                c.word = word;
                return c;
            }
            case NamedKey::Enter: {
                // Shift+Enter still counts as plain and makes a newline; with Control, Alt or Meta
                // the key is left to others.
                const bool plain = m.none() || (m.shift && !m.control && !m.alt && !m.meta);
                if (!multi_line || !plain) {
                    return {};
                }
                return make(Kind::Newline);
            }
            case NamedKey::Tab:
                // Even Shift is refused, so Shift+Tab stays free for other uses such as moving
                // focus back.
                if (!multi_line || !m.none()) {
                    return {};
                }
                return make(Kind::Tab);
            case NamedKey::Space: {
                if (m.command() || m.alt) {
                    return {};
                }
                EditCommand c = make(Kind::Insert);
                c.text = " ";
                return c;
            }
            case NamedKey::Insert:
                // The older clipboard keys: Shift+Insert pastes and Control+Insert copies.
                if (m.shift && !m.command()) {
                    return make(Kind::Paste);
                }
                if (m.control && !m.shift) {
                    return make(Kind::Copy);
                }
                return {};
            case NamedKey::Escape:
            case NamedKey::Menu:
            case NamedKey::F1:
            case NamedKey::F2:
            case NamedKey::F3:
            case NamedKey::F4:
            case NamedKey::F5:
            case NamedKey::F6:
            case NamedKey::F7:
            case NamedKey::F8:
            case NamedKey::F9:
            case NamedKey::F10:
            case NamedKey::F11:
            case NamedKey::F12:
                return {};
        }
        return {};
    }
    if (command) {
        switch (shortcut_letter(key)) {
            case 'a':
                return make(Kind::SelectAll);
            case 'c':
                return make(Kind::Copy);
            case 'x':
                return make(Kind::Cut);
            case 'v':
                return make(Kind::Paste);
            case 'z':
                // Shift turns undo into redo, which works because shortcut_letter ignores case.
                return make(m.shift ? Kind::Redo : Kind::Undo);
            case 'y':
                return make(Kind::Redo);
            default:
                // An unknown shortcut ends here, so its letter is not typed into the text.
                return {};
        }
    }
    if (!printable(key.text)) {
        return {};
    }
    EditCommand c = make(Kind::Insert);
    c.text = key.text;
    return c;
}

}  // namespace velm_ui::widget
