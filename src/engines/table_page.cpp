#include "engines/table_page.h"

#include <algorithm>
#include <set>

#include "engines/bound_statement.h"
#include "engines/live_connection.h"
#include "engines/sql_text.h"

namespace db {

namespace {

char quote_of(Engine engine) {
    return engine == Engine::Mysql ? '`' : '"';
}

class PageStatement {
  public:
    PageStatement(Engine engine, const PageSpec& spec) : engine_(engine), spec_(spec) {}

    // `after` compares the key with the boundary (> or <); `descending` reverses the order.
    // `whole`: every row, without the key read back.
    BoundStatement build(std::string_view after, bool descending, bool with_offset,
                         bool whole = false) const {
        BoundStatement s;
        s.append("SELECT *");
        for (const std::string& column : whole ? std::vector<std::string>{} : spec_.key) {
            s.append(", " + key_value(column));
        }
        s.append(" FROM " + relation());
        if (!after.empty()) {
            s.append(" WHERE ");
            compare_key(s, after);
        }
        std::vector<std::string> terms;
        if (spec_.order) {
            const bool down = spec_.order->descending != descending;
            terms.push_back(column(spec_.order->column) + (down ? " DESC" : ""));
        }
        for (const std::string& name : spec_.key) {
            terms.push_back(column(name) + (descending ? " DESC" : ""));
        }
        for (std::size_t i = 0; i < terms.size(); ++i) {
            s.append((i == 0 ? " ORDER BY " : ", ") + terms[i]);
        }
        if (whole) {
            return s;
        }
        s.append(" LIMIT " + std::to_string(spec_.limit));
        if (with_offset) {
            s.append(" OFFSET " + std::to_string(spec_.offset));
        }
        return s;
    }

    std::string count() const { return "SELECT count(*) FROM " + relation(); }

  private:
    std::string quoted(std::string_view name) const {
        return quote_identifier(name, quote_of(engine_));
    }
    std::string relation() const { return quoted(spec_.schema) + "." + quoted(spec_.relation); }
    // Qualified, so that it names the table's column and not the key read back beside it.
    std::string column(std::string_view name) const { return relation() + "." + quoted(name); }

    // PostgreSQL hands the key back as text, which every type reads back exactly.
    std::string key_value(const std::string& column) const {
        return engine_ == Engine::Postgres ? quoted(column) + "::text" : quoted(column);
    }

    void compare_key(BoundStatement& s, std::string_view op) const {
        const std::vector<std::string>& key = spec_.key;
        if (key.size() == 1 || engine_ != Engine::Mysql) {
            // A row comparison the planner turns into an index range.
            s.append(key.size() == 1 ? "" : "(");
            for (std::size_t i = 0; i < key.size(); ++i) {
                s.append((i == 0 ? "" : ", ") + column(key[i]));
            }
            s.append(std::string(key.size() == 1 ? " " : ") ") + std::string(op) +
                     (key.size() == 1 ? " " : " ("));
            for (std::size_t i = 0; i < key.size(); ++i) {
                s.append(i == 0 ? "" : ", ");
                s.bind(spec_.boundary[i]);
            }
            s.append(key.size() == 1 ? "" : ")");
            return;
        }
        // MariaDB ranges a row comparison poorly: the same order spelled out column by column.
        for (std::size_t i = 0; i < key.size(); ++i) {
            s.append(i == 0 ? "(" : " OR (");
            for (std::size_t j = 0; j < i; ++j) {
                s.append(column(key[j]) + " = ");
                s.bind(spec_.boundary[j]);
                s.append(" AND ");
            }
            s.append(column(key[i]) + " " + std::string(op) + " ");
            s.bind(spec_.boundary[i]);
            s.append(")");
        }
    }

    Engine engine_;
    const PageSpec& spec_;
};

// A key value that can be sent back and compared exactly.
bool exact(const Cell& cell, Engine engine) {
    switch (cell.kind()) {
        case CellKind::Integer:
            return true;
        case CellKind::Text:
            // A value cut for display is no longer the key.
            return std::get<std::string>(cell.value).size() < k_max_text_bytes;
        case CellKind::Float:
            return engine == Engine::Sqlite;
        case CellKind::Null:
        case CellKind::Binary:
            return false;
    }
    return false;
}

bool usable_boundary(const PageSpec& spec, Engine engine) {
    return !spec.key.empty() && spec.boundary.size() == spec.key.size() &&
           std::all_of(spec.boundary.begin(), spec.boundary.end(),
                       [engine](const Cell& c) { return exact(c, engine); });
}

// Takes the key columns the statement added off the end of every row, keeping the first and the
// last row's.
void split_key(PageRead& read, std::size_t key_columns) {
    ResultSet& result = read.outcome.value();
    if (key_columns == 0 || result.columns.size() < key_columns) {
        return;
    }
    const std::size_t shown = result.columns.size() - key_columns;
    const auto key_of = [shown](const std::vector<Cell>& row) {
        return std::vector<Cell>(row.begin() + static_cast<std::ptrdiff_t>(shown), row.end());
    };
    if (!result.rows.empty()) {
        read.first_key = key_of(result.rows.front());
        read.last_key = key_of(result.rows.back());
    }
    result.columns.resize(shown);
    for (std::vector<Cell>& row : result.rows) {
        row.resize(shown);
    }
}

Outcome<std::uint64_t> count_rows(LiveConnection& live, const PageStatement& statement) {
    Outcome<ResultSet> counted = live.run_statement(statement.count());
    if (!counted) {
        return Error{counted.error()};
    }
    const ResultSet& result = counted.value();
    if (result.rows.empty() || result.rows[0].empty() ||
        result.rows[0][0].kind() != CellKind::Integer) {
        return Error{"The row count could not be read"};
    }
    return static_cast<std::uint64_t>(
        std::max<std::int64_t>(0, std::get<std::int64_t>(result.rows[0][0].value)));
}

}  // namespace

PageRead read_table_page(LiveConnection& live, const PageSpec& spec) {
    const Engine engine = live.engine();
    const PageStatement statement(engine, spec);
    PageRead read{ResultSet{}};
    // Under a sort on another column the key only breaks ties, and pages are cut by offset.
    const bool keyset = !spec.key.empty() && !spec.order;
    read.keyed = !spec.key.empty();
    PageMove move = spec.move;
    if ((move == PageMove::Next || move == PageMove::Previous) &&
        (!keyset || !usable_boundary(spec, engine))) {
        move = PageMove::At;
    }
    if (move == PageMove::At && spec.offset == 0) {
        move = PageMove::First;
    }
    std::uint64_t first_row = spec.offset;
    bool reversed = false;
    BoundStatement sql;
    switch (move) {
        case PageMove::First:
            first_row = 0;
            sql = statement.build({}, false, false);
            break;
        case PageMove::At:
            sql = statement.build({}, false, true);
            break;
        case PageMove::Next:
            sql = statement.build(">", false, false);
            break;
        case PageMove::Previous:
            sql = statement.build("<", true, false);
            reversed = true;
            break;
        case PageMove::Last: {
            Outcome<std::uint64_t> total = count_rows(live, statement);
            if (!total) {
                read.outcome = Error{total.error()};
                return read;
            }
            read.total = total.value();
            first_row = read.total > spec.limit ? *read.total - spec.limit : 0;
            if (keyset) {
                sql = statement.build({}, true, false);
                reversed = true;
            } else {
                PageSpec at = spec;
                at.offset = first_row;
                sql = PageStatement(engine, at).build({}, false, true);
            }
            break;
        }
    }
    read.outcome = live.run_bound(sql);
    if (!read.outcome) {
        return read;
    }
    if (reversed) {
        std::vector<std::vector<Cell>>& rows = read.outcome.value().rows;
        std::reverse(rows.begin(), rows.end());
    }
    // A row past the end: the last page instead.
    if (move == PageMove::At && read.outcome.value().rows.empty()) {
        PageSpec last = spec;
        last.move = PageMove::Last;
        return read_table_page(live, last);
    }
    // Fewer rows before the first shown than a page holds: the page starts the table.
    if (move == PageMove::Previous && read.outcome.value().rows.size() < spec.limit) {
        PageSpec first = spec;
        first.move = PageMove::First;
        return read_table_page(live, first);
    }
    read.first_row = first_row;
    split_key(read, spec.key.size());
    return read;
}

BoundStatement relation_statement(Engine engine, const PageSpec& spec) {
    return PageStatement(engine, spec).build({}, false, false, true);
}

std::vector<std::string> paging_key(const Relation& relation, Engine engine) {
    if (relation.is_view) {
        return {};
    }
    std::vector<std::string> key;
    std::set<std::string> in_key;
    for (const Column& column : relation.columns) {
        if (column.primary_key) {
            key.push_back(column.name);
            in_key.insert(column.name);
        }
    }
    if (!key.empty()) {
        // The index holding the key gives the order its range scans follow.
        for (const Index& index : relation.indexes) {
            if (index.unique && index.columns.size() == key.size() &&
                std::set<std::string>(index.columns.begin(), index.columns.end()) == in_key) {
                return index.columns;
            }
        }
        return key;
    }
    if (engine != Engine::Sqlite) {
        return {};
    }
    // A table without a declared key is a rowid table; a column may take one of its names.
    for (const char* name : {"rowid", "_rowid_", "oid"}) {
        const bool taken =
            std::any_of(relation.columns.begin(), relation.columns.end(), [name](const Column& c) {
                std::string lower = c.name;
                std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char ch) {
                    return static_cast<char>(std::tolower(ch));
                });
                return lower == name;
            });
        if (!taken) {
            return {name};
        }
    }
    return {};
}

}  // namespace db
