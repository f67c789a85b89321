#include "app/grid_menu.h"

namespace db_client::app {

namespace {

std::string_view item_id(GridCommand command) {
    switch (command) {
        case GridCommand::Copy:
            return "db.grid-menu.copy";
        case GridCommand::CopyWithHeaders:
            return "db.grid-menu.copy-with-headers";
        case GridCommand::CopyCsv:
            return "db.grid-menu.copy-csv";
        case GridCommand::CopyJson:
            return "db.grid-menu.copy-json";
        case GridCommand::CopyInsert:
            return "db.grid-menu.copy-insert";
        case GridCommand::ViewValue:
            return "db.grid-menu.view-value";
        case GridCommand::SetNull:
            return "db.grid-menu.set-null";
        case GridCommand::DeleteRows:
            return "db.grid-menu.delete-rows";
        default:
            return {};
    }
}

}  // namespace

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

std::optional<velm_ui::a11y::AccessNode> GridMenu::accessibility() const {
    std::optional<velm_ui::a11y::AccessNode> node = menu_.accessibility();
    if (!node)
        return node;
    node->label = "Grid menu";
    for (std::size_t i = 0; i < node->children.size() && i < commands_.size(); ++i)
        node->children[i].id = std::string(item_id(commands_[i]));
    return node;
}

bool GridMenu::press(std::string_view id) {
    if (!menu_.is_open() || id.empty())
        return false;
    for (std::size_t i = 0; i < commands_.size(); ++i) {
        if (item_id(commands_[i]) == id) {
            menu_.click_item(i);
            return true;
        }
    }
    return false;
}

}  // namespace db_client::app
