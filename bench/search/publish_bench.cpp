// Publishing (first and again) and searching with a big catalogue connected (1,000 tables of 10
// columns, so more than 11,000 resources and search documents), a keystroke in the shared editor
// with that catalogue published, and writing a 1,000-row, 50-column result to a CSV file.
#include <unistd.h>

#include <QGuiApplication>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "app/action_catalog.h"
#include "app/db_client_app.h"
#include "bench_util.h"
#include "big_catalog.h"
#include "crdt/document.h"
#include "doc/workspace.h"
#include "engines/session.h"
#include "search/publishing.h"
#include "search/search_provider.h"
#include "views/csv_export.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Builds a SQLite file with a wide catalogue in a temporary directory, connects one session to it
// and times publications, palette queries and editor keystrokes against that session, then a CSV
// export that needs no session. Each timing function collects its runs with this helper and
// returns a median, which main prints as a BENCH line. The keystroke figure takes the session by
// move, so it has to be the last that uses it. Failing to build or connect sets the exit status; a
// failed timed call is reported on stderr, apart from the figures on stdout.
double ms_since(Clock::time_point t0) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

const db::search::ResourceActions& actions() {
    namespace c = db_client::app::catalog;
    // The entries are positional and must keep the member order of ResourceActions. Being static,
    // the object outlives the call that returns a reference to it.
    static const db::search::ResourceActions a{
        &c::connection_actions,    &c::database_actions,    &c::schema_actions,
        &c::relation_actions,      &c::transaction_actions, &c::query_result_actions,
        &c::history_entry_actions, &c::saved_query_actions,
    };
    return a;
}

// Times nine first publications, each into its own snapshot. The clock is read before the snapshot
// leaves scope, so freeing the published resources is not part of this figure, unlike in
// republish_ms.
double publish_ms(const db::Session& session) {
    std::vector<double> runs;
    const std::vector<db::SavedQuery> saved;
    for (int i = 0; i < 9; ++i) {
        db::search::ResourceSnapshot snapshot;  // empty: the whole publication is built
        auto t0 = Clock::now();
        auto error = db::search::publish_resources({session, saved, true}, actions(), snapshot);
        runs.push_back(ms_since(t0));
        if (error)
            std::fprintf(stderr, "publish failed: %s\n", error->c_str());
    }
    return bench::median(runs);
}

// Publishing again over a previous publication, as every catalogue change does: the previous
// resources and index are freed within the call. Turning connection mutations on and off changes
// the fingerprint without changing the catalogue.
double republish_ms(const db::Session& session) {
    std::vector<double> runs;
    const std::vector<db::SavedQuery> saved;
    db::search::ResourceSnapshot snapshot;
    (void)db::search::publish_resources({session, saved, true}, actions(), snapshot);
    for (int i = 0; i < 9; ++i) {
        auto t0 = Clock::now();
        // The untimed call passed true, so i = 0 passes false, i = 1 true and so on: each timed
        // call differs from the one before. Starting with true would repeat the state already
        // published.
        auto error =
            db::search::publish_resources({session, saved, i % 2 == 1}, actions(), snapshot);
        runs.push_back(ms_since(t0));
        if (error)
            std::fprintf(stderr, "publish failed: %s\n", error->c_str());
    }
    return bench::median(runs);
}

// Publishes once, untimed, then takes the median of 15 runs for each query and the median of
// those, so one unusually slow query does not set the figure.
double palette_query_us(const db::Session& session) {
    auto snapshot = std::make_shared<db::search::ResourceSnapshot>();
    const std::vector<db::SavedQuery> saved;
    (void)db::search::publish_resources({session, saved, true}, actions(), *snapshot);
    db::search::DatabaseSearchProvider provider(snapshot);
    std::fprintf(stderr, "published %zu resources\n", snapshot->resource_count());
    // Whole names, beginnings, types, a schema with a table, and a misspelling. order_12 is no
    // table itself (12 % 16 is payment) but begins order_121, since 121 % 16 = 9 is order.
    const char* queries[] = {"album",      "artist",   "track_id",   "invoice",    "cust",
                             "main album", "order_12", "timestamp",  "employee_3", "genre",
                             "playlist",   "med",      "payment",    "boolean",    "shipment_1",
                             "produc",     "store",    "region_id4", "numeric",    "albm"};
    std::vector<double> medians;
    // Adding up the hits gives the search results a use, and a total of zero shows that the
    // timings cover only empty answers.
    std::size_t sink = 0;
    for (const char* q : queries) {
        std::vector<double> runs;
        for (int r = 0; r < 15; ++r) {
            auto t0 = Clock::now();
            sink += provider.search(q).size();
            runs.push_back(ms_since(t0) * 1000.0);
        }
        medians.push_back(bench::median(runs));
    }
    if (sink == 0)
        std::fprintf(stderr, "no query found anything\n");
    return bench::median(medians);
}

// The app owns the session from here on, so the caller's session must not be used afterwards.
double keystroke_ms(db::Session session) {
    db_client::app::DbClientApp app(std::move(session), true);
    velm_crdt::Document doc;
    app.sync_document(doc);  // the first publication
    auto text = db::editor_text_object(doc);
    if (!text) {
        std::fprintf(stderr, "no editor text object\n");
        return -1;
    }
    std::vector<double> runs;
    for (int i = 0; i < 200; ++i) {
        // Read before the clock starts, so finding the end is not timed. It is read again each
        // round because the text grows by one character.
        const std::size_t end = db::read_editor_text(doc).size();
        auto t0 = Clock::now();
        (void)doc.splice_text(text.value(), end, 0, "x");
        app.sync_document(doc);
        runs.push_back(ms_since(t0));
    }
    return bench::median(runs);
}

double csv_export_ms(const fs::path& dir) {
    db::ResultSet result;
    result.returns_rows = true;
    for (int c = 0; c < 50; ++c)
        result.columns.push_back("column_" + std::to_string(c));
    // The column number picks the kind of cell, so each of the five kinds fills ten of the 50
    // columns.
    for (int r = 0; r < 1000; ++r) {
        std::vector<db::Cell> row;
        for (int c = 0; c < 50; ++c) {
            switch (c % 5) {
                case 0:
                    row.push_back(db::Cell::integer(r * 50 + c));
                    break;
                case 1:
                    // The quotes and the comma make this field need CSV quoting and doubled
                    // quotes: row 3 holds name "3", row.
                    row.push_back(db::Cell::text("name \"" + std::to_string(r) + "\", row"));
                    break;
                case 2:
                    row.push_back(db::Cell::real(r * 0.25));
                    break;
                case 3:
                    row.push_back(db::Cell::null());
                    break;
                default:
                    row.push_back(db::Cell::text("-" + std::to_string(c)));
                    break;
            }
        }
        result.rows.push_back(std::move(row));
    }
    std::vector<double> runs;
    for (int i = 0; i < 9; ++i) {
        // Each run writes a new file, so none of them overwrites an earlier export.
        const fs::path path = dir / ("export_" + std::to_string(i) + ".csv");
        auto t0 = Clock::now();
        auto error = db::views::write_csv_file(path.string(), result);
        runs.push_back(ms_since(t0));
        if (error)
            std::fprintf(stderr, "export failed: %s\n", error->c_str());
    }
    return bench::median(runs);
}

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication qapp(argc, argv);
    char tmpl[] = "/tmp/bench_publish_XXXXXX";
    const char* dir_text = ::mkdtemp(tmpl);
    if (dir_text == nullptr)
        return 1;
    const fs::path dir(dir_text);
    const std::string path = (dir / "big.sqlite").string();
    int status = 0;
    if (!bench::make_big_database(path)) {
        std::fprintf(stderr, "could not build the big database\n");
        status = 1;
    } else {
        db::Session session;
        session.add_connection_local(bench::big_record(path));
        session.wait();
        if (!session.connected() || session.catalog().table_count() != 1000) {
            std::fprintf(stderr, "the big database did not connect: %s\n",
                         session.status().text.c_str());
            status = 1;
        } else {
            std::printf("BENCH publish_10k_columns %.1f ms\n", publish_ms(session));
            std::printf("BENCH republish_10k_columns %.1f ms\n", republish_ms(session));
            std::printf("BENCH search_palette_big_catalog %.1f us\n", palette_query_us(session));
            std::printf("BENCH keystroke_big_catalog %.3f ms\n", keystroke_ms(std::move(session)));
        }
        std::printf("BENCH csv_export_1000x50 %.1f ms\n", csv_export_ms(dir));
    }
    fs::remove_all(dir);
    return status;
}
