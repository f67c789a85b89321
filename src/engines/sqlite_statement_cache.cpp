/*
 * Keeps prepared statements in order of last use: take moves an entry out, keep appends it at the
 * back.
 */
#include "engines/sqlite_statement_cache.h"

#include <algorithm>
#include <utility>

namespace db {

std::optional<KeptStatement> SqliteStatementCache::take(std::string_view sql) {
    const auto found = std::find_if(entries_.rbegin(), entries_.rend(),
                                    [sql](const KeptStatement& e) { return e.sql == sql; });
    if (found == entries_.rend()) {
        return std::nullopt;
    }
    KeptStatement kept = std::move(*found);
    // The base of a reverse iterator lies one element further on, so stepping first makes erase
    // hit the entry just moved from.
    entries_.erase(std::next(found).base());
    return kept;
}

void SqliteStatementCache::keep(KeptStatement kept) {
    sqlite3_reset(kept.stmt.get());
    if (entries_.size() >= k_capacity) {
        entries_.erase(entries_.begin());
    }
    entries_.push_back(std::move(kept));
}

}  // namespace db
