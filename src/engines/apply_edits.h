// Running the statements of staged edits as one unit on the open connection. Outside a
// transaction they run in their own (BEGIN ... COMMIT); inside the user's open transaction they
// join it under a savepoint, so a failure undoes only them and nothing is committed. Either every
// statement stands or none does.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "engines/bound_statement.h"

namespace db {

class LiveConnection;

struct ApplyResult {
    bool ok = false;
    // Ran inside the user's transaction: the changes wait for the user's COMMIT.
    bool joined_transaction = false;
    // The staged change the failure belongs to; none for a failure of the transaction itself.
    std::optional<std::size_t> failed_change;
    std::string error;
    bool operator==(const ApplyResult&) const = default;
};

// Worker thread only.
ApplyResult apply_statements(LiveConnection& connection,
                             const std::vector<BoundStatement>& statements);

}  // namespace db
