// Every prefix and every single-bit flip of valid encodings must decode to an error or to a
// document, never crash or read out of bounds (the sanitizer build checks the latter).
#include <gtest/gtest.h>

#include "crdt/document.h"

namespace {

using velm_crdt::Document;
using velm_crdt::k_root;
using velm_crdt::Kind;
using velm_crdt::Value;

std::vector<std::uint8_t> sample() {
    Document d(velm_crdt::ActorId{3});
    auto t = d.put_object(k_root, "t", Kind::Text).value();
    EXPECT_TRUE(d.splice_text(t, 0, 0, "héllo wörld").ok());
    d.commit();
    EXPECT_TRUE(d.splice_text(t, 2, 3, "y😀").ok());
    auto l = d.put_object(k_root, "l", Kind::List).value();
    auto m = d.insert_object(l, 0, Kind::Map).value();
    EXPECT_TRUE(d.put(m, "f", Value::f64(2.25)).ok());
    EXPECT_TRUE(d.put(m, "i", Value::int64(-3)).ok());
    EXPECT_TRUE(d.insert(l, 1, Value::boolean(true)).ok());
    d.commit();
    EXPECT_TRUE(d.remove_at(l, 1).ok());
    EXPECT_TRUE(d.remove(k_root, "nothing").ok());
    d.commit();
    // One change per keystroke: typing, backspacing and deleting forwards, which the batch
    // encoding writes as runs.
    for (const char* c : {"a", "b", "c", "d", "e", "f"}) {
        EXPECT_TRUE(d.splice_text(t, d.length(t), 0, c).ok());
        d.commit();
    }
    for (int k = 0; k < 2; ++k) {
        EXPECT_TRUE(d.splice_text(t, d.length(t) - 1, 1, "").ok());
        d.commit();
    }
    for (int k = 0; k < 2; ++k) {
        EXPECT_TRUE(d.splice_text(t, d.length(t) - 2, 1, "").ok());
        d.commit();
    }
    return d.save();
}

TEST(Decoding, TruncationsAndBitFlipsGiveErrorsOrDocuments) {
    auto bytes = sample();
    auto whole = Document::load(bytes);
    ASSERT_TRUE(whole.ok());
    EXPECT_EQ(whole.value().to_json(), R"({"l":[{"f":2.25,"i":-3}],"t":"héy😀 wörldad"})");
    EXPECT_EQ(whole.value().change_count(), 13u);
    for (std::size_t n = 0; n < bytes.size(); ++n) {
        auto cut = std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + n);
        EXPECT_FALSE(Document::load(cut).ok()) << "prefix " << n;
    }
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        for (int bit = 0; bit < 8; ++bit) {
            auto flipped = bytes;
            flipped[i] ^= static_cast<std::uint8_t>(1 << bit);
            auto doc = Document::load(flipped);
            if (doc.ok()) {
                (void)doc.value().to_json();
                (void)doc.value().save();
            }
            Document other;
            (void)other.apply_changes(flipped);
        }
    }
}

TEST(Decoding, HostileCountsAreRefused) {
    const std::vector<std::vector<std::uint8_t>> cases = {
        {},
        {1},
        {2, 0, 0},
        {1, 0xff, 0xff, 0xff, 0xff, 0x0f},
        {1, 0, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x01},
        {1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0xff, 0xff, 0xff, 0xff, 0x0f},
    };
    for (const auto& c : cases) {
        EXPECT_FALSE(Document::load(c).ok());
    }
}

}  // namespace
