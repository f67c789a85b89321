// One replica: the document operations, text against a plain string, save and load.
#include <gtest/gtest.h>

#include <random>

#include "crdt/codec.h"
#include "crdt/document.h"
#include "crdt/text_diff.h"

namespace {

using velm_crdt::Document;
using velm_crdt::k_root;
using velm_crdt::Kind;
using velm_crdt::Value;

// Each scalar kind goes in once, then the refusals, the commit result, the reads and a save and
// load are checked on that same document, so each block relies on the state the one before it
// left.
TEST(Document, MapsListsAndScalars) {
    Document doc;
    ASSERT_TRUE(doc.put(k_root, "s", Value::string("x")).ok());
    ASSERT_TRUE(doc.put(k_root, "i", Value::int64(-5)).ok());
    ASSERT_TRUE(doc.put(k_root, "u", Value::uint64(7)).ok());
    ASSERT_TRUE(doc.put(k_root, "b", Value::boolean(true)).ok());
    ASSERT_TRUE(doc.put(k_root, "f", Value::f64(1.5)).ok());
    ASSERT_TRUE(doc.put(k_root, "n", Value::null()).ok());
    auto list = doc.put_object(k_root, "list", Kind::List);
    ASSERT_TRUE(list.ok());
    auto first = doc.insert_object(list.value(), 0, Kind::Map);
    ASSERT_TRUE(first.ok());
    ASSERT_TRUE(doc.put(first.value(), "id", Value::string("a")).ok());
    ASSERT_TRUE(doc.insert(list.value(), 1, Value::int64(2)).ok());
    // Inserting at 0 shifts what is there: the list was [map, 2] and becomes [1, map, 2], which is
    // why the map is looked up at index 1 below.
    ASSERT_TRUE(doc.insert(list.value(), 0, Value::int64(1)).ok());
    // With three elements, 3 would append; 9 lies past the end and is refused, leaving the list as
    // it was.
    EXPECT_FALSE(doc.insert(list.value(), 9, Value::int64(1)).ok());
    EXPECT_FALSE(doc.put(list.value(), "k", Value::int64(1)).ok());
    // put takes scalars only. Containers come into being through put_object, insert_object or
    // put_named, so an object value is refused even at the root.
    EXPECT_FALSE(doc.put(k_root, "k", Value::object(Kind::Map, k_root)).ok());
    ASSERT_TRUE(doc.commit().has_value());
    // A commit with nothing pending returns no value, which also shows that the three refused
    // calls and the first commit left no operation behind.
    EXPECT_FALSE(doc.commit().has_value());

    EXPECT_EQ(doc.length(list.value()), 3u);
    EXPECT_EQ(doc.at(list.value(), 1)->kind, Kind::Map);
    EXPECT_EQ(doc.at(list.value(), 1)->obj, first.value());
    EXPECT_FALSE(doc.at(list.value(), 3).has_value());
    // The unsigned kind is kept apart from Int, a difference the JSON below can't show because
    // both print as plain digits.
    EXPECT_EQ(doc.get(k_root, "u")->kind, Kind::Uint);
    EXPECT_FALSE(doc.get(k_root, "missing").has_value());
    // Keys come out sorted, not in the order they were written: "s" was put first and "b" fourth.
    EXPECT_EQ(doc.to_json(),
              R"({"b":true,"f":1.5,"i":-5,"list":[1,{"id":"a"},2],"n":null,"s":"x","u":7})");

    // Replacing a key with a new object, deleting a key and a list element.
    auto editor = doc.put_object(k_root, "s", Kind::Map);
    ASSERT_TRUE(editor.ok());
    ASSERT_TRUE(doc.remove(k_root, "i").ok());
    ASSERT_TRUE(doc.remove_at(list.value(), 0).ok());
    // The removal before this left two elements, so index 2 is already one past the last.
    EXPECT_FALSE(doc.remove_at(list.value(), 2).ok());
    doc.commit();
    EXPECT_EQ(doc.get(k_root, "s")->kind, Kind::Map);
    EXPECT_EQ(doc.keys(k_root), (std::vector<std::string>{"b", "f", "list", "n", "s", "u"}));
    EXPECT_EQ(doc.to_json(list.value()), R"([{"id":"a"},2])");

    auto loaded = Document::load(doc.save());
    ASSERT_TRUE(loaded.ok()) << loaded.error();
    EXPECT_EQ(loaded.value().to_json(), doc.to_json());
    EXPECT_EQ(loaded.value().heads(), doc.heads());
    // Loading without naming an actor gives the copy an identity of its own, so content and heads
    // match while the actors differ.
    EXPECT_NE(loaded.value().actor(), doc.actor());
}

// Positions, counts and lengths are in Unicode scalar values, not bytes, and each splice here
// depends on the text the previous one left.
TEST(Document, TextCountsScalarValues) {
    Document doc;
    auto t = doc.put_object(k_root, "t", Kind::Text).value();
    ASSERT_TRUE(doc.splice_text(t, 0, 0, "h\xc3\xa9llo \xf0\x9f\x98\x80!").ok());
    // The string has 12 bytes but 8 scalar values: é takes two bytes and the emoji four, each
    // counting once.
    EXPECT_EQ(doc.length(t), 8u);
    ASSERT_TRUE(doc.splice_text(t, 1, 1, "e").ok());
    // Index 6 is the emoji: h, e, l, l, o and the space occupy 0 to 5. One count removes all four
    // of its bytes.
    ASSERT_TRUE(doc.splice_text(t, 6, 1, "").ok());
    EXPECT_EQ(doc.text(t), "hello !");
    EXPECT_FALSE(doc.splice_text(t, 99, 0, "x").ok());
    ASSERT_TRUE(doc.splice_text(t, 5, 100, "").ok());  // a count past the end stops there
    EXPECT_EQ(doc.text(t), "hello");
    // 0xff can't occur in UTF-8, so the splice still succeeds but stores U+FFFD, whose three bytes
    // are compared next.
    ASSERT_TRUE(doc.splice_text(t, 5, 0, "\xff").ok());
    EXPECT_EQ(doc.text(t), "hello\xef\xbf\xbd");
}

// Random splices against the same splices on a plain string, with saves, loads and a merge
// into a fresh replica along the way.
TEST(Document, TextMatchesPlainStringModel) {
    // The seed differs on each run and is printed, so a failing sequence can be replayed by
    // setting it here.
    unsigned seed = std::random_device{}();
    std::printf("text model seed: %u\n", seed);
    std::mt19937 rng(seed);
    Document doc;
    auto t = doc.put_object(k_root, "t", Kind::Text).value();
    std::u32string model;
    const std::u32string alphabet = U"abcdé😀 \n";
    for (int step = 0; step < 3000; ++step) {
        // The range includes model.size() itself, so appending at the end is covered, and the
        // modulus isn't zero while the text is empty.
        std::size_t pos = rng() % (model.size() + 1);
        std::size_t del = rng() % 4 == 0 ? rng() % 6 : 0;
        // Cuts the deletion to what follows pos: with 10 characters, pos 8 and del 5, two are
        // removed.
        del = std::min(del, model.size() - pos);
        std::u32string ins;
        for (std::size_t k = rng() % 4; k > 0; --k) {
            ins.push_back(alphabet[rng() % alphabet.size()]);
        }
        std::string ins8;
        velm_crdt::detail::append_utf8(ins8, ins);
        ASSERT_TRUE(doc.splice_text(t, pos, del, ins8).ok());
        model.replace(pos, del, ins);
        // About two steps in three leave their edits pending, so a commit often covers several
        // splices.
        if (rng() % 3 == 0) {
            doc.commit();
        }
        if (step % 500 == 499) {
            // The same actor is passed on so that the reloaded document continues as the same
            // replica. Edits may still be pending at this point, and the final comparison needs
            // save to have carried them. The id in t stays usable after the load.
            auto again = Document::load(doc.save(), doc.actor());
            ASSERT_TRUE(again.ok()) << again.error();
            doc = std::move(again.value());
        }
    }
    std::string expect;
    velm_crdt::detail::append_utf8(expect, model);
    ASSERT_EQ(doc.text(t), expect) << "seed " << seed;
    ASSERT_EQ(doc.length(t), model.size());

    Document fresh;
    // Empty heads ask for the whole history. Ending with equal heads means that the fresh replica
    // holds the same changes, not just the same text.
    ASSERT_TRUE(fresh.apply_changes(doc.changes_since({})).ok());
    EXPECT_EQ(fresh.text(t), expect) << "seed " << seed;
    EXPECT_EQ(fresh.heads(), doc.heads());
}

// The pairs cover empty sides, no change, insertion, deletion and replacement. "aaa" to "aa" is
// the delicate one, as the common prefix and the common suffix would overlap, and the emoji pair
// needs cuts on character boundaries.
TEST(Document, SpliceTextDiffedTouchesOnlyTheDifference) {
    struct Case {
        const char* before;
        const char* after;
    };
    const Case cases[] = {
        {"", ""},        {"", "abc"},
        {"abc", ""},     {"abc", "abc"},
        {"abc", "abXc"}, {"select 1", "select 12"},
        {"aaa", "aa"},   {"héllo", "hallo"},
        {"x😀y", "x😀😀y"}, {"abcdef", "abXYef"},
    };
    for (const auto& c : cases) {
        Document doc;
        auto t = doc.put_object(k_root, "t", Kind::Text).value();
        ASSERT_TRUE(doc.splice_text(t, 0, 0, c.before).ok());
        doc.commit();
        ASSERT_TRUE(velm_ui::doc::splice_text_diffed(doc, t, c.after).ok());
        EXPECT_EQ(doc.text(t), c.after) << c.before << " -> " << c.after;
    }

    // A collaborator's edit elsewhere in the text survives the diffed replacement.
    Document a(velm_crdt::ActorId{1});
    auto t = a.put_object(k_root, "t", Kind::Text).value();
    ASSERT_TRUE(a.splice_text(t, 0, 0, "SELECT 1 FROM t").ok());
    Document b(velm_crdt::ActorId{2});
    ASSERT_TRUE(b.apply_changes(a.save()).ok());
    // The text is 15 characters long, so this appends. It isn't committed here, yet changes_since
    // below has to deliver it to a.
    ASSERT_TRUE(b.splice_text(t, 15, 0, " WHERE x").ok());
    ASSERT_TRUE(velm_ui::doc::splice_text_diffed(a, t, "SELECT 2 FROM t").ok());
    ASSERT_TRUE(a.apply_changes(b.changes_since(a.heads())).ok());
    ASSERT_TRUE(b.apply_changes(a.changes_since(b.heads())).ok());
    EXPECT_EQ(a.text(t), "SELECT 2 FROM t WHERE x");
    EXPECT_EQ(b.text(t), a.text(t));
}

// Named objects are the same on every replica for the same map, key and kind; putting one a key
// already holds writes nothing; a key overwritten meanwhile gets the named object back with its
// content, and a concurrent put of an ordinary object under the key is one more write of it.
TEST(Document, NamedObjectsAreTheSameOnEveryReplica) {
    Document a(velm_crdt::ActorId{1}), b(velm_crdt::ActorId{2});
    auto la = a.put_named(k_root, "l", Kind::List).value();
    auto lb = b.put_named(k_root, "l", Kind::List).value();
    // The ids agree before the replicas have exchanged anything, so they can't depend on the
    // actor.
    EXPECT_EQ(la, lb);
    // A different kind under the same key is a different object, and this call leaves "l" holding
    // the map.
    EXPECT_NE(la, a.put_named(k_root, "l", Kind::Map).value());
    EXPECT_NE(la, a.put_named(k_root, "other", Kind::List).value());
    auto ma = a.put_named(k_root, "m", Kind::Map).value();
    auto ta = a.put_named(ma, "t", Kind::Text).value();
    // The nested ids match because the parent map's id already does on both sides.
    auto tb = b.put_named(b.put_named(k_root, "m", Kind::Map).value(), "t", Kind::Text).value();
    EXPECT_EQ(ta, tb);
    ASSERT_TRUE(a.put_named(k_root, "l", Kind::List).ok());  // back from the map above
    ASSERT_TRUE(a.insert(la, 0, Value::string("a")).ok());
    ASSERT_TRUE(a.splice_text(ta, 0, 0, "from a").ok());
    ASSERT_TRUE(b.insert(lb, 0, Value::string("b")).ok());
    ASSERT_TRUE(b.splice_text(tb, 0, 0, "from b").ok());
    a.commit();
    b.commit();
    EXPECT_EQ(a.put_named(k_root, "l", Kind::List).value(), la);
    EXPECT_FALSE(a.commit().has_value()) << "naming a held object again writes nothing";
    ASSERT_TRUE(a.apply_changes(b.save()).ok());
    ASSERT_TRUE(b.apply_changes(a.save()).ok());
    EXPECT_EQ(a.to_json(), b.to_json());
    EXPECT_EQ(a.length(la), 2u);
    // Both six-byte insertions survive in the one shared text. Only the size is checked, since
    // which comes first isn't what this test fixes.
    EXPECT_EQ(a.text(ta).size(), 12u);

    ASSERT_TRUE(a.put(k_root, "l", Value::int64(1)).ok());
    EXPECT_EQ(a.put_named(k_root, "l", Kind::List).value(), la);
    EXPECT_EQ(a.length(la), 2u);
    EXPECT_EQ(a.get(k_root, "l")->obj, la);
    // A named object needs a map as parent, and la is a list; the next line shows that a scalar
    // kind is refused too.
    EXPECT_FALSE(a.put_named(la, "x", Kind::Map).ok());
    EXPECT_FALSE(a.put_named(k_root, "x", Kind::Int).ok());

    auto loaded = Document::load(a.save());
    ASSERT_TRUE(loaded.ok()) << loaded.error();
    EXPECT_EQ(loaded.value().to_json(), a.to_json());
    EXPECT_EQ(loaded.value().heads(), a.heads());
}

// A chain of nested maps far deeper than any call stack takes: export, save and load walk it
// without recursing.
TEST(Document, DeepNestingNeedsNoDeepStack) {
    constexpr int k_depth = 50000;
    Document doc;
    velm_crdt::ObjId at = k_root;
    for (int i = 0; i < k_depth; ++i) {
        at = doc.put_object(at, "m", Kind::Map).value();
    }
    ASSERT_TRUE(doc.put(at, "end", Value::boolean(true)).ok());
    std::string expect;
    for (int i = 0; i < k_depth; ++i) {
        expect += "{\"m\":";
    }
    expect += "{\"end\":true}";
    // One brace for each of the k_depth outer maps; the innermost map was closed with its "end"
    // entry.
    expect += std::string(k_depth, '}');
    EXPECT_TRUE(doc.to_json() == expect);  // not printed: 300 KB
    auto loaded = Document::load(doc.save());
    ASSERT_TRUE(loaded.ok()) << loaded.error();
    EXPECT_TRUE(loaded.value().to_json() == expect);
}

// Heads are SHA-256 hashes of the canonical encoding, which hashing takes shortcuts to write
// (keystrokes, runs applied in one step): a fixed history with two actors, typing, deleting,
// scalars and a merge must keep giving the head it gave when the encoding was laid down.
TEST(Document, HeadsStayThoseOfTheCanonicalEncoding) {
    // The actors are fixed, with all bytes but the first zero, because the head compared at the
    // end must be the same on each run.
    velm_crdt::ActorId a1{}, a2{};
    a1[0] = 1;
    a2[0] = 2;
    Document a(a1), b(a2);
    auto t = a.put_object(k_root, "t", Kind::Text).value();
    ASSERT_TRUE(a.put(k_root, "n", Value::int64(-7)).ok());
    a.commit();
    for (const char* c : {"h", "é", "l", "😀"}) {
        ASSERT_TRUE(a.splice_text(t, a.length(t), 0, c).ok());
        a.commit();
    }
    // Backspaces through "hél😀" to "hé". The order matters: after removing index 2 first, index 3
    // would be past the end.
    for (std::size_t at : {3, 2}) {
        ASSERT_TRUE(a.splice_text(t, at, 1, "").ok());
        a.commit();
    }
    ASSERT_TRUE(b.apply_changes(a.save()).ok());
    ASSERT_TRUE(b.splice_text(t, 1, 0, "xyz").ok());
    b.commit();
    ASSERT_TRUE(b.splice_text(t, 1, 0, "q").ok());
    b.commit();
    // b's text goes from "hé" to "hxyzé", then "hqxyzé", and this leaves "xyzé", removing a's h
    // and b's own q.
    ASSERT_TRUE(b.splice_text(t, 0, 2, "").ok());
    b.commit();
    auto l = b.put_object(k_root, "l", Kind::List).value();
    ASSERT_TRUE(b.insert(l, 0, Value::string("s")).ok());
    ASSERT_TRUE(b.insert(l, 1, Value::f64(0.5)).ok());
    b.commit();
    // a hasn't seen b's edits yet, so this change is concurrent with them and the merge below
    // joins two branches.
    ASSERT_TRUE(a.splice_text(t, 0, 0, "A").ok());
    a.commit();
    ASSERT_TRUE(a.apply_changes(b.changes_since({})).ok());
    // The merged text is "Axyzé", so m lands between x and y. Committing after the merge builds on
    // both branches, which brings the document back to a single head.
    ASSERT_TRUE(a.splice_text(t, 2, 0, "m").ok());
    a.commit();
    EXPECT_EQ(a.to_json(), R"({"l":["s",0.5],"n":-7,"t":"Axmyzé"})");
    auto heads = a.heads();
    ASSERT_EQ(heads.size(), 1u);
    std::string hex;
    for (auto x : heads[0]) {
        hex += "0123456789abcdef"[x >> 4];
        hex += "0123456789abcdef"[x & 15];
    }
    // The hash covers the history as well as the encoding: other actors, edits or commit
    // boundaries above would also give another value.
    EXPECT_EQ(hex, "02908b42ed26b910f7a0dd60ffb38e068f9784b450dfa9621829bec17e8642fd");
}

}  // namespace
