// Internal to the SQLite engine: the prepared queries of the latest runs, by their exact text, so
// running a text again skips SQLite's parser and planner. A kept statement is prepared again by
// SQLite itself on its next step when the schema changed under it.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engines/sqlite_statement.h"

namespace db {

struct KeptStatement {
    std::string sql;
    SqliteStatement stmt;
};

class SqliteStatementCache {
  public:
    static constexpr std::size_t k_capacity = 16;

    // The statement kept for exactly `sql`, taken out of the cache.
    std::optional<KeptStatement> take(std::string_view sql);
    // Resets the statement, so that it holds no lock while it waits, and keeps it; past the
    // capacity the least recently used one is finalized.
    void keep(KeptStatement kept);

  private:
    std::vector<KeptStatement> entries_;  // the most recently used last
};

}  // namespace db
