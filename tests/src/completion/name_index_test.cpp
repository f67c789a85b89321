// The name index against the catalogue it was built from: every relation found where the
// catalogue's own lookup finds it, exact spelling preferred over a case-folded one.
#include <gtest/gtest.h>

#include "completion/name_index.h"
#include "completion_fixture.h"

namespace {

using db::completion::NameIndex;

TEST(NameIndex, LooksUpLikeTheCatalogue) {
    db::Catalog catalog = completion_test::music_catalog();
    // Two spellings of one name, and one name in both schemas.
    catalog.schemas[0].relations.push_back(completion_test::relation("Albums", {}));
    catalog.schemas[1].relations.push_back(completion_test::relation("albums", {{"x", "int"}}));
    const NameIndex index = NameIndex::build(catalog);
    std::size_t columns = 0;
    for (std::uint32_t s = 0; s < catalog.schemas.size(); ++s) {
        for (const auto& r : catalog.schemas[s].relations) {
            const auto found = index.find_relation(s, r.name);
            ASSERT_TRUE(found) << r.name;
            EXPECT_EQ(index.relations()[*found].name, r.name);
            EXPECT_EQ(index.relations()[*found].schema, s);
            ASSERT_EQ(index.columns_of(*found).size(), r.columns.size());
            for (std::size_t c = 0; c < r.columns.size(); ++c)
                EXPECT_EQ(index.columns_of(*found)[c].name, r.columns[c].name);
            columns += r.columns.size();
        }
    }
    EXPECT_EQ(index.column_count(), columns);
    // Without a schema the first in catalogue order; a folded match when no exact one exists.
    EXPECT_EQ(index.relations()[*index.find_relation(std::nullopt, "albums")].schema, 0u);
    EXPECT_EQ(index.relations()[*index.find_relation(std::nullopt, "ALBUMS")].name, "albums");
    EXPECT_EQ(index.relations()[*index.find_relation(std::nullopt, "Albums")].name, "Albums");
    EXPECT_FALSE(index.find_relation(1, "artists"));
    EXPECT_EQ(index.find_schema("SALES"), 1u);
    EXPECT_FALSE(index.find_schema("nope"));
    EXPECT_TRUE(NameIndex::build(db::Catalog{}).relations().empty());
}

}  // namespace
