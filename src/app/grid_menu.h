// The context menu of a result grid: the copy formats, the value viewer and, on an editable
// Data tab, Set NULL and Delete rows. Opened at the pointer or at the cursor's cell. In the
// accessibility tree it is a menu whose items ("db.grid-menu.copy", "db.grid-menu.copy-csv",
// ...) take press requests.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "ui/a11y.h"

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

    // The open menu's node; none while closed.
    std::optional<velm_ui::a11y::AccessNode> accessibility() const;
    // Chooses the item with this identifier as a click would; false when there is none.
    bool press(std::string_view id);

  private:
    velm_ui::widget::context_menu::ContextMenu menu_;
    std::vector<GridCommand> commands_;
};

}  // namespace db_client::app
