// Paging a whole relation, the same cases on every engine: walks by key (single, composite, text,
// none), rows changed between pages, a server-side sort over duplicates and NULLs, the last page
// and a row number. Each engine's test binary runs them on its own connection.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "engines/live_connection.h"
#include "engines/table_pager.h"

namespace db::test::paging {

inline constexpr std::uint64_t k_limit = 40;

inline ResultSet run(LiveConnection& db, const std::string& sql) {
    Outcome<ResultSet> outcome = db.run_statement(sql);
    EXPECT_TRUE(outcome.ok()) << sql << ": " << (outcome.ok() ? "" : outcome.error());
    return outcome.ok() ? std::move(outcome).value() : ResultSet{};
}

// Drives read_table_page through the pager as the session does, on one relation.
class Walker {
  public:
    // Without `catalog`, the walker loads the connection's own.
    Walker(LiveConnection& db, std::string_view relation, Catalog catalog = {})
        : db_(db), catalog_(std::move(catalog)) {
        if (catalog_.schemas.empty()) {
            Outcome<Catalog> loaded = db.load_catalog();
            EXPECT_TRUE(loaded.ok()) << (loaded.ok() ? "" : loaded.error());
            catalog_ = loaded.ok() ? std::move(loaded).value() : Catalog{};
        }
        target_ = catalog_.find_by_relation_name(relation).value_or(RelationRef{});
        EXPECT_FALSE(target_.relation.empty()) << relation;
    }

    const Relation* relation() const { return catalog_.find(target_.schema, target_.relation); }
    TablePager& pager() { return pager_; }

    PageRead move(PageMove move, std::uint64_t row = 0) {
        const Browse b =
            pager_.request(move, target_, relation(), db_.engine(), Uuid{}, k_limit, row);
        PageRead read = read_table_page(db_, PageSpec{b.schema, b.relation, b.key, b.order, b.move,
                                                      b.limit, b.offset, b.boundary});
        EXPECT_TRUE(read.outcome.ok()) << (read.outcome.ok() ? "" : read.outcome.error());
        Page reply{read.outcome,  b.schema,   b.relation,     b.connection_id,
                   b.offset,      b.serial,   read.first_row, read.first_key,
                   read.last_key, read.keyed, read.total};
        pager_.take(reply);
        return read;
    }

    // First, then Next until a page comes back short; every row in the order read.
    std::vector<std::vector<Cell>> walk() {
        std::vector<std::vector<Cell>> rows;
        PageRead read = move(PageMove::First);
        for (int pages = 0; read.outcome.ok() && pages < 100; ++pages) {
            const std::vector<std::vector<Cell>>& page = read.outcome.value().rows;
            EXPECT_EQ(read.first_row, rows.size());
            rows.insert(rows.end(), page.begin(), page.end());
            if (page.size() < k_limit) {
                break;
            }
            read = move(PageMove::Next);
        }
        return rows;
    }

  private:
    LiveConnection& db_;
    Catalog catalog_;
    RelationRef target_;
    TablePager pager_;
};

inline std::string values_sql(const std::string& table, int rows, std::string (*row)(int index)) {
    std::string sql = "INSERT INTO " + table + " VALUES ";
    for (int i = 0; i < rows; ++i) {
        sql += (i == 0 ? "" : ", ") + row(i);
    }
    return sql;
}

inline std::vector<std::vector<Cell>> rows_of(LiveConnection& db, const std::string& sql) {
    return run(db, sql).rows;
}

// `ident` quotes for the engine; `text_type` is a key-able text type.
inline void check_paging(LiveConnection& db, char quote) {
    const auto q = [quote](std::string name) { return quote + name + quote; };
    run(db, "CREATE TABLE " + q("single") + " (id INTEGER PRIMARY KEY, g INTEGER, v VARCHAR(20))");
    // g repeats (i % 7) and is NULL on every fifth row.
    run(db, values_sql(q("single"), 250, [](int i) {
            const int id = (i * 37) % 250 + 1;  // inserted out of order
            return "(" + std::to_string(id) + ", " +
                   (id % 5 == 0 ? std::string("NULL") : std::to_string(id % 7)) + ", 'r" +
                   std::to_string(id) + "')";
        }));
    run(db, "CREATE TABLE " + q("composite") +
                " (a INTEGER NOT NULL, b INTEGER NOT NULL, v VARCHAR(20), PRIMARY KEY (b, a))");
    run(db, values_sql(q("composite"), 250, [](int i) {
            return "(" + std::to_string(i / 10) + ", " + std::to_string(i % 10) + ", 'c" +
                   std::to_string(i) + "')";
        }));
    run(db, "CREATE TABLE " + q("texts") + " (name VARCHAR(40) PRIMARY KEY, n INTEGER)");
    // Quotes, backslashes and non-ASCII letters travel as values, never as SQL.
    run(db, values_sql(q("texts"), 90, [](int i) {
            static const char* stems[] = {"x'' OR ''1''=''1", "back\\\\slash",
                                          "\xc3\xbc"
                                          "ber",
                                          "plain"};
            return "('" + std::string(stems[i % 4]) + std::to_string(i) + "', " +
                   std::to_string(i) + ")";
        }));
    run(db, "CREATE TABLE " + q("nokey") + " (n INTEGER, v VARCHAR(20))");
    run(db, values_sql(q("nokey"), 130, [](int i) {
            return "(" + std::to_string(i % 3) + ", 'n" + std::to_string(i) + "')";
        }));
    Outcome<Catalog> loaded = db.load_catalog();
    ASSERT_TRUE(loaded.ok()) << loaded.error();
    const Catalog catalog = std::move(loaded).value();

    {
        SCOPED_TRACE("single key: the whole table in key order, page by page");
        Walker w(db, "single", catalog);
        ASSERT_NE(w.relation(), nullptr);
        EXPECT_EQ(paging_key(*w.relation(), db.engine()), std::vector<std::string>{"id"});
        EXPECT_EQ(w.walk(), rows_of(db, "SELECT * FROM " + q("single") + " ORDER BY id"));
        EXPECT_TRUE(w.pager().keyed());

        PageRead last = w.move(PageMove::Last);
        EXPECT_EQ(last.total, 250u);
        EXPECT_EQ(last.first_row, 210u);
        ASSERT_EQ(last.outcome.value().rows.size(), k_limit);
        EXPECT_EQ(last.outcome.value().rows.front()[0], Cell::integer(211));
        EXPECT_EQ(last.outcome.value().rows.back()[0], Cell::integer(250));
        EXPECT_EQ(last.outcome.value().columns.size(), 3u);  // the key read back is not shown

        PageRead previous = w.move(PageMove::Previous);
        EXPECT_EQ(previous.first_row, 170u);
        EXPECT_EQ(previous.outcome.value().rows.front()[0], Cell::integer(171));
        // Near the start, Previous gives the first full page.
        w.move(PageMove::At, 20);
        PageRead start = w.move(PageMove::Previous);
        EXPECT_EQ(start.first_row, 0u);
        EXPECT_EQ(start.outcome.value().rows.size(), k_limit);
        EXPECT_EQ(start.outcome.value().rows.front()[0], Cell::integer(1));

        PageRead row = w.move(PageMove::At, 136);
        EXPECT_EQ(row.first_row, 136u);
        EXPECT_EQ(row.outcome.value().rows.front()[0], Cell::integer(137));
        PageRead past = w.move(PageMove::At, 5000);  // past the end: the last page
        EXPECT_EQ(past.first_row, 210u);
        EXPECT_EQ(past.outcome.value().rows.back()[0], Cell::integer(250));
        w.move(PageMove::At, 136);
        PageRead after = w.move(PageMove::Next);  // continues by key from there
        EXPECT_EQ(after.first_row, 176u);
        EXPECT_EQ(after.outcome.value().rows.front()[0], Cell::integer(177));
    }
    {
        SCOPED_TRACE("rows inserted and deleted between pages");
        Walker w(db, "single", catalog);
        PageRead first = w.move(PageMove::First);
        ASSERT_EQ(first.outcome.value().rows.back()[0], Cell::integer(40));
        run(db, "DELETE FROM " + q("single") + " WHERE id IN (3, 41, 42)");
        run(db, "INSERT INTO " + q("single") + " VALUES (-5, 1, 'early'), (1000, 1, 'late')");
        std::vector<std::vector<Cell>> seen = first.outcome.value().rows;
        for (PageRead next = w.move(PageMove::Next);
             next.outcome.ok() && !next.outcome.value().rows.empty();
             next = w.move(PageMove::Next)) {
            const auto& page = next.outcome.value().rows;
            seen.insert(seen.end(), page.begin(), page.end());
            if (page.size() < k_limit) {
                break;
            }
        }
        std::vector<std::int64_t> ids;
        for (const auto& r : seen) {
            ids.push_back(std::get<std::int64_t>(r[0].value));
        }
        std::vector<std::int64_t> expected;
        for (std::int64_t id = 1; id <= 250; ++id) {
            if (id != 41 && id != 42) {
                expected.push_back(id);
            }
        }
        expected.push_back(1000);
        EXPECT_EQ(ids, expected);  // 3 was already shown; -5 lies behind the pages read
        run(db, "DELETE FROM " + q("single") + " WHERE id IN (-5, 1000)");
        run(db, "INSERT INTO " + q("single") +
                    " VALUES (3, 3, 'r3'), (41, 6, 'r41'), (42, NULL, "
                    "'r42')");
    }
    {
        SCOPED_TRACE("composite key, in the order of its index");
        Walker w(db, "composite", catalog);
        const std::vector<std::string> key = paging_key(*w.relation(), db.engine());
        ASSERT_EQ(key.size(), 2u);
        // SQLite's catalogue lists no index for a key: the columns' order serves as well.
        if (db.engine() != Engine::Sqlite) {
            EXPECT_EQ(key, (std::vector<std::string>{"b", "a"}));
        }
        const std::string order = " ORDER BY " + q(key[0]) + ", " + q(key[1]);
        EXPECT_EQ(w.walk(), rows_of(db, "SELECT * FROM " + q("composite") + order));
        PageRead last = w.move(PageMove::Last);
        EXPECT_EQ(last.first_row, 210u);
        EXPECT_EQ(w.move(PageMove::Previous).outcome.value().rows,
                  rows_of(db, "SELECT * FROM " + q("composite") + order + " LIMIT 40 OFFSET 170"));
    }
    {
        SCOPED_TRACE("text key");
        Walker w(db, "texts", catalog);
        EXPECT_EQ(w.walk(), rows_of(db, "SELECT * FROM " + q("texts") + " ORDER BY name"));
        w.move(PageMove::Last);
        EXPECT_EQ(w.move(PageMove::Previous).outcome.value().rows,
                  rows_of(db, "SELECT * FROM " + q("texts") + " ORDER BY name LIMIT 40 OFFSET 10"));
    }
    {
        SCOPED_TRACE("no key: by offset, every row once (SQLite: by rowid)");
        Walker w(db, "nokey", catalog);
        std::vector<std::vector<Cell>> rows = w.walk();
        EXPECT_EQ(w.pager().keyed(), db.engine() == Engine::Sqlite);
        std::vector<std::vector<Cell>> all = rows_of(db, "SELECT * FROM " + q("nokey"));
        const auto by_text = [](const std::vector<Cell>& x, const std::vector<Cell>& y) {
            return std::get<std::string>(x[1].value) < std::get<std::string>(y[1].value);
        };
        std::sort(rows.begin(), rows.end(), by_text);
        std::sort(all.begin(), all.end(), by_text);
        EXPECT_EQ(rows, all);
        PageRead last = w.move(PageMove::Last);
        EXPECT_EQ(last.first_row, 90u);
        EXPECT_EQ(last.outcome.value().rows.size(), 40u);
    }
    {
        SCOPED_TRACE("sorted on the server: duplicates and NULLs, a total order both ways");
        Walker w(db, "single", catalog);
        w.pager().toggle_order("g");
        EXPECT_EQ(w.walk(), rows_of(db, "SELECT * FROM " + q("single") + " ORDER BY g, id"));
        w.pager().toggle_order("g");
        EXPECT_EQ(w.walk(), rows_of(db, "SELECT * FROM " + q("single") + " ORDER BY g DESC, id"));
        PageRead previous = w.move(PageMove::Previous);
        EXPECT_EQ(previous.outcome.value().rows,
                  rows_of(db, "SELECT * FROM " + q("single") +
                                  " ORDER BY g DESC, id LIMIT 40 OFFSET 200"));
        w.pager().toggle_order("g");
        EXPECT_FALSE(w.pager().order());
    }
}

}  // namespace db::test::paging
