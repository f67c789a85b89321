// Search catalogue figures: a refresh with 10,000 documents shaped like a database's published
// resources, and the median time of typical queries against it.
#include "ui/search/search_catalog.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>
#include "bench_util.h"

namespace {

using namespace velm_ui::search::provider;
using Clock = std::chrono::steady_clock;

// Times refreshing one SearchCatalog and then querying it. The documents come from index
// arithmetic without randomness, so separate runs measure the same data. The queries work on what
// the last refresh left in the catalogue, so the refreshes have to come first. The exit status is
// 1 when a refresh fails or no query finds anything.
std::vector<SearchDocument> make_documents(int count) {
    const char* schemas[] = {"public", "sales", "hr", "inventory", "analytics"};
    const char* nouns[] = {"album",   "artist", "track",    "invoice", "customer", "employee",
                           "genre",   "media",  "playlist", "order",   "product",  "supplier",
                           "payment", "region", "store",    "shipment"};
    const char* types[] = {"integer", "text", "numeric(10,2)", "timestamp", "boolean", "uuid"};
    std::vector<SearchDocument> docs;
    docs.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        std::string schema = schemas[i % 5];
        // Five schemas times 16 nouns make 80 combinations before the suffix goes up, so no schema
        // and table pair repeats. For i = 83 this gives inventory and album_1, with column
        // employee_id5 of type uuid.
        std::string table = std::string(nouns[(i / 5) % 16]) + "_" + std::to_string(i / 80);
        std::string column = std::string(nouns[(i * 7) % 16]) + "_id" + std::to_string(i % 13);
        std::string type = types[i % 6];
        SearchDocument d;
        d.resource_id = "column/" + std::to_string(i);
        d.search_text = schema + " " + table + " " + column + " " + type;
        d.result.title = column;
        d.result.subtitle = schema + "." + table + " · " + type;
        d.result.category = "Database";
        d.result.action = SearchResult::address_text({d.resource_id, "browse"});
        docs.push_back(std::move(d));
    }
    return docs;
}

using bench::median;

}  // namespace

int main() {
    const auto docs = make_documents(10000);
    SearchCatalog catalog("Database");

    std::vector<double> refresh_ms;
    // One catalogue serves all five runs, so those after the first refresh a catalogue that is
    // already filled.
    for (int run = 0; run < 5; ++run) {
        auto t0 = Clock::now();
        auto error = catalog.refresh(docs);
        auto t1 = Clock::now();
        if (error) {
            std::fprintf(stderr, "refresh failed: %s\n", error->message.c_str());
            return 1;
        }
        refresh_ms.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
    }

    // Besides whole names these hold beginnings (cust, med, produc), a misspelling (albm), and
    // queries that join a schema with a table, by a space or by a dot.
    const std::vector<std::string> queries = {
        "album",
        "artist",
        "track_id",
        "invoice",
        "cust",
        "public album",
        "sales.order",
        "timestamp",
        "employee_3",
        "genre",
        "playlist",
        "med",
        "hr payment",
        "uuid",
        "shipment_1",
        "produc",
        "analytics store",
        "region_id4",
        "numeric",
        "albm",
    };
    std::vector<double> query_us;
    std::size_t sink = 0;
    for (const auto& q : queries) {
        std::vector<double> runs;
        for (int r = 0; r < 15; ++r) {
            auto t0 = Clock::now();
            auto results = catalog.query(q, 256);
            auto t1 = Clock::now();
            // Counting the hits keeps the results in use and feeds the exit status below.
            sink += results.size();
            runs.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
        }
        // One median per query, and the printed figure is the median of these, so a single slow
        // query cannot dominate it.
        query_us.push_back(median(runs));
    }
    std::printf("BENCH search_refresh_10k %.1f ms\n", median(refresh_ms));
    std::printf("BENCH search_query_10k %.1f us\n", median(query_us));
    return sink == 0 ? 1 : 0;
}
