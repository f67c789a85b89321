#include "app/grid_menu.h"

namespace db_client::app {

void GridMenu::open(const velm_ui::Rect& anchor, const velm_ui::Rect& bounds,
                    GridKeyContext context) {
    menu_ = {};
    commands_.clear();
    const auto add = [this](const char* label, GridCommand command) {
        menu_.push(label);
        commands_.push_back(command);
    };
    add("Copy", GridCommand::Copy);
    add("Copy with headers", GridCommand::CopyWithHeaders);
    add("Copy as CSV", GridCommand::CopyCsv);
    add("Copy as JSON", GridCommand::CopyJson);
    if (context.data_tab)
        add("Copy as INSERT statements", GridCommand::CopyInsert);
    add("View value", GridCommand::ViewValue);
    if (context.data_tab && context.editable) {
        add("Set NULL", GridCommand::SetNull);
        add("Delete rows", GridCommand::DeleteRows);
    }
    menu_.open_anchored(anchor, bounds);
    menu_.focus_first_action();
}

std::optional<GridCommand> GridMenu::take_command() {
    const std::optional<std::size_t> chosen = menu_.take_chosen();
    if (!chosen || *chosen >= commands_.size())
        return std::nullopt;
    return commands_[*chosen];
}

}  // namespace db_client::app
