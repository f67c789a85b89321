// The sample workspace built through a real worker: its connections, its start-up state, the
// facts the snippets and the window rely on, and the snippets' results.
#include "engines/sample.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "engines/classify.h"
#include "engines/session.h"

namespace {

using Rows = std::vector<std::vector<db::Cell>>;

// GoogleTest creates a new fixture for each test, so each one starts from a freshly built
// workspace. The helpers share session_: a statement run through query() replaces the current
// result and adds to the history, which matters to tests that check either of them.
class SampleTest : public testing::Test {
  protected:
    SampleTest() { db::build_sample_workspace(session_); }

    // Runs a statement on the sample connection and returns its rows.
    Rows query(const std::string& sql) {
        // wait() must come between run() and the checks, because the reply is still pending until
        // then.
        session_.run(sql);
        session_.wait();
        // The status is checked along with the result, so a failed statement is reported with its
        // SQL and its message, and the caller gets no rows.
        if (!session_.query_result() || session_.status().kind != db::StatusKind::Success) {
            ADD_FAILURE() << sql << ": " << session_.status().text;
            return {};
        }
        return session_.query_result()->rows;
    }

    // Returns -1 when there are no rows, a value no count(*) can produce, so the caller's
    // comparison fails as well. The first cell must be an integer: std::get throws for another
    // kind.
    std::int64_t count(const std::string& sql) {
        const Rows rows = query(sql);
        return rows.empty() ? -1 : std::get<std::int64_t>(rows[0][0].value);
    }

    // The reference points into the session's catalogue, so look the relation up again after a
    // statement that may reload it.
    const db::Relation& relation(const std::string& name) {
        const db::Relation* found = session_.catalog().find("main", name);
        if (found == nullptr) {
            ADD_FAILURE() << "no relation " << name;
            // Static, so that the returned reference stays valid after a failed lookup and the
            // test can go on with an empty relation.
            static const db::Relation none;
            return none;
        }
        return *found;
    }

    db::Session session_;
};

// Gives every kind of cell one text form, so that whole columns can be joined into a single string
// and compared at once: a null becomes NULL and the real number 4 becomes 4.0.
std::string text_of(const db::Cell& cell) {
    return db::cell_text(cell);
}

// The sample is the first record, the active one and the only one connected. The two server
// records are merely examples: they have no password and stay unconnected.
TEST_F(SampleTest, ConnectionsAfterBuilding) {
    const auto& records = session_.connections();
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(session_.active_index(), 0u);
    EXPECT_TRUE(session_.connected());

    const db::ConnectionRecord& sample = records[0];
    EXPECT_EQ(sample.name, "Sample · chinook");
    EXPECT_EQ(sample.engine, db::Engine::Sqlite);
    EXPECT_EQ(sample.database, "main");
    EXPECT_EQ(sample.file_path, ":memory:");
    EXPECT_EQ(sample.port, 0);
    EXPECT_TRUE(sample.host.empty() && sample.user.empty() && sample.password.empty());
    EXPECT_TRUE(sample.is_sample);
    EXPECT_TRUE(sample.connected);
    EXPECT_EQ(session_.active_subtitle(), "in-memory");

    struct Example {
        const char* name;
        db::Engine engine;
        std::uint16_t port;
        const char* database;
        const char* user;
    };
    const Example examples[] = {
        {"Analytics · prod", db::Engine::Postgres, 5432, "analytics", "reader"},
        {"Shop · staging", db::Engine::Mysql, 3306, "shop", "app"}};
    for (std::size_t i = 0; i < 2; ++i) {
        // Skips the sample at index 0, so examples[0] is compared with records[1].
        const db::ConnectionRecord& r = records[i + 1];
        EXPECT_EQ(r.name, examples[i].name);
        EXPECT_EQ(r.engine, examples[i].engine);
        EXPECT_EQ(r.port, examples[i].port);
        EXPECT_EQ(r.database, examples[i].database);
        EXPECT_EQ(r.user, examples[i].user);
        // The host is checked only for its shape, exactly one dot, and not for its text.
        EXPECT_EQ(std::count(r.host.begin(), r.host.end(), '.'), 1) << r.host;
        EXPECT_TRUE(r.password.empty() && r.file_path.empty());
        EXPECT_FALSE(r.connected || r.is_sample);
    }
    // Fresh version 4 ids, all different.
    EXPECT_NE(records[0].id, records[1].id);
    EXPECT_NE(records[1].id, records[2].id);
    // The upper four bits of byte 6 hold the version of a UUID: 0x4A >> 4 is 4.
    EXPECT_EQ(records[0].id.bytes[6] >> 4, 4);
    // Two calls give different ids, so the record is not a constant; keep one copy if its id is
    // needed again.
    EXPECT_NE(db::sample_connection_record().id, db::sample_connection_record().id);
}

// Building returns only when the startup query has been answered, so nothing is pending and its
// result can be read without wait().
TEST_F(SampleTest, StartupQueryIsTheFirstResult) {
    EXPECT_EQ(session_.pending_replies(), 0u);
    ASSERT_TRUE(session_.query_result());
    const db::ResultSet& result = *session_.query_result();
    EXPECT_EQ(result.columns,
              (std::vector<std::string>{"album", "artist", "rating", "release_date"}));
    ASSERT_EQ(result.rows.size(), 8u);
    // The unrated album comes last and the best rated one first, so the null rating does not lead
    // the list.
    EXPECT_EQ(result.rows.back()[2], db::Cell::null());
    EXPECT_EQ(text_of(result.rows.front()[2]), "4.9");
    EXPECT_EQ(session_.status(), db::Status::success(db::summary_line(result)));
    ASSERT_EQ(session_.history().size(), 1u);
    EXPECT_EQ(session_.history().entries()[0].statement, db::sample_startup_query());
    EXPECT_EQ(session_.history().entries()[0].generation, 1u);
    // The same number as in the history entry above, which ties the result shown to the statement
    // that produced it.
    EXPECT_EQ(session_.result_generation(), 1u);
    EXPECT_EQ(session_.browse_target(), (db::RelationRef{"main", "albums"}));
    EXPECT_FALSE(db::needs_confirmation(db::sample_startup_query()));
}

// The view comes before the tables, and the tables follow by name. A view has no row count, since
// it stores no rows of its own.
TEST_F(SampleTest, CatalogOrderCountsAndIndexes) {
    ASSERT_EQ(session_.catalog().schemas.size(), 1u);
    const db::Schema& main = session_.catalog().schemas[0];
    EXPECT_EQ(main.name, "main");
    std::vector<std::string> names;
    for (const db::Relation& r : main.relations) {
        names.push_back(r.name);
    }
    EXPECT_EQ(names, (std::vector<std::string>{"track_catalog", "albums", "artists", "customers",
                                               "genres", "invoices", "tracks"}));
    EXPECT_TRUE(main.relations[0].is_view);
    EXPECT_FALSE(main.relations[0].row_count);
    const std::pair<const char*, std::uint64_t> counts[] = {{"genres", 6},    {"artists", 7},
                                                            {"albums", 8},    {"tracks", 15},
                                                            {"customers", 6}, {"invoices", 7}};
    for (const auto& [name, rows] : counts) {
        EXPECT_EQ(relation(name).row_count, rows) << name;
    }
    // The view is included: six tables and one view. The next count, 8, belongs to albums, the
    // browse target after start-up.
    EXPECT_EQ(session_.table_count(), 7u);
    EXPECT_EQ(session_.browse_target_row_count(), 8u);

    // Automatic indexes of UNIQUE constraints are not listed; the five named ones are.
    std::vector<std::string> indexes;
    // Names are collected over all relations and sorted, so the check does not depend on the order
    // in which indexes are listed.
    for (const db::Relation& r : main.relations) {
        for (const db::Index& index : r.indexes) {
            indexes.push_back(index.name);
        }
    }
    std::sort(indexes.begin(), indexes.end());
    EXPECT_EQ(indexes, (std::vector<std::string>{"idx_albums_artist", "idx_customers_country",
                                                 "idx_invoices_customer", "idx_tracks_album",
                                                 "idx_tracks_genre"}));
}

// Pins the sample data row by row, since the snippets' results depend on it. Change the data and
// these strings together.
TEST_F(SampleTest, DataFacts) {
    // Ids run from 1 without gaps.
    const std::pair<const char*, const char*> tables[] = {
        {"genres", "genre_id"}, {"artists", "artist_id"},     {"albums", "album_id"},
        {"tracks", "track_id"}, {"customers", "customer_id"}, {"invoices", "invoice_id"}};
    for (const auto& [table, id] : tables) {
        // Counts ids outside 1 to the number of rows. With unique ids, zero means no gaps: among
        // 15 tracks, a missing 9 would push some id to 16 or beyond, or below 1.
        EXPECT_EQ(count(std::string("SELECT count(*) FROM ") + table + " WHERE " + id +
                        " NOT BETWEEN 1 AND (SELECT count(*) FROM " + table + ")"),
                  0)
            << table;
    }
    Rows rows = query("SELECT name FROM genres ORDER BY genre_id");
    std::vector<std::string> genres;
    for (const auto& row : rows) {
        genres.push_back(text_of(row[0]));
    }
    EXPECT_EQ(genres, (std::vector<std::string>{"Rock", "Jazz", "Electronic", "Classical",
                                                "Hip-Hop", "Ambient"}));

    rows = query("SELECT country, founded FROM artists ORDER BY artist_id");
    std::string artists;
    for (const auto& row : rows) {
        artists += text_of(row[0]) + " " + text_of(row[1]) + ";";
    }
    EXPECT_EQ(artists, "SE 2011;GB 1998;GH 2015;AT 1987;NULL 2019;RU 2008;US 1976;");
    EXPECT_EQ(count("SELECT count(*) FROM artists WHERE name LIKE '%&%'"), 1);

    rows = query("SELECT artist_id, release_date, rating FROM albums ORDER BY album_id");
    std::string albums;
    for (const auto& row : rows) {
        albums += text_of(row[0]) + " " + text_of(row[1]) + " " + text_of(row[2]) + ";";
    }
    EXPECT_EQ(albums,
              "1 2014-05-02 4.6;2 2001-11-20 4.1;3 2017-03-10 4.8;4 1995-09-01 4.9;"
              "5 2020-07-15 3.9;5 2022-02-28 NULL;6 2010-12-05 4.3;7 1981-06-14 4.0;");
    // SQLite has no date type of its own, so this makes sure the dates were stored as text.
    EXPECT_EQ(count("SELECT count(*) FROM albums WHERE typeof(release_date) <> 'text'"), 0);

    rows = query(
        "SELECT album_id, genre_id, duration_ms, unit_price, explicit FROM tracks ORDER BY "
        "track_id");
    std::string tracks;
    for (const auto& row : rows) {
        tracks += "(" + text_of(row[0]) + "," + text_of(row[1]) + "," + text_of(row[2]) + "," +
                  text_of(row[3]) + "," + text_of(row[4]) + ")";
    }
    EXPECT_EQ(tracks,
              "(1,6,254000,0.99,0)(1,3,301500,0.99,0)(1,6,420000,1.29,0)(2,1,198000,0.99,0)"
              "(2,1,233000,0.99,1)(3,5,210000,0.99,0)(3,5,265000,1.29,0)(4,4,512000,1.49,0)"
              "(4,4,388000,1.49,0)(5,3,276000,0.99,0)(6,3,244000,0.99,1)(6,6,600000,0.79,0)"
              "(7,2,329000,1.29,0)(7,2,287000,1.29,0)(8,2,201000,0.99,0)");
    rows = query("SELECT track_id FROM tracks WHERE composer IS NULL ORDER BY track_id");
    ASSERT_EQ(rows.size(), 4u);
    // The ids 3, 10, 11 and 12 written one after another. The size is asserted first because the
    // four rows are then indexed directly.
    EXPECT_EQ(text_of(rows[0][0]) + text_of(rows[1][0]) + text_of(rows[2][0]) + text_of(rows[3][0]),
              "3101112");
    // Counts composers that do not look like "A. Bcd": one capital, a dot, a space, then another
    // capital. GLOB is case-sensitive, and nulls are left out as they were checked above.
    EXPECT_EQ(count("SELECT count(*) FROM tracks WHERE composer IS NOT NULL AND composer NOT "
                    "GLOB '[A-Z]. [A-Z]*'"),
              0);
    // Album 3's second track and album 7's first track carry their album's title.
    rows = query(
        "SELECT t.track_id FROM tracks t JOIN albums a ON a.album_id = t.album_id WHERE "
        "t.name = a.title ORDER BY t.track_id");
    // Albums 1 and 2 hold tracks 1 to 5, so album 3's second track is 7; album 7 begins at track
    // 13.
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(text_of(rows[0][0]), "7");
    EXPECT_EQ(text_of(rows[1][0]), "13");

    rows = query("SELECT city, country, signup_at FROM customers ORDER BY customer_id");
    std::string customers;
    for (const auto& row : rows) {
        // Cities are compared only as present or null. The std::string is needed because two plain
        // literals cannot be joined with +.
        customers += (row[0].kind() == db::CellKind::Null ? "NULL" : "city") + std::string(" ") +
                     text_of(row[1]) + " " + text_of(row[2]) + ";";
    }
    EXPECT_EQ(customers,
              "city PL 2023-01-12 09:30:00;city PT 2023-02-03 14:05:00;"
              "city JP 2023-02-19 22:11:00;NULL SE 2023-03-30 08:45:00;"
              "city IN 2023-04-22 17:20:00;city DE NULL;");
    // || binds tighter than <>, so the address is compared with the whole joined text: "First
    // Last" must give "first.l" before the @. A null address would not be counted, because
    // comparing with null yields null.
    EXPECT_EQ(count("SELECT count(*) FROM customers WHERE email <> lower(first_name) || '.' || "
                    "lower(substr(last_name, 1, 1)) || '@example.com'"),
              0);

    rows = query("SELECT invoice_id, customer_id, invoice_date, total FROM invoices ORDER BY 1");
    std::string invoices;
    for (const auto& row : rows) {
        // The invoice id in row[0] serves only to order the rows; the text starts with the
        // customer id.
        invoices += text_of(row[1]) + " " + text_of(row[2]) + " " + text_of(row[3]) + ";";
    }
    EXPECT_EQ(invoices,
              "1 2023-05-01 10:00:00 3.96;1 2023-06-14 11:30:00 1.29;2 2023-05-21 09:15:00 2.58;"
              "3 2023-07-02 20:00:00 4.47;4 2023-07-19 12:40:00 0.79;5 2023-08-05 16:05:00 2.28;"
              "2 2023-08-30 13:00:00 1.49;");
    // Customer 6 has no invoices on purpose of the data set: the revenue snippet's last row, with
    // 0 invoices and a null sum, depends on it.
    EXPECT_EQ(count("SELECT count(*) FROM invoices WHERE customer_id = 6"), 0);
    EXPECT_TRUE(query("PRAGMA foreign_key_check").empty());
}

// Checks the order and titles of the snippets, then runs each on the sample data. None may need
// confirmation, and none may have a space before a line break.
TEST_F(SampleTest, SnippetsRunAsDescribed) {
    const auto snippets = db::sample_snippets();
    ASSERT_EQ(snippets.size(), 5u);
    const char* titles[] = {"Top tracks by price", "Albums with artist", "Revenue by customer",
                            "Catalog view", "Tracks per genre"};
    for (std::size_t i = 0; i < snippets.size(); ++i) {
        EXPECT_EQ(snippets[i].title, titles[i]);
        EXPECT_FALSE(db::needs_confirmation(snippets[i].sql)) << snippets[i].title;
        EXPECT_EQ(snippets[i].sql.find(" \n"), std::string_view::npos);
    }

    Rows rows = query(std::string(snippets[0].sql));
    // One row for each of the 15 tracks, the dearest first: 1.49 is the highest unit price in the
    // data.
    ASSERT_EQ(rows.size(), 15u);
    EXPECT_EQ(text_of(rows[0][1]), "1.49");

    rows = query(std::string(snippets[1].sql));
    EXPECT_EQ(rows.size(), 8u);

    rows = query(std::string(snippets[2].sql));
    ASSERT_EQ(rows.size(), 6u);
    EXPECT_EQ(session_.query_result()->columns,
              (std::vector<std::string>{"customer", "invoices", "spent"}));
    // A customer without invoices must still be listed: the count is 0, while the sum over nothing
    // is null and not 0.
    const auto& last = rows.back();
    EXPECT_EQ(text_of(last[0]), "Lena Becker");
    EXPECT_EQ(last[1], db::Cell::integer(0));
    EXPECT_EQ(last[2], db::Cell::null());

    rows = query(std::string(snippets[3].sql));
    EXPECT_EQ(rows.size(), 15u);

    rows = query(std::string(snippets[4].sql));
    ASSERT_EQ(rows.size(), 6u);
    std::vector<std::string> top;
    for (std::size_t i = 0; i < 6; ++i) {
        // Three genres have three tracks and three have two: 3 * 3 + 3 * 2 = 15, the whole table.
        EXPECT_EQ(rows[i][1], db::Cell::integer(i < 3 ? 3 : 2)) << i;
        if (i < 3) {
            top.push_back(text_of(rows[i][0]));
        }
    }
    // The leading three are tied, so their names are sorted before comparing and their order in
    // the result does not matter.
    std::sort(top.begin(), top.end());
    EXPECT_EQ(top, (std::vector<std::string>{"Ambient", "Electronic", "Jazz"}));
    // The startup query and the five snippets. Another query() call in this test would change the
    // number.
    EXPECT_EQ(session_.history().size(), 6u);
}

TEST_F(SampleTest, ChangesStayInThisWorkspace) {
    EXPECT_EQ(count("SELECT count(*) FROM genres"), 6);
    session_.run("INSERT INTO genres (name) VALUES ('Folk')");
    session_.wait();
    // The new count arrives with the reply to the INSERT; no separate refresh is asked for.
    EXPECT_EQ(relation("genres").row_count, 7u);
    // Each in-memory SQLite connection has its own database, so a second workspace built after the
    // INSERT still has six genres.
    db::Session other;
    db::build_sample_workspace(other);
    const db::Relation* genres = other.catalog().find("main", "genres");
    ASSERT_NE(genres, nullptr);
    EXPECT_EQ(genres->row_count, 6u);
}

// SQLite opens a file or memory and needs no port, hence 0; the other two are the servers'
// standard ports.
TEST(SampleRecords, DefaultPorts) {
    EXPECT_EQ(db::default_port(db::Engine::Sqlite), 0);
    EXPECT_EQ(db::default_port(db::Engine::Postgres), 5432);
    EXPECT_EQ(db::default_port(db::Engine::Mysql), 3306);
}

}  // namespace
