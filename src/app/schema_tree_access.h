// The schema tree's accessibility nodes, kept between requests. The nodes of every schema and
// relation are built once per catalogue content (its names digest); a request only refreshes
// what can change without it: the schemas' expanded states, the selected relation and the
// bounds of the rows on screen. A request therefore costs a copy of the kept nodes, not a walk
// of the catalogue with a search of the visible rows for each relation.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "engines/catalog.h"
#include "ui/a11y.h"
#include "ui/geometry.h"
#include "views/schema_tree.h"

namespace db_client::app {

class SchemaTreeAccess {
  public:
    // The "db.schema-tree" group. `area` is the tree's region, absent while it is not laid out;
    // rows get bounds only while `shown`.
    const velm_ui::a11y::AccessNode& node(const db::views::SchemaTree& tree,
                                          std::optional<velm_ui::Rect> area, bool shown);

  private:
    void rebuild(const db::Catalog& catalog);
    void refresh_states(const db::views::SchemaTree& tree);
    void refresh_bounds(const db::views::SchemaTree& tree, bool shown);
    velm_ui::a11y::AccessNode* row_node(const db::views::TreeRow& row);

    velm_ui::a11y::AccessNode group_;
    std::optional<std::uint64_t> digest_;
    // The nodes given bounds or a selected state by the last request, as (schema, relation + 1)
    // child positions; relation 0 stands for the schema's own node.
    std::vector<std::pair<std::uint32_t, std::uint32_t>> bounded_;
    std::optional<std::pair<std::uint32_t, std::uint32_t>> selected_;
};

}  // namespace db_client::app
