/*
 * Translates keys, modifiers and cursor shapes between Qt and the toolkit. One key table serves
 * three lookups: key events search it by Qt code, and the automation helpers search it by named
 * key or by name, so a new entry reaches all of them. A key event is resolved through the table
 * first; its text matters only when no entry matches. No state is kept between calls.
 */
#include "ui/qt_events.h"

#include <string_view>

namespace velm_ui::host {

namespace {

struct KeyName {
    event::NamedKey key;
    int qt;
    std::string_view name;
};

constexpr KeyName k_keys[] = {
    {event::NamedKey::Enter, Qt::Key_Return, "Enter"},
    {event::NamedKey::Escape, Qt::Key_Escape, "Escape"},
    {event::NamedKey::Tab, Qt::Key_Tab, "Tab"},
    {event::NamedKey::Backspace, Qt::Key_Backspace, "Backspace"},
    {event::NamedKey::Delete, Qt::Key_Delete, "Delete"},
    {event::NamedKey::Up, Qt::Key_Up, "Up"},
    {event::NamedKey::Down, Qt::Key_Down, "Down"},
    {event::NamedKey::Left, Qt::Key_Left, "Left"},
    {event::NamedKey::Right, Qt::Key_Right, "Right"},
    {event::NamedKey::Home, Qt::Key_Home, "Home"},
    {event::NamedKey::End, Qt::Key_End, "End"},
    {event::NamedKey::PageUp, Qt::Key_PageUp, "PageUp"},
    {event::NamedKey::PageDown, Qt::Key_PageDown, "PageDown"},
    {event::NamedKey::Space, Qt::Key_Space, "Space"},
    {event::NamedKey::Menu, Qt::Key_Menu, "Menu"},
    {event::NamedKey::Insert, Qt::Key_Insert, "Insert"},
    {event::NamedKey::F1, Qt::Key_F1, "F1"},
    {event::NamedKey::F2, Qt::Key_F2, "F2"},
    {event::NamedKey::F3, Qt::Key_F3, "F3"},
    {event::NamedKey::F4, Qt::Key_F4, "F4"},
    {event::NamedKey::F5, Qt::Key_F5, "F5"},
    {event::NamedKey::F6, Qt::Key_F6, "F6"},
    {event::NamedKey::F7, Qt::Key_F7, "F7"},
    {event::NamedKey::F8, Qt::Key_F8, "F8"},
    {event::NamedKey::F9, Qt::Key_F9, "F9"},
    {event::NamedKey::F10, Qt::Key_F10, "F10"},
    {event::NamedKey::F11, Qt::Key_F11, "F11"},
    {event::NamedKey::F12, Qt::Key_F12, "F12"},
};

}  // namespace

event::Modifiers to_modifiers(Qt::KeyboardModifiers m) {
    event::Modifiers out;
    out.shift = m.testFlag(Qt::ShiftModifier);
    out.control = m.testFlag(Qt::ControlModifier);
    out.alt = m.testFlag(Qt::AltModifier);
    out.meta = m.testFlag(Qt::MetaModifier);
    return out;
}

bool to_key_event(const QKeyEvent& e, bool composing, event::KeyEvent& out) {
    // Clears what an earlier event left behind. A false return still leaves the modifiers, code
    // and flags of this event filled in.
    out = {};
    out.modifiers = to_modifiers(e.modifiers());
    // Takes Qt's key before the folding below, so keypad Enter is named Enter but keeps its own
    // code.
    out.code = static_cast<std::uint32_t>(e.key());
    out.composing = composing;
    out.repeat = e.isAutoRepeat();
    int key = e.key();
    if (key == Qt::Key_Enter)
        key = Qt::Key_Return;
    // Qt reports Shift+Tab as Backtab, which has no table entry. Folding it to Tab plus shift lets
    // handlers test one key and a modifier.
    if (key == Qt::Key_Backtab) {
        key = Qt::Key_Tab;
        out.modifiers.shift = true;
    }
    for (const auto& k : k_keys) {
        if (k.qt == key) {
            out.has_named = true;
            out.named = k.key;
            // Space is the one named key that also carries text, so it can be typed. It does so
            // even with Control held, because the table is searched before the shortcut branch.
            if (k.key == event::NamedKey::Space)
                out.text = " ";
            return true;
        }
    }
    // With Control or Command held Qt reports control characters as text; the shortcut
    // layer wants the key's own character instead.
    if ((out.modifiers.control || out.modifiers.meta) && key >= 0x20 && key <= 0x7e) {
        char c = static_cast<char>(key);
        // Qt's letter codes are the uppercase ones: Control+A arrives as 0x41 and becomes "a".
        // Shift then shows only in the modifiers.
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
        out.text = std::string(1, c);
        return true;
    }
    QString t = e.text();
    if (t.isEmpty())
        return false;
    // A single control character, DEL included, rejects the whole text.
    for (QChar ch : t) {
        if (ch.unicode() < 0x20 || ch.unicode() == 0x7f)
            return false;
    }
    out.text = t.toStdString();
    return true;
}

Qt::CursorShape to_qt_cursor(widget::CursorShape shape) {
    switch (shape) {
        case widget::CursorShape::Default:
            return Qt::ArrowCursor;
        case widget::CursorShape::Pointer:
            return Qt::PointingHandCursor;
        case widget::CursorShape::Text:
            return Qt::IBeamCursor;
        case widget::CursorShape::ResizeVertical:
            return Qt::SizeVerCursor;
        case widget::CursorShape::ResizeHorizontal:
            return Qt::SizeHorCursor;
        case widget::CursorShape::Grab:
            return Qt::OpenHandCursor;
        case widget::CursorShape::Grabbing:
            return Qt::ClosedHandCursor;
        case widget::CursorShape::NotAllowed:
            return Qt::ForbiddenCursor;
        case widget::CursorShape::Wait:
            return Qt::WaitCursor;
        case widget::CursorShape::Crosshair:
            return Qt::CrossCursor;
    }
    // Reached only for a value outside the cases above.
    return Qt::ArrowCursor;
}

int qt_key_of(event::NamedKey key) {
    for (const auto& k : k_keys) {
        if (k.key == key)
            return k.qt;
    }
    // No table entry has key 0, so it marks a key without a Qt counterpart.
    return 0;
}

bool parse_named_key(std::string_view name, event::NamedKey& out) {
    for (const auto& k : k_keys) {
        // The match is exact and case-sensitive: "enter" is not found, and out then stays
        // untouched.
        if (k.name == name) {
            out = k.key;
            return true;
        }
    }
    return false;
}

}  // namespace velm_ui::host
