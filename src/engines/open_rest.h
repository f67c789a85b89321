// The rows of a read-only result past its first batch, left open on the connection so they can be
// read on demand: a cursor on PostgreSQL, the unbuffered result on MySQL, the prepared statement
// on SQLite. Each engine implements it; it lives on the worker thread and must be closed before
// the connection runs anything else (the worker's ResultRest sees to that).
#pragma once

#include <memory>
#include <optional>
#include <vector>

#include "engines/outcome.h"
#include "engines/result_set.h"

namespace db {

class OpenRest {
  public:
    virtual ~OpenRest() = default;
    // Reads rows into `budget` until it refuses one (which it keeps) or the rows end. True while
    // rows remain; an error closes the rest.
    virtual Outcome<bool> read(RowBudget& budget) = 0;
    // Ends the read on the server, and the transaction opened for it, leaving the connection
    // ready for the next statement. Closing twice does nothing.
    virtual void close() = 0;
};

// A statement's first batch and, when rows remain, its open rest with the row that did not fit.
struct KeptResult {
    ResultSet first;
    std::unique_ptr<OpenRest> rest;
    std::optional<std::vector<Cell>> refused;
};

}  // namespace db
