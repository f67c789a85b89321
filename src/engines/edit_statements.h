// The statements that carry staged table edits: one UPDATE, INSERT or DELETE per changed row,
// identifiers through the one quoting helper and every value a bound parameter, so no value ever
// becomes SQL text. UPDATE and DELETE name the row by its original key.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engines/bound_statement.h"
#include "engines/connection_record.h"
#include "engines/result_set.h"

namespace db {

struct EditTarget {
    Engine engine = Engine::Sqlite;
    std::string schema;
    std::string relation;
    std::vector<std::string> columns;
    std::vector<std::size_t> key_columns;  // indices into columns
};

struct RowChange {
    enum class Kind { Update, Insert, Delete };
    Kind kind = Kind::Update;
    // The row's key values as read, in key_columns order (Update, Delete).
    std::vector<Cell> key;
    // New values by column index, none for NULL (Update, Insert; an Insert leaves the columns not
    // named to their defaults).
    std::vector<std::pair<std::size_t, std::optional<std::string>>> values;
};

// One statement per change, in order; an Update without values gives none.
std::vector<BoundStatement> edit_statements(const EditTarget& target,
                                            const std::vector<RowChange>& changes);

// The statement as the engine receives it, its values left as placeholders (to show).
std::string statement_text(Engine engine, const BoundStatement& statement);

}  // namespace db
