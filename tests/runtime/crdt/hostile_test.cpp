// Changes crafted by a hostile or broken peer: each is refused on arrival with a readable reason,
// the rest of its batch applies, and the replica that received it keeps working and stays
// readable by its peers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "crdt/batch_workers.h"
#include "crdt/change.h"
#include "crdt/document.h"

namespace {

using velm_crdt::ActorId;
using velm_crdt::ChangeHash;
using velm_crdt::Document;
using velm_crdt::k_root;
using velm_crdt::Kind;
using velm_crdt::Value;
using velm_crdt::detail::ActorTable;
using velm_crdt::detail::ChangeData;
using velm_crdt::detail::Id;
using velm_crdt::detail::OpData;
using velm_crdt::detail::OpType;

ActorId actor(std::uint8_t n) {
    ActorId a{};
    a[0] = n;
    return a;
}

// Builds batches of hand-made changes; actor index 0 is the forger, 1 an honest peer.
struct Forger {
    ActorTable actors;
    std::vector<ChangeData> changes;

    Forger() {
        actors.intern(actor(0xee));
        actors.intern(actor(0xdd));
    }
    std::uint32_t index_of(const ActorId& a) { return actors.intern(a); }

    ChangeHash add(std::uint32_t seq, std::uint32_t start, std::vector<ChangeHash> deps,
                   std::vector<OpData> ops, std::uint32_t author = 0) {
        ChangeData c;
        c.actor = author;
        c.seq = seq;
        c.start_op = start;
        c.deps = std::move(deps);
        c.ops = std::move(ops);
        changes.push_back(c);
        hashes.push_back(velm_crdt::detail::hash_change(c, actors));
        return hashes.back();
    }
    // Dependencies on earlier changes of the batch are written as such, so that runs of
    // keystroke-like changes are written as runs.
    std::vector<std::uint8_t> batch() const {
        velm_crdt::detail::BatchWriter w(actors);
        for (const auto& c : changes) {
            std::vector<std::int64_t> at;
            for (const auto& d : c.deps) {
                auto it = std::find(hashes.begin(), hashes.end(), d);
                at.push_back(it == hashes.end() ? -1 : it - hashes.begin());
            }
            w.add(c, at);
        }
        return w.finish();
    }
    std::vector<ChangeHash> hashes;
};

OpData put(std::string key, std::int64_t v) {
    OpData op;
    op.type = OpType::Put;
    op.key = std::move(key);
    op.value = Value::int64(v);
    return op;
}

// The replica still edits, saves, loads and is read by a peer after what it was sent.
void still_works(Document& victim) {
    ASSERT_TRUE(victim.put(k_root, "after", Value::int64(1)).ok());
    victim.commit();
    auto loaded = Document::load(victim.save());
    ASSERT_TRUE(loaded.ok()) << loaded.error();
    EXPECT_EQ(loaded.value().to_json(), victim.to_json());
    Document peer(actor(7));
    auto st = peer.apply_changes(victim.changes_since({}));
    ASSERT_TRUE(st.ok()) << st.error();
    EXPECT_EQ(peer.to_json(), victim.to_json());
}

TEST(Hostile, CountersThatRunAheadOfTheirHistoryAreRefused) {
    struct Case {
        const char* what;
        std::uint64_t ahead;  // the forged change's first counter past the highest it depends on
        bool refused;
    };
    const Case cases[] = {
        {"right after", 1, false},
        {"one further", 2, true},
        {"near the end of the counters", UINT32_MAX - 40, true},
    };
    for (const auto& c : cases) {
        Document victim(actor(1));
        ASSERT_TRUE(victim.put(k_root, "a", Value::int64(1)).ok());
        ASSERT_TRUE(victim.put(k_root, "b", Value::int64(2)).ok());
        victim.commit();  // counters 1 and 2
        Forger f;
        f.add(1, static_cast<std::uint32_t>(2 + c.ahead), victim.heads(), {put("x", 1)});
        // A peer's change later in the same batch applies whatever became of the forged one.
        f.add(1, 3, victim.heads(), {put("y", 2)}, 1);
        auto bytes = f.batch();
        auto st = victim.apply_changes(bytes);
        EXPECT_EQ(st.ok(), !c.refused) << c.what;
        if (c.refused) {
            EXPECT_NE(st.error().find("counters run ahead"), std::string::npos) << st.error();
        }
        EXPECT_EQ(victim.get(k_root, "x").has_value(), !c.refused) << c.what;
        EXPECT_EQ(victim.get(k_root, "y")->i, 2) << c.what;
        still_works(victim);
    }
}

OpData delete_one(Id text, Id target) {
    OpData op;
    op.type = OpType::Delete;
    op.obj = text;
    op.target = target;
    op.len = 1;
    return op;
}

OpData insert_text(Id text, Id left, Id right) {
    OpData op;
    op.type = OpType::InsertText;
    op.obj = text;
    op.left = left;
    op.right = right;
    op.text = U"q";
    return op;
}

// A forged change names what a concurrent change made (an element to insert beside or delete, an
// object to edit) without depending on it. Replicas that receive the two in either order must
// agree; the forged change is refused with its reason, the honest change in the same batch
// applies, and the same ops from a change that does depend on it are taken.
TEST(Hostile, ChangesNamingWhatTheyDoNotDependOnAreRefused) {
    Document base(actor(1));
    auto t = base.put_object(k_root, "t", Kind::Text).value();  // counter 1
    ASSERT_TRUE(base.splice_text(t, 0, 0, "ab").ok());          // 2, 3
    ASSERT_TRUE(base.put_object(k_root, "m", Kind::Map).ok());  // 4
    base.commit();
    Document peer(actor(2));
    ASSERT_TRUE(peer.apply_changes(base.save()).ok());
    auto m = peer.get(k_root, "m")->obj;
    ASSERT_TRUE(peer.splice_text(t, 1, 0, "Z").ok());      // 5
    ASSERT_TRUE(peer.put_object(m, "n", Kind::Map).ok());  // 6
    peer.commit();
    auto peer_change = peer.local_changes(0);

    struct Case {
        const char* what;
        const char* reason;  // nullptr: taken
        std::function<OpData(Forger&)> op;
        bool even_when_depending = false;
    };
    auto a1 = [](Forger& f) { return f.index_of(actor(1)); };
    auto a2 = [](Forger& f) { return f.index_of(actor(2)); };
    const Case cases[] = {
        {"insert after its element", "inserts beside",
         [&](Forger& f) {
             return insert_text({1, a1(f)}, {5, a2(f)}, {});
         }},
        {"insert before its element", "inserts beside",
         [&](Forger& f) {
             return insert_text({1, a1(f)}, {2, a1(f)}, {5, a2(f)});
         }},
        {"delete its element", "deletes",
         [&](Forger& f) {
             OpData op;
             op.type = OpType::Delete;
             op.obj = {1, a1(f)};
             op.target = {5, a2(f)};
             op.len = 1;
             return op;
         }},
        {"put into its map", "edits an object",
         [&](Forger& f) {
             OpData op = put("k", 1);
             op.obj = {6, a2(f)};
             return op;
         }},
        {"delete an id that is no element of the text (the map)", "not an element",
         [&](Forger& f) {
             return delete_one({1, a1(f)}, {4, a1(f)});
         },
         true},
        {"insert beside an element of the shared history", nullptr,
         [&](Forger& f) {
             return insert_text({1, a1(f)}, {2, a1(f)}, {3, a1(f)});
         }},
    };
    for (const auto& c : cases) {
        for (bool depends : {false, true}) {
            Forger f;
            f.add(1, depends ? 7 : 5, depends ? peer.heads() : base.heads(), {c.op(f)});
            f.add(1, 5, base.heads(), {put("honest", 1)}, 1);
            auto forged = f.batch();
            Document first(actor(3)), second(actor(4));
            for (Document* d : {&first, &second}) {
                ASSERT_TRUE(d->apply_changes(base.save()).ok());
            }
            ASSERT_TRUE(first.apply_changes(peer_change).ok());
            auto st_first = first.apply_changes(forged);
            auto st_second = second.apply_changes(forged);
            // A forged change that waited for the peer's is refused when that one arrives.
            auto st_peer = second.apply_changes(peer_change);
            EXPECT_EQ(st_second.ok() && st_peer.ok(), st_first.ok()) << c.what << " " << depends;
            bool refused = c.reason && (!depends || c.even_when_depending);
            EXPECT_EQ(st_first.ok(), !refused) << c.what << " " << depends;
            if (refused && !st_first.ok()) {
                EXPECT_NE(st_first.error().find(c.reason), std::string::npos) << st_first.error();
            }
            EXPECT_EQ(first.heads(), second.heads()) << c.what << " " << depends;
            EXPECT_EQ(first.to_json(), second.to_json()) << c.what << " " << depends;
            EXPECT_EQ(first.get(k_root, "honest")->i, 1);
            auto reloaded = Document::load(second.save());
            ASSERT_TRUE(reloaded.ok()) << reloaded.error();
            EXPECT_EQ(reloaded.value().to_json(), first.to_json()) << c.what;
            EXPECT_EQ(reloaded.value().heads(), first.heads()) << c.what;
            still_works(first);
        }
    }
}

// A change of an actor that does not depend on that actor's previous change (here it depends on
// a peer's change instead) is refused: what an actor's history holds rests on it.
TEST(Hostile, ChangesSkippingTheirActorsPreviousChangeAreRefused) {
    Document base(actor(1));
    ASSERT_TRUE(base.put(k_root, "a", Value::int64(1)).ok());
    base.commit();
    Document peer(actor(2));
    ASSERT_TRUE(peer.apply_changes(base.save()).ok());
    ASSERT_TRUE(peer.put(k_root, "b", Value::int64(2)).ok());
    peer.commit();
    Forger f;
    auto own = f.add(1, 2, base.heads(), {put("x", 1)});
    for (bool skips : {true, false}) {
        Forger g;
        g.changes = f.changes;
        auto deps = peer.heads();
        if (!skips) {
            deps.push_back(own);
        }
        g.add(2, 3, deps, {put("y", 2)});
        Document victim(actor(3));
        ASSERT_TRUE(victim.apply_changes(peer.save()).ok());
        auto st = victim.apply_changes(g.batch());
        EXPECT_EQ(st.ok(), !skips);
        if (skips && !st.ok()) {
            EXPECT_NE(st.error().find("previous change"), std::string::npos) << st.error();
        }
        EXPECT_EQ(victim.get(k_root, "x")->i, 1);
        EXPECT_EQ(victim.get(k_root, "y").has_value(), !skips);
        still_works(victim);
    }
}

// A deletion run declares hundreds of changes in a few bytes. After a change that is refused,
// the run is refused whole; after a change that waits for something, it waits as one entry and
// goes into a save as it came.
TEST(Hostile, DeletionRunsAfterRefusedOrWaitingChanges) {
    constexpr std::uint32_t k_run = 600;
    for (bool refused : {true, false}) {
        Document victim(actor(1));
        auto t = victim.put_object(k_root, "t", Kind::Text).value();
        ASSERT_TRUE(victim.splice_text(t, 0, 0, "abc").ok());
        victim.commit();
        Forger f;
        ChangeHash missing{};
        missing[0] = 0x5a;
        std::uint32_t start = refused ? 9 : 5;  // 9 runs ahead of the counters 1..4 it follows
        auto prev = f.add(1, start, refused ? victim.heads() : std::vector<ChangeHash>{missing},
                          {delete_one({1, f.index_of(actor(1))}, {2, f.index_of(actor(1))})});
        for (std::uint32_t j = 1; j <= k_run; ++j) {
            prev = f.add(1 + j, start + j, {prev},
                         {delete_one({1, f.index_of(actor(1))}, {2 + j, f.index_of(actor(1))})});
        }
        auto bytes = f.batch();
        ASSERT_LT(bytes.size(), 200u) << "written as a run";
        auto st = victim.apply_changes(bytes);
        EXPECT_EQ(st.ok(), !refused);
        if (refused && !st.ok()) {
            EXPECT_NE(st.error().find("refused"), std::string::npos) << st.error();
        }
        EXPECT_EQ(victim.queued_changes(), refused ? 0u : k_run + 1);
        EXPECT_EQ(victim.text(t), "abc");
        auto loaded = Document::load(victim.save());
        ASSERT_TRUE(loaded.ok()) << loaded.error();
        EXPECT_EQ(loaded.value().queued_changes(), victim.queued_changes());
        still_works(victim);
    }
}

// A replica's typing and backspacing, delivered before the change it continues: the runs wait as
// single entries, survive a save and a load, and apply when that change arrives.
TEST(Hostile, RunsWaitingForTheirChangeApplyWhenItArrives) {
    Document a(actor(1));
    auto t = a.put_object(k_root, "t", Kind::Text).value();
    ASSERT_TRUE(a.splice_text(t, 0, 0, "<>").ok());
    a.commit();
    auto first = a.save();
    ASSERT_TRUE(a.splice_text(t, 1, 0, "x").ok());
    a.commit();
    auto seq = a.local_seq();
    for (const char* c : {"y", "z", "w", "v"}) {
        ASSERT_TRUE(a.splice_text(t, a.length(t) - 1, 0, c).ok());
        a.commit();
    }
    for (int k = 0; k < 3; ++k) {
        ASSERT_TRUE(a.splice_text(t, a.length(t) - 2, 1, "").ok());
        a.commit();
    }
    auto middle = a.local_changes(seq - 1);  // from "x" on: a change, a typing run, ...
    Document b(actor(2));
    ASSERT_TRUE(b.apply_changes(middle).ok());
    EXPECT_EQ(b.queued_changes(), 8u);
    auto reloaded = Document::load(b.save());
    ASSERT_TRUE(reloaded.ok()) << reloaded.error();
    for (Document* d : {&b, &reloaded.value()}) {
        EXPECT_EQ(d->queued_changes(), 8u);
        ASSERT_TRUE(d->apply_changes(first).ok());
        EXPECT_EQ(d->queued_changes(), 0u);
        EXPECT_EQ(d->text(t), a.text(t));
        EXPECT_EQ(d->heads(), a.heads());
    }
}

// A deletion run declares many changes in a few bytes, so it may not delete again what its own
// history deleted: a run over tombstones it has seen (again and again) would make a change per
// tombstone. An author deletes only what it sees, so elements deleted by a concurrent change are
// an honest overlap (two replicas deleting the same text), whatever the order they come in.
TEST(Hostile, DeletionRunsOverWhatTheirHistoryDeletedAreRefused) {
    constexpr std::uint32_t k_len = 40;
    struct Case {
        const char* what;
        std::uint32_t victim_deletes;  // concurrently, from the start
        bool run_saw_it;               // the forger's changes depend on the victim's deletion
        std::uint32_t forger_deleted;  // by the forger's first change, from the end
        std::uint32_t applied;         // forger's changes applied; the rest are refused
    };
    const Case cases[] = {
        {"every element deleted concurrently", k_len, false, 0, k_len + 1},
        {"one element deleted concurrently", 1, false, 0, k_len + 1},
        {"nothing deleted before", 0, false, 0, k_len + 1},
        {"every element deleted by a change the run saw", k_len, true, 0, 0},
        {"every element deleted by the forger before", 0, false, k_len, 1},
        {"the second half deleted by the forger before", 0, false, k_len / 2, 1 + k_len / 2},
    };
    // Both batch versions: version 2 works out a run's hashes only when it applies.
    for (int n = 0; n < 2 * static_cast<int>(std::size(cases)); ++n) {
        const Case& c = cases[n / 2];
        const auto version = static_cast<std::uint8_t>(2 + n % 2);
        velm_crdt::detail::set_batch_write_version(version);
        SCOPED_TRACE(std::string(c.what) + ", version " + std::to_string(version));
        Document victim(actor(1));
        auto t = victim.put_object(k_root, "t", Kind::Text).value();  // counter 1
        ASSERT_TRUE(victim.splice_text(t, 0, 0, std::string(k_len, 'x')).ok());
        victim.commit();
        const auto shared = victim.heads();
        // A replica that takes the forger's changes before the victim's deletion.
        Document other(actor(2));
        ASSERT_TRUE(other.apply_changes(victim.save()).ok());
        if (c.victim_deletes > 0) {
            ASSERT_TRUE(victim.splice_text(t, 0, c.victim_deletes, "").ok());
            victim.commit();
        }
        const auto victims_deletion = victim.changes_since(shared);
        Forger f;
        const std::uint32_t a1 = f.index_of(actor(1));
        std::uint32_t seq = 1;
        std::uint32_t ctr = c.run_saw_it ? k_len + 3 : k_len + 2;  // one past its history
        auto prev = c.run_saw_it ? victim.heads() : shared;
        if (c.forger_deleted > 0) {
            OpData upper = delete_one({1, a1}, {2 + k_len - c.forger_deleted, a1});
            upper.len = c.forger_deleted;
            prev = {f.add(seq++, ctr++, prev, {upper})};
        }
        // Forward deletion of every character, each change one after the other.
        for (std::uint32_t j = 0; j < k_len; ++j) {
            prev = {f.add(seq++, ctr++, prev, {delete_one({1, a1}, {2 + j, a1})})};
        }
        // What follows a refused run is refused too, not kept waiting for it.
        f.add(seq, ctr, prev, {put("after", 1)});
        const std::uint32_t forged = seq;
        auto bytes = f.batch();
        ASSERT_LT(bytes.size(), 200u) << "written as a run";
        const auto before = victim.change_count();
        auto st = victim.apply_changes(bytes);
        EXPECT_EQ(st.ok(), c.applied == forged) << (st.ok() ? "" : st.error());
        if (!st.ok()) {
            EXPECT_NE(st.error().find("refused"), std::string::npos) << st.error();
        }
        EXPECT_EQ(victim.change_count(), before + c.applied);
        EXPECT_EQ(victim.queued_changes(), 0u);
        // The other replica decides alike, taking the forger's changes first; once each has the
        // other's changes, both hold the same.
        (void)other.apply_changes(bytes);
        (void)other.apply_changes(victims_deletion);
        (void)victim.apply_changes(other.changes_since(victim.heads()));
        if (c.applied == forged) {
            EXPECT_EQ(other.queued_changes(), 0u);
        }
        EXPECT_EQ(other.heads(), victim.heads());
        EXPECT_EQ(other.text(t), victim.text(t));
        if (c.applied > 0 || c.victim_deletes == k_len) {
            EXPECT_EQ(victim.text(t), "");
        }
        still_works(victim);
    }
    velm_crdt::detail::set_batch_write_version(3);
}

// A run that arrives before the change it follows waits; once that change applies, the run's
// history is known and a run deleting again what it deleted is refused then.
TEST(Hostile, AWaitingDeletionRunIsRefusedWhenItsHistoryArrives) {
    constexpr std::uint32_t k_len = 40;  // elements 2..41
    Document victim(actor(1));
    auto t = victim.put_object(k_root, "t", Kind::Text).value();
    ASSERT_TRUE(victim.splice_text(t, 0, 0, std::string(k_len, 'x')).ok());
    victim.commit();
    Forger first;
    const std::uint32_t a1 = first.index_of(actor(1));
    OpData rest = delete_one({1, a1}, {3, a1});
    rest.len = k_len - 1;
    auto h1 = first.add(1, k_len + 2, victim.heads(), {rest});
    Forger later;
    ASSERT_EQ(later.index_of(actor(1)), a1);
    auto prev = later.add(2, k_len + 3, {h1}, {delete_one({1, a1}, {2, a1})});
    for (std::uint32_t j = 1; j < k_len; ++j) {
        prev = later.add(2 + j, k_len + 3 + j, {prev}, {delete_one({1, a1}, {2 + j, a1})});
    }
    const auto before = victim.change_count();
    ASSERT_TRUE(victim.apply_changes(later.batch()).ok());
    EXPECT_EQ(victim.queued_changes(), k_len);
    auto st = victim.apply_changes(first.batch());
    ASSERT_FALSE(st.ok());
    EXPECT_NE(st.error().find("deletes again what its own history deleted"), std::string::npos)
        << st.error();
    EXPECT_EQ(victim.change_count(), before + 2) << "the changes before the run";
    EXPECT_EQ(victim.queued_changes(), 0u);
    EXPECT_EQ(victim.text(t), "");
    still_works(victim);
}

// Where concurrent deletions overlap, each deleter of an element is known: a later deletion is
// refused exactly where a change in its history deleted the element, whichever change that was
// and however the deletions split the elements between them.
TEST(Hostile, EveryConcurrentDeleterOfAnElementIsKnown) {
    constexpr std::uint32_t k_len = 40;  // elements 2..41
    struct Case {
        const char* what;
        std::uint32_t forger_seen;  // the forger's changes in the history (0: none)
        bool victim_seen;           // the victim's deletion of elements 12..31 is in the history
        std::uint32_t first, len;   // the elements deleted
        bool refused;
    };
    // The forger deletes 21, 20, ..., 2 backwards, its change k deleting 22 - k.
    const Case cases[] = {
        {"deleted by a change it saw", 5, false, 17, 5, true},
        {"deleted only by changes it did not see", 5, false, 12, 5, false},
        {"the other deleter in its history", 0, true, 12, 5, true},
        {"across the forger's stretch and the shared one", 5, false, 2, 15, false},
        {"the last element its history deleted, inside a stretch", 5, false, 17, 1, true},
        {"the next element, deleted by a change after", 5, false, 16, 1, false},
        {"the last element its history deleted", 10, false, 12, 1, true},
        {"the first its history did not", 10, false, 11, 1, false},
        {"beyond both deleters' reach, and on past them", 0, false, 2, k_len, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Document victim(actor(1));
        auto t = victim.put_object(k_root, "t", Kind::Text).value();  // counter 1
        ASSERT_TRUE(victim.splice_text(t, 0, 0, std::string(k_len, 'x')).ok());
        victim.commit();
        const auto shared = victim.heads();
        ASSERT_TRUE(victim.splice_text(t, 10, 20, "").ok());  // elements 12..31, counter 42
        victim.commit();
        const auto deletion = victim.heads();
        Forger f;
        const std::uint32_t a1 = f.index_of(actor(1));
        std::vector<ChangeHash> prev = shared;
        std::vector<ChangeHash> forger;
        for (std::uint32_t k = 1; k <= 20; ++k) {
            prev = {f.add(k, k_len + 1 + k, prev, {delete_one({1, a1}, {22 - k, a1})})};
            forger.push_back(prev[0]);
        }
        ASSERT_TRUE(victim.apply_changes(f.batch()).ok()) << "concurrent with the victim's";
        ASSERT_EQ(victim.text(t), std::string(10, 'x'));
        Forger g;
        ASSERT_EQ(g.index_of(actor(1)), a1);
        std::vector<ChangeHash> seen = shared;
        std::uint32_t start = k_len + 2;
        if (c.forger_seen > 0) {
            seen = {forger[c.forger_seen - 1]};
            start = k_len + 2 + c.forger_seen;
        }
        if (c.victim_seen) {
            seen = deletion;
            start = k_len + 3;
        }
        OpData del = delete_one({1, a1}, {c.first, a1});
        del.len = c.len;
        g.add(1, start, seen, {del}, 1);
        auto st = victim.apply_changes(g.batch());
        EXPECT_EQ(st.ok(), !c.refused) << (st.ok() ? "" : st.error());
        if (!st.ok()) {
            EXPECT_NE(st.error().find("deletes again what its own history deleted"),
                      std::string::npos)
                << st.error();
        }
        EXPECT_EQ(victim.text(t), c.len == k_len ? "" : std::string(10, 'x'));
        still_works(victim);
    }
}

// A deletion names an element of its object's history. Elements the change inserts itself are
// not in the object yet, but they count; its own op ids that are no element (a put, the delete
// itself) do not, on a map or a text.
TEST(Hostile, DeletionsOfTheChangesOwnIdsMustNameItsInsertedElements) {
    struct Case {
        const char* what;
        bool into_text;          // the first op inserts "xyz" into the text, else puts a key
        std::uint32_t target;    // counter after the change's first, deleted by the second op
        Id obj;                  // what the deletion names as its object
        const char* text_after;  // nullptr: refused
    };
    Document victim(actor(1));
    auto t = victim.put_object(k_root, "t", Kind::Text).value();  // counter 1
    ASSERT_TRUE(victim.splice_text(t, 0, 0, "ab").ok());          // 2, 3
    victim.commit();
    Forger f;
    const std::uint32_t a1 = f.index_of(actor(1));
    const Case cases[] = {
        {"its own put, on the root map", false, 0, Id{}, nullptr},
        {"its own delete op, on the text", true, 3, Id{1, a1}, nullptr},
        {"its own put, named on the text", false, 0, Id{1, a1}, nullptr},
        {"a character it inserted", true, 1, Id{1, a1}, "abxz"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Document d(actor(1));
        ASSERT_TRUE(d.apply_changes(victim.save()).ok());
        Forger g;
        g.index_of(actor(1));
        OpData first;
        if (c.into_text) {
            first = insert_text({1, a1}, {3, a1}, {});
            first.text = U"xyz";
        } else {
            first = put("k", 1);
        }
        const std::uint32_t start = 4;
        OpData del = delete_one(c.obj, {start + c.target, 0});  // the forger is actor index 0
        g.add(1, start, d.heads(), {first, del});
        auto st = d.apply_changes(g.batch());
        if (c.text_after == nullptr) {
            ASSERT_FALSE(st.ok());
            EXPECT_NE(st.error().find("not an element"), std::string::npos) << st.error();
            EXPECT_EQ(d.text(t), "ab");
        } else {
            ASSERT_TRUE(st.ok()) << st.error();
            EXPECT_EQ(d.text(t), c.text_after);
        }
        still_works(d);
    }
}

// Relays and folder reads deliver a batch again and again. A run waiting for the change before
// it is known by that change: delivered a hundred times it waits once, and the save holds it
// once.
TEST(Hostile, ARunDeliveredAgainAddsNothing) {
    Document a(actor(1));
    auto t = a.put_object(k_root, "t", Kind::Text).value();
    ASSERT_TRUE(a.splice_text(t, 0, 0, "<").ok());
    a.commit();
    auto first = a.save();
    const auto seq = a.local_seq();
    for (int i = 0; i < 100; ++i) {
        ASSERT_TRUE(a.splice_text(t, a.length(t), 0, "x").ok());
        a.commit();
    }
    auto rest = a.local_changes(seq);
    Document b(actor(2));
    ASSERT_TRUE(b.apply_changes(rest).ok());
    const auto queued = b.queued_changes();
    const auto saved = b.save().size();
    EXPECT_EQ(queued, 100u);
    for (int i = 0; i < 100; ++i) {
        ASSERT_TRUE(b.apply_changes(rest).ok());
    }
    EXPECT_EQ(b.queued_changes(), queued);
    EXPECT_EQ(b.save().size(), saved);
    ASSERT_TRUE(b.apply_changes(first).ok());
    EXPECT_EQ(b.queued_changes(), 0u);
    EXPECT_EQ(b.text(t), a.text(t));
    EXPECT_EQ(b.heads(), a.heads());
}

}  // namespace
