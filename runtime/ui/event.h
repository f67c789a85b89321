// Input events as the host delivers them to widgets.
//
// Positions are in PHYSICAL pixels together with the window's scale factor; a widget divides by
// `scale` (or calls logical()) before comparing with its logical-pixel rectangles.
#pragma once

#include <cstdint>
#include <string>
#include <variant>

#include "ui/geometry.h"

namespace velm_ui::event {

struct Modifiers {
    bool shift = false;
    bool control = false;
    bool alt = false;
    bool meta = false;  // the Command / Super key
    // Shortcuts accept Control or Command alike.
    bool command() const { return control || meta; }
    bool none() const { return !shift && !control && !alt && !meta; }
    friend bool operator==(const Modifiers&, const Modifiers&) = default;
};

enum class NamedKey {
    Enter,
    Escape,
    Tab,
    Backspace,
    Delete,
    Up,
    Down,
    Left,
    Right,
    Home,
    End,
    PageUp,
    PageDown,
    Space,
    Menu,
    Insert,
    F1,
    F2,
    F3,
    F4,
    F5,
    F6,
    F7,
    F8,
    F9,
    F10,
    F11,
    F12,
};

// A key press (the host delivers presses and auto-repeats, not releases). Either `named` is set (a
// key with a name; `text` may still hold what it types, e.g. " " for Space), or `text` holds the
// entered text of a character key. `code` is the platform key code (Qt::Key value), 0 when unknown.
// `composing` is true while an input method composes text: such keys belong to the input
// method and must not trigger shortcuts.
struct KeyEvent {
    bool has_named = false;
    NamedKey named = NamedKey::Enter;
    std::uint32_t code = 0;
    std::string text;
    Modifiers modifiers;
    bool composing = false;
    bool repeat = false;

    bool is(NamedKey k) const { return has_named && named == k; }
    // True for a character key whose text equals `t` (case-sensitive).
    bool is_text(std::string_view t) const { return !has_named && text == t; }
};

// Input-method composition for the focused text widget. Preedit replaces the shown
// composition (an empty text ends it); Commit inserts the final text and ends composition.
struct ImeEvent {
    enum class Kind { Preedit, Commit };
    Kind kind = Kind::Commit;
    std::string text;
    int cursor = -1;  // cursor position within a preedit text, in characters; -1 at its end
};

enum class PointerButton { Primary, Secondary, Middle };

struct PointerMove {
    Point position;  // physical pixels
    double scale = 1;
    Point logical() const { return {position.x / scale, position.y / scale}; }
};

struct PointerButtonEvent {
    PointerButton button = PointerButton::Primary;
    bool pressed = true;  // false: release
    Point position;       // physical pixels
    double scale = 1;
    int click_count = 1;  // 2 for a double click
    Modifiers modifiers;
    Point logical() const { return {position.x / scale, position.y / scale}; }
};

// The pointer left the window.
struct PointerLeave {};

struct WheelEvent {
    enum class Unit { Lines, Pixels };
    Unit unit = Unit::Lines;
    // In lines, or in physical pixels. Positive dy scrolls towards the end (down), positive dx
    // to the right, whatever the platform's wheel direction convention.
    double dx = 0;
    double dy = 0;
    Point position;  // physical pixels
    double scale = 1;
    Modifiers modifiers;
    Point logical() const { return {position.x / scale, position.y / scale}; }
};

struct FocusChange {
    bool focused = false;  // the window gained (true) or lost (false) focus
};

using Event = std::variant<KeyEvent, ImeEvent, PointerMove, PointerButtonEvent, PointerLeave,
                           WheelEvent, FocusChange>;

template <class T>
const T* as(const Event& e) {
    return std::get_if<T>(&e);
}

// The logical pointer position of a pointer or wheel event, if it has one.
bool logical_position(const Event& e, Point& out);

}  // namespace velm_ui::event
