// The context menu of a result grid: the copy formats, the value viewer and, on an editable
// Data tab, Set NULL and Delete rows. Opened at the pointer or at the cursor's cell.
#pragma once

#include <optional>
#include <vector>

#include "app/grid_commands.h"
#include "ui/widgets/context_menu.h"

namespace db_client::app {

class GridMenu {
  public:
    void open(const velm_ui::Rect& anchor, const velm_ui::Rect& bounds, GridKeyContext context);
    void close() { menu_.close(); }
    bool is_open() const { return menu_.is_open(); }
    velm_ui::widget::context_menu::ContextMenu& menu() { return menu_; }
    const velm_ui::widget::context_menu::ContextMenu& menu() const { return menu_; }
    // The command of the item chosen since the last call.
    std::optional<GridCommand> take_command();

  private:
    velm_ui::widget::context_menu::ContextMenu menu_;
    std::vector<GridCommand> commands_;
};

}  // namespace db_client::app
