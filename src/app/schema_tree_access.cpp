#include "app/schema_tree_access.h"

#include <string>

#include "app/a11y_ids.h"

namespace db_client::app {

namespace a11y = velm_ui::a11y;
using a11y::AccessNode;
using a11y::Role;

namespace {

// Every node of the tree is made here, so their roles and texts have one place.
AccessNode schema_item(const db::Schema& schema) {
    AccessNode item(Role::TreeItem, schema.name);
    item.id = ids::schema_id(schema.name);
    return item;
}

AccessNode relation_item(const db::Schema& schema, const db::Relation& relation) {
    AccessNode item(Role::TreeItem, relation.name);
    item.id = ids::table_id(schema.name, relation.name);
    item.description = relation.is_view ? "View" : "Table";
    return item;
}

}  // namespace

void SchemaTreeAccess::rebuild(const db::Catalog& catalog) {
    group_.children.clear();
    group_.children.reserve(catalog.schemas.size());
    for (const db::Schema& schema : catalog.schemas) {
        AccessNode item = schema_item(schema);
        item.children.reserve(schema.relations.size());
        for (const db::Relation& relation : schema.relations) {
            item.children.push_back(relation_item(schema, relation));
        }
        group_.children.push_back(std::move(item));
    }
    bounded_.clear();
    selected_.reset();
}

AccessNode* SchemaTreeAccess::row_node(const db::views::TreeRow& row) {
    if (row.schema >= group_.children.size()) {
        return nullptr;
    }
    AccessNode& schema = group_.children[row.schema];
    switch (row.kind) {
        case db::views::TreeRow::Kind::Schema:
            return &schema;
        case db::views::TreeRow::Kind::Relation:
            return row.relation < schema.children.size() ? &schema.children[row.relation] : nullptr;
        case db::views::TreeRow::Kind::Column:
            return nullptr;  // columns have no node
    }
    return nullptr;
}

void SchemaTreeAccess::refresh_states(const db::views::SchemaTree& tree) {
    const db::Catalog& catalog = tree.catalog();
    for (std::size_t s = 0; s < group_.children.size(); ++s) {
        group_.children[s].states.expanded = tree.schema_expanded(catalog.schemas[s].name);
    }
    if (selected_) {
        if (AccessNode* n = row_node(
                {db::views::TreeRow::Kind::Relation, selected_->first, selected_->second, 0})) {
            n->states.selected = false;
        }
        selected_.reset();
    }
    // Only the first schema of the selection's name is ever selected, as lookups by name give.
    if (const auto& selection = tree.selection()) {
        if (auto at = catalog.position(selection->schema, selection->relation)) {
            if (AccessNode* n =
                    row_node({db::views::TreeRow::Kind::Relation, at->schema, at->relation, 0})) {
                n->states.selected = true;
                selected_ = std::pair(at->schema, at->relation);
            }
        }
    }
}

void SchemaTreeAccess::refresh_bounds(const db::views::SchemaTree& tree, bool shown) {
    for (const auto& [schema, relation] : bounded_) {
        AccessNode& s = group_.children[schema];
        (relation == 0 ? s : s.children[relation - 1]).bounds.reset();
    }
    bounded_.clear();
    if (!shown) {
        return;
    }
    const auto& rows = tree.rows();
    const velm_ui::Rect& r = tree.rect();
    const std::size_t visible = tree.visible_rows();
    for (std::size_t i = 0; i < visible && tree.first_row() + i < rows.size(); ++i) {
        const db::views::TreeRow& row = rows[tree.first_row() + i];
        AccessNode* n = row_node(row);
        if (n == nullptr) {
            continue;
        }
        const double top = r.y0 + tree.header_height() + static_cast<double>(i) * tree.row_height();
        n->bounds = velm_ui::Rect{r.x0, top, r.x1, top + tree.row_height()};
        bounded_.emplace_back(row.schema,
                              row.kind == db::views::TreeRow::Kind::Schema ? 0 : row.relation + 1);
    }
}

const AccessNode& SchemaTreeAccess::node(const db::views::SchemaTree& tree,
                                         std::optional<velm_ui::Rect> area, bool shown) {
    const std::uint64_t digest = tree.catalog().names_digest();
    if (digest_ != digest) {
        rebuild(tree.catalog());
        digest_ = digest;
    }
    group_.role = Role::Group;
    group_.label = "Schema";
    group_.id = "db.schema-tree";
    group_.bounds = area;
    refresh_states(tree);
    refresh_bounds(tree, shown);
    return group_;
}

}  // namespace db_client::app
