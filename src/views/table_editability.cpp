#include "views/table_editability.h"

#include <algorithm>

namespace db::views {

namespace {

// Binary values cannot be typed; a SQLite column declared without a type holds any value and is
// edited as text.
bool binary(const Column& c) {
    return c.type_class == TypeClass::Blob && !c.data_type.empty();
}

}  // namespace

Editability table_editability(const Relation* relation, const ResultSet& page,
                              const std::vector<std::string>& row_key) {
    Editability out;
    out.read_only_columns.assign(page.columns.size(), true);
    if (relation == nullptr) {
        out.reason = "read-only: the table is not in the schema";
        return out;
    }
    if (relation->is_view) {
        out.reason = "read-only: a view";
        return out;
    }
    const auto index_of = [&](const std::string& name) {
        const auto it = std::find(page.columns.begin(), page.columns.end(), name);
        return static_cast<std::size_t>(it - page.columns.begin());
    };
    for (const Column& c : relation->columns) {
        if (!c.primary_key)
            continue;
        const std::size_t at = index_of(c.name);
        if (at >= page.columns.size()) {
            out.reason = "read-only: the key column " + c.name + " is not shown";
            out.key_columns.clear();
            return out;
        }
        if (binary(c)) {
            out.reason = "read-only: the key is binary";
            out.key_columns.clear();
            return out;
        }
        out.key_columns.push_back(at);
    }
    if (out.key_columns.empty() && row_key.empty()) {
        out.reason = "read-only: no primary key";
        return out;
    }
    if (out.key_columns.empty())
        out.key_beside = row_key;
    // A key value cut by the text limit no longer names its row.
    for (const auto& row : page.rows) {
        for (std::size_t k : out.key_columns) {
            if (k < row.size() && row[k].kind() == CellKind::Text &&
                std::get<std::string>(row[k].value).size() > k_max_text_bytes) {
                out.reason = "read-only: a key value is too long to hold";
                out.key_columns.clear();
                return out;
            }
        }
    }
    out.editable = true;
    for (std::size_t i = 0; i < page.columns.size(); ++i) {
        const auto found = std::find_if(relation->columns.begin(), relation->columns.end(),
                                        [&](const Column& c) { return c.name == page.columns[i]; });
        out.read_only_columns[i] = found == relation->columns.end() || binary(*found);
    }
    return out;
}

}  // namespace db::views
