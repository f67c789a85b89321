// The Data tab's line above the grid.
#include <gtest/gtest.h>

#include "app/data_tab.h"

namespace db_client::app {
namespace {

TEST(DataHeaderLineTest, NamesTheRelationAndTheRowsShown) {
    const db::RelationRef albums{"main", "albums"};
    struct Case {
        const char* what;
        std::uint64_t offset;
        std::size_t rows;
        std::optional<std::uint64_t> total;
        std::string want;
    };
    const Case cases[] = {
        {"a whole small table", 0, 8, 8, "main.albums   \u00b7   rows 1\u20138 of 8"},
        {"a first page", 0, 100, 2500, "main.albums   \u00b7   rows 1\u2013100 of 2,500"},
        {"deep in a large table", 899999, 100, 1000000,
         "main.albums   \u00b7   rows 900,000\u2013900,099 of 1,000,000"},
        {"a later page", 200, 100, 250, "main.albums   \u00b7   rows 201\u2013250 of 250"},
        {"a count older than the page", 0, 12, 10, "main.albums   \u00b7   rows 1\u201310 of 10"},
        {"an empty table", 0, 0, 0, "main.albums   \u00b7   rows 0\u20130 of 0"},
        // Views and tables whose count failed have no total to show.
        {"no recorded count", 0, 5, std::nullopt, "main.albums   \u00b7   rows 1\u20135"},
        {"no count, empty", 0, 0, std::nullopt, "main.albums   \u00b7   rows 0\u20130"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(data_header_line(albums, c.offset, c.rows, c.total), c.want) << c.what;
}

}  // namespace
}  // namespace db_client::app
