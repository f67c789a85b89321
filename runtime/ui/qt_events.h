// Conversions between Qt's input types and the toolkit's (internal).
#pragma once

#include <QKeyEvent>
#include <Qt>

#include "ui/event.h"
#include "ui/widget.h"

namespace velm_ui::host {

event::Modifiers to_modifiers(Qt::KeyboardModifiers m);
// False for keys the toolkit does not deliver (lone modifiers, keys without name or text).
bool to_key_event(const QKeyEvent& e, bool composing, event::KeyEvent& out);
Qt::CursorShape to_qt_cursor(widget::CursorShape shape);
// The Qt key for a named key, for the automation driver.
int qt_key_of(event::NamedKey key);
// "Enter", "Escape", ... as the automation scripts name keys; false for unknown names.
bool parse_named_key(std::string_view name, event::NamedKey& out);

}  // namespace velm_ui::host
