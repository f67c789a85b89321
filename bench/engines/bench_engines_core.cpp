// Figures for the SQLite engine: a full-table SELECT on 10,000 and 1,000,000 rows (reading stops
// at the row past the cap, so both should be close) and the catalogue load of a 1,000-table file.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_util.h"
#include "engines/engine_sqlite.h"

namespace {

namespace fs = std::filesystem;

using bench::median;

// Builds SQLite files in a fresh temporary directory and times reads on them, printing the median
// of each series. The SELECT figures reuse the connection that filled the table, while the
// catalogue figure opens a new connection for each round. Helpers ending in `_or_die` and failed
// result checks print a message and end the process with status 1, so a printed figure rests on
// rounds that passed their checks. main removes the directory once the three benchmarks are done.
std::unique_ptr<db::SqliteConnection> open_or_die(const std::string& path) {
    auto opened = db::SqliteConnection::open(path);
    if (!opened) {
        std::fprintf(stderr, "open %s: %s\n", path.c_str(), opened.error().c_str());
        std::exit(1);
    }
    return std::move(opened).value();
}

void batch_or_die(db::SqliteConnection& c, const std::string& sql) {
    auto done = c.execute_batch(sql);
    if (!done) {
        std::fprintf(stderr, "batch: %s\n", done.error().c_str());
        std::exit(1);
    }
}

// Returns one script that creates t and fills it from a recursive counter. The counter starts at 1
// and adds a row while i < rows, so 10,000 gives ids 1 to 10,000. Row 97, for example, gets a =
// 679, d = '00000097', e = 0 and f = 24.25.
std::string table_of_rows(long rows) {
    return "CREATE TABLE t(id INTEGER PRIMARY KEY, a INTEGER, b REAL, c TEXT, d TEXT, e INTEGER,"
           " f REAL, g BLOB);"
           "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
           std::to_string(rows) +
           ") INSERT INTO t SELECT i, i * 7, i / 3.0, 'name ' || i, printf('%08d', i), i % 97,"
           " i * 0.25, zeroblob(16) FROM n;";
}

// `name` serves as both the file name and the label of the printed figure, so two calls in one
// directory need different names; the CREATE TABLE would fail on an existing t.
void bench_select(const fs::path& dir, const char* name, long rows) {
    const std::string path = (dir / (std::string(name) + ".db")).string();
    auto c = open_or_die(path);
    batch_or_die(*c, table_of_rows(rows));
    std::vector<double> times;
    for (int i = 0; i < 15; ++i) {
        const std::int64_t start = db::monotonic_ns();
        auto result = c->run_statement("SELECT * FROM t");
        times.push_back(db::elapsed_ms_since(start));
        // The expected count is the cap, not the table size: both tables must return exactly 1000
        // rows. The check comes after the sample is taken, so it costs no measured time.
        if (!result || result.value().rows.size() != 1000) {
            std::fprintf(stderr, "%s: unexpected result\n", name);
            std::exit(1);
        }
    }
    std::printf("BENCH %s %.3f ms\n", name, median(times));
}

void bench_catalog(const fs::path& dir) {
    const std::string path = (dir / "catalog.db").string();
    {
        // The inner scope closes the writing connection before the timed rounds open their own.
        auto c = open_or_die(path);
        // A single transaction spares SQLite a commit for each of the 3,000 statements, one table
        // and two indexes per round.
        std::string script = "BEGIN;";
        for (int t = 0; t < 1000; ++t) {
            const std::string name = "table_" + std::to_string(t);
            // A chain of references: table_5 points to table_4, and table_0 to itself because
            // nothing comes before it.
            const std::string parent = t == 0 ? name : "table_" + std::to_string(t - 1);
            script += "CREATE TABLE " + name +
                      "(id INTEGER PRIMARY KEY, parent_id INTEGER REFERENCES " + parent +
                      "(id), name TEXT NOT NULL, code VARCHAR(20), amount NUMERIC(10,2),"
                      " created DATETIME, ratio REAL, flag BOOLEAN, data BLOB, note TEXT"
                      " DEFAULT '');"
                      "CREATE INDEX " +
                      name + "_name ON " + name + "(name, code);CREATE UNIQUE INDEX " + name +
                      "_code ON " + name + "(code);";
        }
        script += "COMMIT;";
        batch_or_die(*c, script);
    }
    std::vector<double> times;
    for (int i = 0; i < 7; ++i) {
        auto c = open_or_die(path);  // a fresh connection parses the schema, as a Connect does
        // The clock starts after the open, so only the catalogue call is counted.
        const std::int64_t start = db::monotonic_ns();
        auto catalog = c->load_catalog();
        times.push_back(db::elapsed_ms_since(start));
        if (!catalog || catalog.value().table_count() != 1000) {
            std::fprintf(stderr, "catalog_load_1000: %s\n",
                         catalog ? "wrong table count" : catalog.error().c_str());
            std::exit(1);
        }
    }
    std::printf("BENCH catalog_load_1000 %.3f ms\n", median(times));
}

}  // namespace

int main() {
    std::string pattern = (fs::temp_directory_path() / "bench_engines_XXXXXX").string();
    // mkdtemp overwrites the six X characters in place, so it needs a writable buffer, and
    // `pattern` holds the real directory name afterwards.
    if (!mkdtemp(pattern.data())) {
        std::perror("mkdtemp");
        return 1;
    }
    const fs::path dir = pattern;
    bench_select(dir, "select_star_10k", 10'000);
    bench_select(dir, "select_star_1m", 1'000'000);
    bench_catalog(dir);
    std::error_code ignored;
    // The error_code overload keeps a failed clean-up from throwing after the figures are already
    // out.
    fs::remove_all(dir, ignored);
    return 0;
}
