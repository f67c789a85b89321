// One page of a whole table or view, read in a total order when the relation has a key. With a
// key (and no other sort), pages follow each other by the key's values (WHERE key > last ORDER BY
// key LIMIT n), so a page deep in the table costs what the first costs and rows inserted or
// deleted between pages are neither repeated nor skipped. Without a key, or under a sort on
// another column, pages are cut by OFFSET. Runs on the worker thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engines/bound_statement.h"
#include "engines/catalog.h"
#include "engines/connection_record.h"
#include "engines/outcome.h"
#include "engines/result_set.h"

namespace db {

class LiveConnection;

// At reads the rows from `offset`; Next and Previous continue from the boundary key of the page
// shown (and fall back to the offset when it cannot be compared); Last reads the final rows.
enum class PageMove { At, First, Next, Previous, Last };

// A sort on the server; the key follows it, so the order stays total.
struct PageOrder {
    std::string column;
    bool descending = false;
    bool operator==(const PageOrder&) const = default;
};

struct PageSpec {
    std::string schema;
    std::string relation;
    // The columns that identify a row, in the order of their index; empty when there are none.
    std::vector<std::string> key{};
    std::optional<PageOrder> order{};
    PageMove move = PageMove::At;
    std::uint64_t limit = 100;
    std::uint64_t offset = 0;      // the wanted first row, from 0
    std::vector<Cell> boundary{};  // Next: the last row's key; Previous: the first row's
};

struct PageRead {
    Outcome<ResultSet> outcome;
    std::uint64_t first_row = 0;    // where the page starts, from 0
    std::vector<Cell> first_key{};  // of the page's first and last rows; empty without a key
    std::vector<Cell> last_key{};
    bool keyed = false;                    // the rows are in a total order
    std::optional<std::uint64_t> total{};  // counted for Last
};

PageRead read_table_page(LiveConnection& live, const PageSpec& spec);

// Every row of the relation, in the order its pages follow (for an export of all of it).
BoundStatement relation_statement(Engine engine, const PageSpec& spec);

// The key a relation is paged by: its primary key in the order of the index that holds it, or
// for a SQLite table without one its rowid (under a name no column hides). Empty for a view or a
// table without a key.
std::vector<std::string> paging_key(const Relation& relation, Engine engine);

}  // namespace db
