#include "app/structure_a11y.h"

#include <string>

#include "app/structure_tab.h"
#include "views/structure_view.h"

namespace db_client::app {

namespace a11y = velm_ui::a11y;
using a11y::AccessNode;
using a11y::Role;

std::vector<AccessNode> structure_nodes(const db::Session& session) {
    std::vector<AccessNode> out;
    const db::Relation* relation = browsed_relation(session);
    if (relation == nullptr) {
        out.emplace_back(Role::Label, db::views::k_structure_placeholder);
        return out;
    }
    const db::views::StructureContent content = db::views::structure_content(*relation);
    AccessNode title(Role::Label, content.title);
    title.id = "db.structure.title";
    out.push_back(std::move(title));
    for (const auto& section : content.sections) {
        AccessNode table(Role::Table, section.title);
        table.id = "db.structure:" + section.title;
        for (std::size_t c = 0; c < section.headings.size(); ++c) {
            AccessNode header(Role::ColumnHeader, section.headings[c].text);
            header.cell = a11y::CellPlace{std::nullopt, c};
            table.children.push_back(std::move(header));
        }
        for (std::size_t r = 0; r < section.rows.size(); ++r) {
            const auto& cells = section.rows[r].cells;
            for (std::size_t c = 0; c < cells.size(); ++c) {
                AccessNode cell(Role::Cell, cells[c].text);
                cell.cell = a11y::CellPlace{r, c};
                table.children.push_back(std::move(cell));
            }
        }
        out.push_back(std::move(table));
    }
    return out;
}

}  // namespace db_client::app
