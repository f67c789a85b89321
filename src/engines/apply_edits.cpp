#include "engines/apply_edits.h"

#include "engines/live_connection.h"

namespace db {

namespace {

constexpr const char* k_savepoint = "velm_apply";

struct Control {
    std::string begin;
    std::string commit;
    std::string rollback;
};

Control control_for(Engine engine, bool joined) {
    if (joined) {
        const std::string sp = k_savepoint;
        return {"SAVEPOINT " + sp, "RELEASE SAVEPOINT " + sp,
                "ROLLBACK TO SAVEPOINT " + sp + "; RELEASE SAVEPOINT " + sp};
    }
    return {engine == Engine::Mysql ? "START TRANSACTION" : "BEGIN", "COMMIT", "ROLLBACK"};
}

// Runs each statement of `script` (";"-separated, no values in it).
std::optional<std::string> run_control(LiveConnection& connection, const std::string& script) {
    std::size_t from = 0;
    while (from < script.size()) {
        std::size_t end = script.find("; ", from);
        if (end == std::string::npos)
            end = script.size();
        Outcome<ResultSet> done = connection.run_statement(script.substr(from, end - from));
        if (!done)
            return done.error();
        from = end + 2;
    }
    return std::nullopt;
}

std::string touched_text(std::int64_t rows) {
    if (rows == 0)
        return "the row was not found: it changed its key or was deleted since it was read";
    return "the statement would change " + std::to_string(rows) + " rows instead of one";
}

}  // namespace

ApplyResult apply_statements(LiveConnection& connection,
                             const std::vector<BoundStatement>& statements) {
    ApplyResult result;
    result.joined_transaction = connection.in_transaction();
    const Control control = control_for(connection.engine(), result.joined_transaction);
    if (auto error = run_control(connection, control.begin)) {
        result.error = std::move(*error);
        return result;
    }
    for (const BoundStatement& s : statements) {
        Outcome<ResultSet> done = connection.run_bound(s);
        std::optional<std::string> failure;
        if (!done)
            failure = done.error();
        else if (const std::int64_t rows = done.value().affected_rows.value_or(0);
                 s.exactly_one_row && rows != 1)
            failure = touched_text(rows);
        if (failure) {
            result.failed_change = s.change;
            result.error = std::move(*failure);
            // The first failure is the one to show; a failing rollback adds to it.
            if (auto error = run_control(connection, control.rollback))
                result.error += " (and undoing the other changes failed: " + *error + ")";
            return result;
        }
    }
    if (auto error = run_control(connection, control.commit)) {
        result.error = std::move(*error);
        run_control(connection, control.rollback);
        return result;
    }
    result.ok = true;
    return result;
}

}  // namespace db
