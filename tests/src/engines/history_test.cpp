/*
 * Fills histories with rising generations and checks which entries survive, in what order, and how
 * they are looked up. The helpers build ids that differ in one byte and statements that contain
 * their generation, so a found entry can be tied to the call that recorded it.
 */
#include "engines/history.h"

#include <gtest/gtest.h>

#include <string>

namespace {

db::Uuid id_of(std::uint8_t n) {
    db::Uuid id;
    id.bytes[15] = n;
    return id;
}

db::HistoryEntry entry(const db::Uuid& id, std::uint64_t generation) {
    return {"SELECT " + std::to_string(generation), "1 rows · 0.1 ms", generation, id};
}

TEST(History, KeepsTheTwentyNewestOldestFirst) {
    const db::Uuid id = id_of(1);
    db::History history;
    // Twenty-one records are one too many: generation 1 is dropped, leaving 2 at the front and 21
    // at the back.
    for (std::uint64_t g = 1; g <= 21; ++g) {
        history.record(entry(id, g));
    }
    ASSERT_EQ(history.size(), 20u);
    EXPECT_EQ(history.entries().front().generation, 2u);
    EXPECT_EQ(history.entries().back().generation, 21u);
    EXPECT_EQ(history.find(id, 1), nullptr);
    ASSERT_NE(history.find(id, 2), nullptr);
    EXPECT_EQ(history.find(id, 2)->statement, "SELECT 2");
}

TEST(History, FindNeedsBothConnectionAndGeneration) {
    const db::Uuid a = id_of(1);
    const db::Uuid b = id_of(2);
    db::History history;
    EXPECT_EQ(history.find(a, 0), nullptr);
    history.record(entry(a, 1));
    history.record(entry(b, 2));
    EXPECT_NE(history.find(a, 1), nullptr);
    // Generation 2 exists, but under b, so a match on one half of the key is a miss.
    EXPECT_EQ(history.find(a, 2), nullptr);
    EXPECT_EQ(history.find(b, 1), nullptr);
    EXPECT_EQ(history.find(b, 2)->connection_id, b);
    EXPECT_EQ(history.find(a, 3), nullptr);
}

TEST(History, EntriesOfOneConnectionOldestFirst) {
    const db::Uuid a = id_of(1);
    const db::Uuid b = id_of(2);
    db::History history;
    for (std::uint64_t g = 1; g <= 6; ++g) {
        // Even generations go to a: 2, 4 and 6, interleaved with those of b.
        history.record(entry(g % 2 == 0 ? a : b, g));
    }
    const auto of_a = history.entries_of(a);
    ASSERT_EQ(of_a.size(), 3u);
    EXPECT_EQ(of_a[0]->generation, 2u);
    EXPECT_EQ(of_a[2]->generation, 6u);
    EXPECT_TRUE(history.entries_of(id_of(3)).empty());
}

}  // namespace
