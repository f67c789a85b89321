#include "app/grid_commands.h"

namespace db_client::app {

namespace event = velm_ui::event;

GridCommand grid_command(const event::KeyEvent& key, GridKeyContext context) {
    const auto& m = key.modifiers;
    const bool editing = context.data_tab && context.editable;
    if (m.command() && !m.alt) {
        if (key.has_named)
            return GridCommand::None;
        if (!m.shift && (key.text == "c" || key.text == "C"))
            return GridCommand::Copy;
        if (!editing)
            return GridCommand::None;
        if (m.shift && (key.text == "n" || key.text == "N"))
            return GridCommand::SetNull;
        if (m.shift)
            return GridCommand::None;
        if (key.text == "i" || key.text == "I")
            return GridCommand::AddRow;
        if (key.text == "s" || key.text == "S")
            return GridCommand::Apply;
        if (key.text == "z" || key.text == "Z")
            return GridCommand::Undo;
        return GridCommand::None;
    }
    if (m.alt || m.meta)
        return GridCommand::None;
    if (key.is(event::NamedKey::Menu) || (key.is(event::NamedKey::F10) && m.shift))
        return GridCommand::ContextMenu;
    if (key.is(event::NamedKey::Enter))
        return editing && !m.shift ? GridCommand::Edit : GridCommand::ViewValue;
    if (key.is(event::NamedKey::F2) && !m.shift)
        return editing ? GridCommand::Edit : GridCommand::None;
    if (key.is(event::NamedKey::Delete) && !m.shift)
        return editing ? GridCommand::DeleteRows : GridCommand::None;
    if (key.is(event::NamedKey::Escape))
        return GridCommand::FocusEditor;
    if (key.is(event::NamedKey::Tab))
        return m.shift ? GridCommand::FocusEditor : GridCommand::FocusNext;
    // Printable text (not a control character) starts editing with it.
    if (!key.has_named && editing && !key.text.empty() &&
        static_cast<unsigned char>(key.text[0]) >= 0x20 && key.text[0] != 0x7f)
        return GridCommand::EditWithText;
    return GridCommand::None;
}

}  // namespace db_client::app
