// What a key means to a focused result grid beyond moving its cursor (grid_cursor.h): copying,
// the context menu, the value viewer, focus, and on the Data tab editing. The window carries the
// command out; this only names it, so the key table is in one place.
#pragma once

#include <string>

#include "ui/event.h"

namespace db_client::app {

enum class GridCommand {
    None,
    Copy,  // tab-separated, no header
    CopyWithHeaders,
    CopyCsv,
    CopyJson,
    CopyInsert,
    ContextMenu,
    ViewValue,
    Edit,          // start editing the cursor's cell with its value
    EditWithText,  // start editing with the typed text in place of the value
    SetNull,
    AddRow,
    DeleteRows,
    Apply,
    Undo,
    FocusEditor,
    FocusNext,
};

struct GridKeyContext {
    bool data_tab = false;
    bool editable = false;  // the relation can be edited (the cursor's column may still not be)
};

// F2, Enter (on an editable table), or a typed character edit; Shift+Enter (Enter elsewhere)
// views; Control+C copies; Menu or Shift+F10 open the menu; Control+Shift+N sets NULL,
// Control+I adds a row, Delete marks rows deleted, Control+S applies, Control+Z undoes; Escape
// and Shift+Tab go back to the editor, Tab on.
GridCommand grid_command(const velm_ui::event::KeyEvent& key, GridKeyContext context);

}  // namespace db_client::app
