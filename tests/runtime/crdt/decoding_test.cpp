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
        {2},
        {2, 0, 0},
        {2, 0xff, 0xff, 0xff, 0xff, 0x0f},
        {2, 0, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x01},
        {2, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0xff, 0xff, 0xff, 0xff, 0x0f},
        // Text: longer than what follows, packed far tighter than text packs, packed but
        // shorter than anything the writer packs, an unknown encoding, text no op takes.
        {2, 0, 0, 5, 0, 'a'},
        {2, 0, 0, 0xff, 0xff, 0xff, 0xff, 0x0f, 1, 1, 0},
        {2, 0, 0, 8, 1, 1, 0},
        {2, 0, 0, 1, 7, 'a'},
        {2, 0, 0, 1, 0, 'a'},
        // Changes: missing, packed far tighter than changes pack, an unknown encoding.
        {2, 0, 0, 0},
        {2, 0, 0, 0, 1, 0xff, 0xff, 0xff, 0x0f, 1, 0},
        {2, 0, 0, 0, 5},
    };
    for (const auto& c : cases) {
        EXPECT_FALSE(Document::load(c).ok());
    }
}

// A saved document with enough text to be packed: it loads back exactly; any prefix is refused;
// damage to the packed text yields an error or a document whose heads are those of what it holds
// (saving and loading it again changes neither).
TEST(Decoding, PackedTextSurvivesOrFailsCleanly) {
    Document d(velm_crdt::ActorId{5});
    auto t = d.put_object(k_root, "t", Kind::Text).value();
    std::string typed;
    for (int i = 0; typed.size() < 560; ++i) {
        typed += i % 7 == 0 ? "ünïcode 😀 " : "the quick brown fox jumps over the lazy dog ";
    }
    for (std::size_t i = 0; i < typed.size();) {
        std::size_t n = 1;
        while (i + n < typed.size() && (static_cast<unsigned char>(typed[i + n]) & 0xc0) == 0x80) {
            ++n;
        }
        ASSERT_TRUE(d.splice_text(t, d.length(t), 0, typed.substr(i, n)).ok());
        d.commit();
        i += n;
    }
    ASSERT_TRUE(d.splice_text(t, 10, 100, "").ok());
    d.commit();
    // Edits here and there, so that the changes themselves are long enough to be packed.
    for (std::size_t i = 0; i < 90; ++i) {
        ASSERT_TRUE(d.splice_text(t, (i * 37) % d.length(t), i % 3 == 0 ? 1 : 0, "xy").ok());
        d.commit();
    }
    auto bytes = d.save();
    EXPECT_LT(bytes.size(), d.changes_since({}).size()) << "text and changes should be packed";
    auto whole = Document::load(bytes);
    ASSERT_TRUE(whole.ok()) << whole.error();
    EXPECT_EQ(whole.value().text(t), d.text(t));
    EXPECT_EQ(whole.value().heads(), d.heads());
    EXPECT_EQ(whole.value().change_count(), d.change_count());
    for (std::size_t n = 0; n < bytes.size(); n += 17) {
        auto cut = std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + n);
        EXPECT_FALSE(Document::load(cut).ok()) << "prefix " << n;
    }
    for (std::size_t i = 0; i < bytes.size(); i += 7) {
        auto flipped = bytes;
        flipped[i] ^= static_cast<std::uint8_t>(1 << (i % 8));
        auto doc = Document::load(flipped);
        if (!doc.ok()) {
            continue;
        }
        auto again = Document::load(doc.value().save());
        ASSERT_TRUE(again.ok()) << "flip at " << i;
        EXPECT_EQ(again.value().to_json(), doc.value().to_json()) << "flip at " << i;
        EXPECT_EQ(again.value().heads(), doc.value().heads()) << "flip at " << i;
    }
}

}  // namespace
