/*
 * Checks that random identifiers carry the right marker bits and do not repeat, that writing gives
 * one canonical text, and that parsing accepts the usual spellings but refuses near misses.
 * Writing and parsing must be inverse to each other.
 */
#include "engines/uuid.h"

#include <gtest/gtest.h>

#include <set>

namespace db {
namespace {

TEST(Uuid, RandomV4HasVersionAndVariantBits) {
    std::set<Uuid> seen;
    for (int i = 0; i < 1000; ++i) {
        const Uuid id = Uuid::random_v4();
        // The upper half of byte 6 is the version. The top two bits of byte 8 are the variant,
        // binary 10, so values from 0x80 to 0xBF shift down to 2.
        EXPECT_EQ(id.bytes[6] >> 4, 4);
        EXPECT_EQ(id.bytes[8] >> 6, 2);
        seen.insert(id);
    }
    EXPECT_EQ(seen.size(), 1000u);
}

TEST(Uuid, WritesHyphenatedLowerCase) {
    Uuid id;
    for (std::size_t i = 0; i < 16; ++i) {
        // Sixteen different bytes expose a wrong order, and their letters expose upper case.
        id.bytes[i] = static_cast<std::uint8_t>(0xA0 + i);
    }
    EXPECT_EQ(id.to_string(), "a0a1a2a3-a4a5-a6a7-a8a9-aaabacadaeaf");
    EXPECT_EQ(Uuid{}.to_string(), "00000000-0000-0000-0000-000000000000");
    const Uuid random = Uuid::random_v4();
    EXPECT_EQ(Uuid::parse(random.to_string()), random);
}

TEST(Uuid, ParsesTheStandardForms) {
    const auto expected = Uuid::parse("a0a1a2a3-a4a5-a6a7-a8a9-aaabacadaeaf");
    ASSERT_TRUE(expected);
    const char* accepted[] = {
        "A0A1A2A3-A4A5-A6A7-A8A9-AAABACADAEAF",
        "{a0a1a2a3-a4a5-a6a7-a8a9-aaabacadaeaf}",
        "a0a1a2a3a4a5a6a7a8a9aaabacadaeaf",
        "urn:uuid:a0a1a2a3-a4a5-a6a7-a8a9-aaabacadaeaf",
        "URN:UUID:a0a1a2a3-a4a5-a6a7-a8a9-AAABACADAEAF",
    };
    for (const char* text : accepted) {
        EXPECT_EQ(Uuid::parse(text), expected) << text;
    }
    // Braces need the hyphenated form and exclude the urn prefix; spaces are not trimmed.
    const char* rejected[] = {
        "",
        "a0a1a2a3-a4a5-a6a7-a8a9-aaabacadaea",
        "a0a1a2a3-a4a5-a6a7-a8a9-aaabacadaeaf0",
        "a0a1a2a3a4a5-a6a7-a8a9-aaabacadaeaf-",
        "g0a1a2a3-a4a5-a6a7-a8a9-aaabacadaeaf",
        "{a0a1a2a3-a4a5-a6a7-a8a9-aaabacadaeaf",
        "{a0a1a2a3a4a5a6a7a8a9aaabacadaeaf}",
        "urn:uuid:{a0a1a2a3-a4a5-a6a7-a8a9-aaabacadaeaf}",
        " a0a1a2a3-a4a5-a6a7-a8a9-aaabacadaeaf",
        "a0a1a2a3-a4a5-a6a7-a8a9+aaabacadaeaf",
    };
    for (const char* text : rejected) {
        EXPECT_FALSE(Uuid::parse(text)) << text;
    }
}

}  // namespace
}  // namespace db
