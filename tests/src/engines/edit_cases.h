// The engine-independent checks of applying staged edits, run against each real engine by
// edits_{sqlite,pg,mysql}_test.cpp: statements built by edit_statements, run by
// apply_statements, and the table read back through a second connection.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "engines/apply_edits.h"
#include "engines/edit_statements.h"
#include "engines/live_connection.h"

namespace db::test {

struct EditBackend {
    Engine engine = Engine::Sqlite;
    std::string schema;
    std::function<LiveConnectionPtr()> open;
    // Quotes an identifier for DDL in the tests' own statements.
    std::string q(std::string_view name) const {
        return quote_identifier_for_test(name, engine == Engine::Mysql ? '`' : '"');
    }
    static std::string quote_identifier_for_test(std::string_view name, char quote) {
        std::string out(1, quote);
        for (char c : name) {
            if (c == quote)
                out += quote;
            out += c;
        }
        return out + quote;
    }
};

// One column type: its DDL, the first value (SQL literal), the edited value as the user types it
// and the text the engine reads back.
struct TypeCase {
    std::string type;
    std::string initial;
    std::string edited;
    std::string read_back;
};

inline ResultSet must_run(LiveConnection& c, std::string_view sql) {
    Outcome<ResultSet> r = c.run_statement(sql);
    EXPECT_TRUE(r.ok()) << sql << ": " << (r ? "" : r.error());
    return r ? std::move(r).value() : ResultSet{};
}

// Every row's cells as text, in key order.
inline std::vector<std::vector<std::string>> rows_of(const EditBackend& b, LiveConnection& c,
                                                     std::string_view table,
                                                     std::string_view order_by) {
    const ResultSet r = must_run(c, "SELECT * FROM " + b.q(b.schema) + "." + b.q(table) +
                                        " ORDER BY " + std::string(order_by));
    std::vector<std::vector<std::string>> out;
    for (const auto& row : r.rows) {
        std::vector<std::string> cells;
        for (const Cell& cell : row)
            cells.push_back(cell_text(cell));
        out.push_back(std::move(cells));
    }
    return out;
}

inline ApplyResult apply(const EditBackend& b, LiveConnection& c, std::string table,
                         std::vector<std::string> columns, std::vector<std::size_t> keys,
                         const std::vector<RowChange>& changes) {
    EditTarget target{b.engine, b.schema, std::move(table), std::move(columns), std::move(keys)};
    return apply_statements(c, edit_statements(target, changes));
}

inline RowChange update(std::vector<Cell> key,
                        std::vector<std::pair<std::size_t, std::optional<std::string>>> values) {
    return {RowChange::Kind::Update, std::move(key), std::move(values)};
}

// Each type's cell edited, then one set to NULL; the rest of the row stays.
inline void check_types(const EditBackend& b, const std::vector<TypeCase>& cases) {
    LiveConnectionPtr c = b.open();
    ASSERT_TRUE(c);
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const TypeCase& t = cases[i];
        const std::string table = "typed_" + std::to_string(i);
        must_run(*c, "CREATE TABLE " + b.q(b.schema) + "." + b.q(table) +
                         " (id INTEGER PRIMARY KEY, v " + t.type + ", w " + t.type + ")");
        must_run(*c, "INSERT INTO " + b.q(b.schema) + "." + b.q(table) + " VALUES (1, " +
                         t.initial + ", " + t.initial + ")");
        const ApplyResult r =
            apply(b, *c, table, {"id", "v", "w"}, {0},
                  {update({Cell::integer(1)}, {{1, t.edited}, {2, std::nullopt}})});
        EXPECT_TRUE(r.ok) << t.type << ": " << r.error;
        EXPECT_FALSE(r.joined_transaction);
        EXPECT_EQ(rows_of(b, *c, table, "id"),
                  (std::vector<std::vector<std::string>>{{"1", t.read_back, "NULL"}}))
            << t.type;
    }
}

// Insert with defaults, update, delete in one Apply; composite keys and quoted, mixed-case,
// non-ASCII names; a value full of quotes and semicolons arrives verbatim.
inline void check_rows_and_names(const EditBackend& b) {
    LiveConnectionPtr c = b.open();
    ASSERT_TRUE(c);
    const std::string table = "Größe \"Q\" `b`; x";
    const std::string t = b.q(b.schema) + "." + b.q(table);
    must_run(*c, "CREATE TABLE " + t + " (" + b.q("Région") + " VARCHAR(20) NOT NULL, " +
                     b.q("No") + " INTEGER NOT NULL, " + b.q("Note") +
                     " VARCHAR(200) DEFAULT 'fresh', PRIMARY KEY (" + b.q("Région") + ", " +
                     b.q("No") + "))");
    must_run(*c,
             "INSERT INTO " + t + " VALUES ('Nord', 1, 'a'), ('Nord', 2, 'b'), ('Süd', 1, 'c')");
    const std::string hostile = "x'); DROP TABLE t; -- \"y\" `z` \\ ;";
    const std::vector<std::string> columns = {"Région", "No", "Note"};
    const ApplyResult r =
        apply(b, *c, table, columns, {0, 1},
              {update({Cell::text("Nord"), Cell::integer(2)}, {{2, hostile}}),
               update({Cell::text("Süd"), Cell::integer(1)}, {{0, "Ost"}}),
               {RowChange::Kind::Delete, {Cell::text("Nord"), Cell::integer(1)}, {}},
               {RowChange::Kind::Insert, {}, {{0, "West"}, {1, "7"}}}});
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(rows_of(b, *c, table, b.q("No") + ", " + b.q("Région")),
              (std::vector<std::vector<std::string>>{
                  {"Ost", "1", "c"}, {"Nord", "2", hostile}, {"West", "7", "fresh"}}));
}

// A row changed or deleted by another connection since it was read: nothing of the Apply stands
// and the failing change is named; a constraint violation likewise.
inline void check_failures_undo_everything(const EditBackend& b) {
    LiveConnectionPtr c = b.open();
    LiveConnectionPtr other = b.open();
    ASSERT_TRUE(c && other);
    const std::string t = b.q(b.schema) + "." + b.q("guarded");
    must_run(*c, "CREATE TABLE " + t + " (id INTEGER PRIMARY KEY, name VARCHAR(20) NOT NULL)");
    must_run(*c, "INSERT INTO " + t + " VALUES (1, 'one'), (2, 'two'), (3, 'three')");
    const auto before = rows_of(b, *c, "guarded", "id");
    struct Case {
        const char* name;
        std::string meanwhile;  // run by the other connection before Apply
        std::vector<RowChange> changes;
        std::size_t failed;
        std::string undo;  // puts the table back for the next case
    };
    const std::vector<Case> cases = {
        {"row deleted meanwhile",
         "DELETE FROM " + t + " WHERE id = 3",
         {update({Cell::integer(1)}, {{1, "uno"}}), update({Cell::integer(3)}, {{1, "tres"}})},
         1,
         "INSERT INTO " + t + " VALUES (3, 'three')"},
        {"key changed meanwhile",
         "UPDATE " + t + " SET id = 30 WHERE id = 3",
         {update({Cell::integer(1)}, {{1, "uno"}}),
          {RowChange::Kind::Delete, {Cell::integer(3)}, {}}},
         1,
         "UPDATE " + t + " SET id = 3 WHERE id = 30"},
        {"not null violated",
         "",
         {update({Cell::integer(2)}, {{1, "dos"}}),
          update({Cell::integer(1)}, {{1, std::nullopt}})},
         1,
         ""},
        {"duplicate key inserted",
         "",
         {{RowChange::Kind::Insert, {}, {{0, "9"}, {1, "nine"}}},
          {RowChange::Kind::Insert, {}, {{0, "2"}, {1, "again"}}}},
         1,
         ""},
    };
    for (const Case& k : cases) {
        if (!k.meanwhile.empty())
            must_run(*other, k.meanwhile);
        const ApplyResult r = apply(b, *c, "guarded", {"id", "name"}, {0}, k.changes);
        EXPECT_FALSE(r.ok) << k.name;
        EXPECT_EQ(r.failed_change, k.failed) << k.name << ": " << r.error;
        EXPECT_FALSE(r.error.empty()) << k.name;
        EXPECT_FALSE(c->in_transaction()) << k.name;
        if (!k.undo.empty())
            must_run(*other, k.undo);
        EXPECT_EQ(rows_of(b, *other, "guarded", "id"), before) << k.name;
    }
}

// Inside the user's transaction Apply joins it and commits nothing: a ROLLBACK undoes it, and a
// failing Apply leaves the user's own earlier change in place.
inline void check_joins_user_transaction(const EditBackend& b, std::string_view begin) {
    LiveConnectionPtr c = b.open();
    LiveConnectionPtr other = b.open();
    ASSERT_TRUE(c && other);
    const std::string t = b.q(b.schema) + "." + b.q("joined");
    must_run(*c, "CREATE TABLE " + t + " (id INTEGER PRIMARY KEY, name VARCHAR(20))");
    must_run(*c, "INSERT INTO " + t + " VALUES (1, 'one'), (2, 'two')");
    must_run(*c, begin);
    must_run(*c, "UPDATE " + t + " SET name = 'mine' WHERE id = 2");
    ApplyResult r =
        apply(b, *c, "joined", {"id", "name"}, {0}, {update({Cell::integer(1)}, {{1, "staged"}})});
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_TRUE(r.joined_transaction);
    EXPECT_TRUE(c->in_transaction());
    EXPECT_EQ(rows_of(b, *c, "joined", "id"),
              (std::vector<std::vector<std::string>>{{"1", "staged"}, {"2", "mine"}}));

    r = apply(
        b, *c, "joined", {"id", "name"}, {0},
        {update({Cell::integer(1)}, {{1, "again"}}), update({Cell::integer(99)}, {{1, "nobody"}})});
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.failed_change, 1u);
    EXPECT_TRUE(c->in_transaction());
    EXPECT_EQ(rows_of(b, *c, "joined", "id"),
              (std::vector<std::vector<std::string>>{{"1", "staged"}, {"2", "mine"}}));
    must_run(*c, "ROLLBACK");
    EXPECT_EQ(rows_of(b, *c, "joined", "id"),
              (std::vector<std::vector<std::string>>{{"1", "one"}, {"2", "two"}}));
}

}  // namespace db::test
