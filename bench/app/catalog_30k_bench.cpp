// The whole window against a 30,000-table database (10 columns a table, a primary key, a foreign
// key on every 5th table, an index on every 3rd, a view per 50 tables), on SQLite and, when a
// server is given, PostgreSQL. The host's event loop is stepped here as wait-idle steps it, and
// every step is timed, so the longest step is the longest the interface thread was busy:
//   pg_connect_tree_30k, sqlite_connect_tree_30k   connect request until the tree's rows for every
//                                                  relation exist
//   ui_longest_stall_connect_30k                   longest step while connecting (both engines)
//   ui_longest_stall_reload_30k                    longest step over five catalogue reloads
//   catalogue_rss_per_table_30k                    resident growth per table after connecting
//                                                  (SQLite)
//   catalogue_own_bytes_per_table_30k              the catalogue's own share, by its accounting
//   catalogue_reload_rss_growth_30k                resident memory after five reloads against
//                                                  after the first connect (SQLite)
//   tree_wheel_frame_30k                           first frame after a wheel event over the tree,
//                                                  right after a catalogue reload
//   palette_keystroke_300k_columns                 one search of the palette's provider, median
//                                                  over the prefixes of typing a name
//   a11y_request_after_reload_30k,                 the window's accessibility tree, right after a
//   a11y_request_after_wheel_30k                   reload and right after a wheel frame
#include <sqlite3.h>
#include <unistd.h>

#include <QApplication>
#include <QElapsedTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/db_client_app.h"
#include "app/launch.h"
#include "app_bench_util.h"
#include "bench_util.h"
#include "engines/live_connection.h"
#include "server_bench.h"
#include "ui/app.h"
#include "ui/event.h"
#include "ui/host.h"
#include "ui/launch.h"
#include "ui/search/search_provider.h"

namespace {

using db_client::app::DbClientApp;

constexpr int k_tables = 30000;

std::string table_name(int i) {
    char name[16];
    std::snprintf(name, sizeof name, "t_%05d", i);
    return name;
}

// The columns of table i; the foreign key of every 5th table points at the table before it.
std::string table_sql(int i) {
    std::string parent = "parent integer";
    if (i % 5 == 0) {
        parent += " REFERENCES " + table_name(i - 1) + "(id)";
    }
    return "CREATE TABLE " + table_name(i) + " (id integer PRIMARY KEY, " + parent +
           ", name text NOT NULL, qty integer, price numeric(10,2), created timestamp, active "
           "boolean, code varchar(20), score real, note text)";
}

std::vector<std::string> schema_statements(int first, int last) {
    std::vector<std::string> out;
    for (int i = first; i <= last; ++i) {
        out.push_back(table_sql(i));
        if (i % 3 == 0) {
            out.push_back("CREATE INDEX " + table_name(i) + "_code ON " + table_name(i) +
                          " (code)");
        }
        if (i % 50 == 0) {
            out.push_back("CREATE VIEW v_" + table_name(i).substr(2) + " AS SELECT id, name FROM " +
                          table_name(i));
        }
    }
    return out;
}

bool make_sqlite(const std::string& path) {
    sqlite3* db = nullptr;
    if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) {
        return false;
    }
    std::string sql = "BEGIN;";
    for (const std::string& s : schema_statements(1, k_tables)) {
        sql += s + ";";
    }
    sql += "COMMIT;";
    const bool ok = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
    sqlite3_close(db);
    return ok;
}

// The same schema as one PL/pgSQL block per 500 tables (a statement is sent alone, and one
// transaction holding locks on all 30,000 new tables would run out of the server's lock table).
bool make_pg(db::LiveConnection& live) {
    for (int first = 1; first <= k_tables; first += 500) {
        const std::string sql =
            "DO $$ DECLARE n text; p text; BEGIN FOR i IN " + std::to_string(first) + ".." +
            std::to_string(first + 499) +
            " LOOP n := lpad(i::text, 5, '0'); p := lpad((i - 1)::text, 5, '0'); EXECUTE "
            "format('CREATE TABLE t_%s (id integer PRIMARY KEY, parent integer %s, name text NOT "
            "NULL, qty integer, price numeric(10,2), created timestamp, active boolean, code "
            "varchar(20), score float8, note text)', n, CASE WHEN i % 5 = 0 THEN 'REFERENCES t_' "
            "|| p || '(id)' ELSE '' END); IF i % 3 = 0 THEN EXECUTE format('CREATE INDEX "
            "t_%s_code ON t_%s (code)', n, n); END IF; IF i % 50 = 0 THEN EXECUTE format('CREATE "
            "VIEW v_%s AS SELECT id, name FROM t_%s', n, n); END IF; END LOOP; END $$";
        if (!bench::run_ok("bench_catalog_30k", live, sql)) {
            return false;
        }
    }
    return true;
}

struct Loop {
    velm_ui::host::Host& host;
    DbClientApp& root;
    double longest_ms = 0;

    // One step of wait-idle, timed; false when the window is idle.
    bool step() {
        QElapsedTimer t;
        t.start();
        host.process_events();
        const bool busy = root.has_pending_work() || root.needs_animation_frame();
        if (busy) {
            host.sync();
            host.paint_now();
        } else if (root.needs_redraw()) {
            host.paint_now();
        }
        longest_ms = std::max(longest_ms, static_cast<double>(t.nsecsElapsed()) / 1e6);
        if (!busy && !root.needs_redraw()) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 1);
        return true;
    }

    void until_idle() {
        QElapsedTimer t;
        t.start();
        while (step() && t.elapsed() < 120000) {
        }
    }
};

std::size_t relation_rows(const DbClientApp& root) {
    std::size_t n = 0;
    for (const auto& row : root.schema_tree_.rows()) {
        n += row.kind == db::views::TreeRow::Kind::Relation ? 1 : 0;
    }
    return n;
}

struct ConnectFigures {
    double tree_ms = -1;
    double stall_ms = 0;
};

ConnectFigures connect(Loop& loop, db::ConnectionRecord record) {
    loop.longest_ms = 0;
    QElapsedTimer t;
    t.start();
    loop.root.save_connection(std::move(record));
    ConnectFigures out;
    for (;;) {
        const bool busy = loop.step();
        if (out.tree_ms < 0 && loop.root.session().table_count() >= k_tables &&
            relation_rows(loop.root) == loop.root.session().table_count()) {
            out.tree_ms = static_cast<double>(t.nsecsElapsed()) / 1e6;
        }
        if ((!busy && out.tree_ms >= 0) || t.elapsed() > 180000) {
            break;
        }
    }
    loop.until_idle();
    out.stall_ms = loop.longest_ms;
    if (out.tree_ms < 0) {
        std::fprintf(stderr, "bench_catalog_30k: the tree never showed %d tables (status: %s)\n",
                     k_tables, loop.root.session().status().text.c_str());
    }
    return out;
}

// A statement without result columns: the worker reloads the catalogue after it.
void reload(Loop& loop) {
    loop.root.session().run("DROP TABLE IF EXISTS velm_no_such_table");
    loop.until_idle();
}

double wheel_frame_ms(Loop& loop) {
    const velm_ui::Rect r = loop.root.schema_tree_.rect();
    const velm_ui::Point p{(r.x0 + r.x1) / 2, (r.y0 + r.y1) / 2};
    velm_ui::event::WheelEvent wheel;
    wheel.position = p;
    wheel.dy = 3;
    loop.host.dispatch(velm_ui::event::Event{wheel});
    QElapsedTimer t;
    t.start();
    loop.host.paint_now();
    return static_cast<double>(t.nsecsElapsed()) / 1e6;
}

// One accessibility request of the window, as the bridge makes it.
double a11y_ms(DbClientApp& root) {
    QElapsedTimer t;
    t.start();
    const auto tree = root.accessibility();
    const double ms = static_cast<double>(t.nsecsElapsed()) / 1e6;
    return tree ? ms : -1;
}

double keystroke_ms(DbClientApp& root) {
    auto providers = root.providers();
    if (providers.empty()) {
        return -1;
    }
    const std::string name = table_name(k_tables) + " note";
    std::vector<double> runs;
    std::size_t found = 0;
    for (std::size_t n = 1; n <= name.size(); ++n) {
        QElapsedTimer t;
        t.start();
        found += providers.front()->search(name.substr(0, n)).size();
        runs.push_back(static_cast<double>(t.nsecsElapsed()) / 1e6);
    }
    if (found == 0) {
        std::fprintf(stderr, "bench_catalog_30k: the palette found nothing\n");
    }
    return bench::median(runs);
}

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication qapp(argc, argv);
    // VELM_BENCH_CATALOG_FILE keeps the generated file between runs (for profiling the window
    // rather than the generation).
    bench::Scratch scratch("bench-catalog-30k-");
    std::string file = bench::env("VELM_BENCH_CATALOG_FILE");
    const bool kept = !file.empty() && std::filesystem::exists(file);
    if (file.empty()) {
        file = (scratch.path() / "tables.sqlite").string();
    }
    if (!kept && !make_sqlite(file)) {
        std::fprintf(stderr, "bench_catalog_30k: could not create the SQLite file\n");
        return 1;
    }

    velm_ui::app::App app(std::string(db_client::app::k_application_id));
    db_client::app::setup(app);
    velm_ui::launch::LaunchArgs args;
    args.argv.push_back("db-client");
    args.width = 1280;
    std::unique_ptr<DbClientApp> owned = db_client::app::build_root(args, {});
    DbClientApp& root = *owned;
    velm_ui::host::Host host(app, std::move(owned), nullptr);
    host.show(1280, 800);
    host.sync();
    Loop loop{host, root};
    loop.until_idle();

    const double rss_before = bench::rss_mib(getpid());
    db::ConnectionRecord sqlite_record;
    sqlite_record.id = db::Uuid::random_v4();
    sqlite_record.name = "30k tables";
    sqlite_record.engine = db::Engine::Sqlite;
    sqlite_record.file_path = file;
    const ConnectFigures sqlite = connect(loop, sqlite_record);
    const double rss_connected = bench::rss_mib(getpid());
    double stall_connect = sqlite.stall_ms;
    if (sqlite.tree_ms >= 0) {
        std::printf("BENCH sqlite_connect_tree_30k %.1f ms\n", sqlite.tree_ms);
        std::printf("BENCH catalogue_rss_per_table_30k %.2f kB\n",
                    (rss_connected - rss_before) * 1024.0 / k_tables);
        // The catalogue's own share of that growth, by its own accounting.
        std::printf("BENCH catalogue_own_bytes_per_table_30k %.0f B\n",
                    static_cast<double>(root.session().catalog().memory_bytes()) / k_tables);
    }
    std::fflush(stdout);

    loop.longest_ms = 0;
    std::vector<double> wheel;
    std::vector<double> a11y_first;
    std::vector<double> a11y_next;
    for (int i = 0; i < 5; ++i) {
        reload(loop);
        a11y_first.push_back(a11y_ms(root));
        wheel.push_back(wheel_frame_ms(loop));
        a11y_next.push_back(a11y_ms(root));
        loop.until_idle();
    }
    const double stall_reload = loop.longest_ms;
    const double rss_reloaded = bench::rss_mib(getpid());
    std::printf("BENCH catalogue_reload_rss_growth_30k %.1f %%\n",
                (rss_reloaded - rss_connected) * 100.0 / rss_connected);
    std::printf("BENCH tree_wheel_frame_30k %.2f ms\n", bench::median(wheel));
    std::printf("BENCH a11y_request_after_reload_30k %.2f ms\n", bench::median(a11y_first));
    std::printf("BENCH a11y_request_after_wheel_30k %.2f ms\n", bench::median(a11y_next));
    std::printf("BENCH palette_keystroke_300k_columns %.2f ms\n", keystroke_ms(root));
    std::fflush(stdout);

    if (!bench::env("VELM_TEST_PG_HOST").empty()) {
        const auto record_for = [](std::string database) {
            return bench::server_record(db::Engine::Postgres, "PG", std::move(database));
        };
        db::Outcome<db::LiveConnectionPtr> admin =
            db::open_postgres(record_for(bench::env("VELM_TEST_PG_DATABASE")));
        const std::string database = "velm_catalog_30k_" + std::to_string(getpid());
        if (admin &&
            bench::run_ok("bench_catalog_30k", *admin.value(), "CREATE DATABASE " + database)) {
            db::ConnectionRecord record = record_for(database);
            db::Outcome<db::LiveConnectionPtr> live = db::open_postgres(record);
            if (live && make_pg(*live.value())) {
                live.value().reset();
                // Expanded as a click on it would, so that every table has a row.
                root.schema_tree_.expand_schema("public");
                const ConnectFigures pg = connect(loop, record);
                if (pg.tree_ms >= 0) {
                    std::printf("BENCH pg_connect_tree_30k %.1f ms\n", pg.tree_ms);
                }
                stall_connect = std::max(stall_connect, pg.stall_ms);
            }
            // The window's own connection must go before the database can.
            root.save_connection(sqlite_record);
            loop.until_idle();
            bench::run_ok("bench_catalog_30k", *admin.value(),
                          "DROP DATABASE IF EXISTS " + database + " WITH (FORCE)");
        }
    } else {
        std::fprintf(stderr, "bench_catalog_30k: no PostgreSQL server (VELM_TEST_PG_*), skipped\n");
    }
    std::printf("BENCH ui_longest_stall_connect_30k %.1f ms\n", stall_connect);
    std::printf("BENCH ui_longest_stall_reload_30k %.1f ms\n", stall_reload);
    return 0;
}
