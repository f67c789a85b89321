/*
 * Supplies the fixed queries and connection records of the sample workspace, and assembles them in
 * two places. open_sample_database builds the in-memory database by running the schema and data
 * scripts, while build_sample_workspace drives a Session through connecting, running the start-up
 * query and extending the connection list. The latter depends on its order, because Session
 * refuses to run a statement before the connection's reply has been applied.
 */
#include "engines/sample.h"

#include <array>

#include "engines/engine_sqlite.h"
#include "engines/live_connection.h"
#include "engines/session.h"

namespace db {

namespace {

// With the sample rows this yields eight albums, from Winter Sonatas at 4.9 down to Afterglow,
// whose missing rating comes last because SQLite sorts NULL below every number.
constexpr std::string_view k_startup_query =
    "SELECT al.title AS album, ar.name AS artist, al.rating, al.release_date\n"
    "FROM albums al\n"
    "JOIN artists ar ON ar.artist_id = al.artist_id\n"
    "ORDER BY al.rating DESC;";

// The size is written out: a sixth entry would not compile unless it is raised, and a removed
// entry would leave a blank snippet at the end unless it is lowered.
constexpr std::array<Snippet, 5> k_snippets = {{
    {"Top tracks by price",
     "SELECT name, unit_price, duration_ms\n"
     "FROM tracks\n"
     "ORDER BY unit_price DESC, name\n"
     "LIMIT 20;"},
    {"Albums with artist",
     "SELECT al.title AS album, ar.name AS artist, al.rating\n"
     "FROM albums al\n"
     "JOIN artists ar ON ar.artist_id = al.artist_id\n"
     "ORDER BY al.rating DESC;"},
    {"Revenue by customer",
     "SELECT c.first_name || ' ' || c.last_name AS customer,\n"
     "       COUNT(i.invoice_id) AS invoices,\n"
     "       ROUND(SUM(i.total), 2) AS spent\n"
     "FROM customers c\n"
     "LEFT JOIN invoices i ON i.customer_id = c.customer_id\n"
     "GROUP BY c.customer_id\n"
     "ORDER BY spent DESC;"},
    {"Catalog view",
     "SELECT track, artist, album, genre, unit_price\n"
     "FROM track_catalog\n"
     "ORDER BY artist, album\n"
     "LIMIT 50;"},
    {"Tracks per genre",
     "SELECT g.name AS genre, COUNT(*) AS tracks\n"
     "FROM tracks t\n"
     "JOIN genres g ON g.genre_id = t.genre_id\n"
     "GROUP BY g.genre_id\n"
     "ORDER BY tracks DESC;"},
}};

ConnectionRecord example(std::string name, Engine engine, std::string host, std::string database,
                         std::string user) {
    ConnectionRecord record;
    record.id = Uuid::random_v4();
    record.name = std::move(name);
    record.engine = engine;
    record.host = std::move(host);
    record.port = default_port(engine);
    record.database = std::move(database);
    record.user = std::move(user);
    return record;
}

}  // namespace

std::string_view sample_startup_query() {
    return k_startup_query;
}

std::span<const Snippet> sample_snippets() {
    return k_snippets;
}

ConnectionRecord sample_connection_record() {
    ConnectionRecord record;
    record.id = Uuid::random_v4();
    record.name = std::string(k_sample_connection_name);
    record.engine = Engine::Sqlite;
    record.database = "main";
    // This exact text also makes connection_subtitle show "in-memory" instead of a path.
    record.file_path = ":memory:";
    record.port = 0;
    record.connected = true;
    record.is_sample = true;
    return record;
}

std::vector<ConnectionRecord> example_connection_records() {
    std::vector<ConnectionRecord> records;
    records.push_back(
        example("Analytics · prod", Engine::Postgres, "analytics.internal", "analytics", "reader"));
    records.push_back(example("Shop · staging", Engine::Mysql, "shop.staging", "shop", "app"));
    return records;
}

std::uint16_t default_port(Engine engine) {
    switch (engine) {
        case Engine::Sqlite:
            return 0;
        case Engine::Postgres:
            return 5432;
        case Engine::Mysql:
            return 3306;
    }
    // Reached only by a value outside the enumerators; without a default label, compilers can warn
    // when a new engine has no case.
    return 0;
}

void build_sample_workspace(Session& session) {
    // No server is involved here, so the sample is built synchronously.
    session.add_connection_local(sample_connection_record());
    // Applies the reply to the connect request; without this wait, run would still find the
    // session unconnected and refuse the query.
    session.wait();
    session.run(std::string(k_startup_query));
    session.wait();
    // A copy, since connections() returns a reference to the session's own list, which
    // replace_connections overwrites.
    std::vector<ConnectionRecord> records = session.connections();
    for (ConnectionRecord& example : example_connection_records()) {
        records.push_back(std::move(example));
    }
    // The sample record stays active and open: replacing keeps the active record by id.
    session.replace_connections(std::move(records));
}

Outcome<LiveConnectionPtr> open_sample_database() {
    Outcome<std::unique_ptr<SqliteConnection>> opened = SqliteConnection::open_memory();
    if (!opened) {
        return Error{opened.error()};
    }
    std::unique_ptr<SqliteConnection> connection = std::move(opened).value();
    // The tables must exist before the INSERTs run. The first failing script ends the build, and
    // the half-filled connection is destroyed on return.
    for (const std::string_view script : {sample_schema_script(), sample_data_script()}) {
        if (Outcome<bool> done = connection->execute_batch(script); !done) {
            return Error{done.error()};
        }
    }
    return LiveConnectionPtr(std::move(connection));
}

}  // namespace db
