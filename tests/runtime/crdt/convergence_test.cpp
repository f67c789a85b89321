// Several replicas: random edits exchanged in random orders, with duplicates, delays, saves and
// loads, must end identical; concurrent typing at one place must not interleave.
#include <gtest/gtest.h>

#include <deque>
#include <random>

#include "crdt/batch_workers.h"
#include "crdt/change.h"
#include "crdt/document.h"

namespace {

using velm_crdt::ActorId;
using velm_crdt::Document;
using velm_crdt::k_root;
using velm_crdt::Kind;
using velm_crdt::ObjId;
using velm_crdt::Value;

// The number fills the first byte and the rest stay zero. Replicas that exchange changes are given
// different numbers.
ActorId actor(std::uint8_t n) {
    ActorId a{};
    a[0] = n;
    return a;
}

// Gives the object under `key` if it is there and of the wanted kind. Otherwise there is no value
// and random_edit() skips its edit.
std::optional<ObjId> child(const Document& d, ObjId parent, const char* key, Kind kind) {
    auto v = d.get(parent, key);
    if (v && v->kind == kind) {
        return v->obj;
    }
    return std::nullopt;
}

// Makes at most one logical edit, picked by one draw out of eight, three of which go to the text.
// ASSERT leaves just this function, so the caller has to check for a fatal failure itself.
void random_edit(Document& d, std::mt19937& rng) {
    static const char* keys[] = {"a", "b", "c", "d"};
    static const char* words[] = {"x", "yz", "é", "😀", "hello ", ""};
    switch (rng() % 8) {
        case 0:
        case 1:
        case 2: {
            auto t = child(d, k_root, "text", Kind::Text);
            if (!t) {
                break;
            }
            std::size_t len = d.length(*t);
            // The position may equal the length, which appends: a length of 5 gives 0 to 5.
            std::size_t pos = rng() % (len + 1);
            // One text edit in three asks to delete up to 3. The range may run past the end, as
            // with position 5 and 3 deletions in a text of length 5, and the splice must still
            // succeed.
            std::size_t del = rng() % 3 == 0 ? rng() % 4 : 0;
            ASSERT_TRUE(d.splice_text(*t, pos, del, words[rng() % 6]).ok());
            break;
        }
        case 3: {
            auto l = child(d, k_root, "list", Kind::List);
            if (!l) {
                break;
            }
            std::size_t pos = rng() % (d.length(*l) + 1);
            // Half of the inserts are maps, which case 7 can later change in place; the others are
            // plain strings.
            if (rng() % 2) {
                auto m = d.insert_object(*l, pos, Kind::Map);
                ASSERT_TRUE(m.ok());
                ASSERT_TRUE(d.put(m.value(), "id", Value::int64(rng() % 100)).ok());
            } else {
                ASSERT_TRUE(d.insert(*l, pos, Value::string(words[rng() % 6])).ok());
            }
            break;
        }
        case 4: {
            auto l = child(d, k_root, "list", Kind::List);
            // An empty list is skipped, as the modulo below would divide by zero.
            if (l && d.length(*l) > 0) {
                ASSERT_TRUE(d.remove_at(*l, rng() % d.length(*l)).ok());
            }
            break;
        }
        case 5: {
            if (rng() % 3 == 0) {
                // A named map every replica makes for itself, concurrently at first.
                auto named = d.put_named(k_root, "named", Kind::Map);
                // This runs again after the map exists, so put_named() must succeed then as well.
                ASSERT_TRUE(named.ok());
                ASSERT_TRUE(d.put(named.value(), keys[rng() % 4], Value::int64(rng() % 9)).ok());
                break;
            }
            auto m = child(d, k_root, "map", Kind::Map);
            if (m) {
                ASSERT_TRUE(d.put(*m, keys[rng() % 4], Value::uint64(rng() % 1000)).ok());
            }
            break;
        }
        case 6: {
            auto m = child(d, k_root, "map", Kind::Map);
            if (m) {
                // The key may be absent; removing it must still be reported as ok.
                ASSERT_TRUE(d.remove(*m, keys[rng() % 4]).ok());
            }
            break;
        }
        case 7:
            if (rng() % 10 == 0) {
                // Rare: replace a whole object; concurrent edits to the old one are lost alike.
                ASSERT_TRUE(d.put_object(k_root, "map", Kind::Map).ok());
            } else if (auto l = child(d, k_root, "list", Kind::List); l && d.length(*l) > 0) {
                // The picked item may be a string, which has no fields to set, so just the maps
                // are edited.
                auto e = d.at(*l, rng() % d.length(*l));
                if (e && e->kind == Kind::Map) {
                    ASSERT_TRUE(d.put(e->obj, keys[rng() % 4], Value::boolean(rng() % 2)).ok());
                }
            }
            break;
    }
}

// One batch on its way to replica `to`. It may be delivered from tick `due` on.
struct Message {
    std::size_t to;
    int due;
    std::vector<std::uint8_t> bytes;
};

// Three replicas edit and exchange batches for 400 ticks, then everything left over is delivered
// and they are compared. All choices come from the one generator, so the printed seed repeats a
// run, and an added or moved draw changes what a seed means.
void run_scenario(unsigned seed, bool with_reloads) {
    std::printf("run scenario with seed: %u (reloads %d)\n", seed, with_reloads);
    std::mt19937 rng(seed);
    std::vector<Document> docs;
    for (std::uint8_t i = 0; i < 3; ++i) {
        docs.emplace_back(actor(i + 1));
    }
    // One replica creates the shared objects and the others receive them, so all three start by
    // editing the same objects and not three separate ones under the same keys.
    ASSERT_TRUE(docs[0].put_object(k_root, "text", Kind::Text).ok());
    ASSERT_TRUE(docs[0].put_object(k_root, "list", Kind::List).ok());
    ASSERT_TRUE(docs[0].put_object(k_root, "map", Kind::Map).ok());
    auto setup = docs[0].save();
    for (std::size_t i = 1; i < 3; ++i) {
        ASSERT_TRUE(docs[i].apply_changes(setup).ok());
    }
    // sent[r] is the sequence number up to which r's own changes have been put on the wire.
    // Replica 0's setup has already reached everybody; the other two have sent nothing.
    std::vector<std::uint64_t> sent(3, docs[0].local_seq());
    sent[1] = sent[2] = 0;
    std::deque<Message> wire;
    for (int tick = 0; tick < 400; ++tick) {
        std::size_t r = rng() % 3;
        // One to three edits go into a commit, so a change can span several objects.
        for (int k = 1 + static_cast<int>(rng() % 3); k > 0; --k) {
            random_edit(docs[r], rng);
            // Passes on a failed ASSERT from random_edit(), which returned from that function
            // alone.
            if (testing::Test::HasFatalFailure()) {
                return;
            }
        }
        docs[r].commit();
        // Half of the time nothing is sent, so the next batch from this replica carries several
        // changes.
        if (rng() % 2) {
            auto bytes = docs[r].local_changes(sent[r]);
            sent[r] = docs[r].local_seq();
            for (std::size_t to = 0; to < 3; ++to) {
                if (to != r) {
                    // A batch is held for 0 to 19 ticks. One in five goes out a second time with a
                    // delay of up to 39, so the duplicate may come before or after the first copy.
                    wire.push_back({to, tick + static_cast<int>(rng() % 20), bytes});
                    if (rng() % 5 == 0) {
                        wire.push_back({to, tick + static_cast<int>(rng() % 40), bytes});
                    }
                }
            }
        }
        // Batches due in the same tick arrive in any order, and with the differing delays a later
        // one can overtake those it depends on.
        std::shuffle(wire.begin(), wire.end(), rng);
        for (auto it = wire.begin(); it != wire.end();) {
            if (it->due <= tick) {
                ASSERT_TRUE(docs[it->to].apply_changes(it->bytes).ok()) << "seed " << seed;
                // erase() returns the next element, so the iterator moves forward in just the
                // other branch.
                it = wire.erase(it);
            } else {
                ++it;
            }
        }
        // Replaces a replica by its own saved form, possibly while changes are waiting in it. The
        // actor is handed over so that it carries on as the same replica and sent[i] stays valid.
        if (with_reloads && rng() % 25 == 0) {
            std::size_t i = rng() % 3;
            auto loaded = Document::load(docs[i].save(), docs[i].actor());
            ASSERT_TRUE(loaded.ok()) << loaded.error();
            ASSERT_EQ(loaded.value().to_json(), docs[i].to_json()) << "seed " << seed;
            docs[i] = std::move(loaded.value());
        }
    }
    // Sends each replica's remaining changes. They join what is still on the wire, and all of it
    // is delivered below in random order without regard to `due`.
    for (std::size_t r = 0; r < 3; ++r) {
        auto bytes = docs[r].local_changes(sent[r]);
        for (std::size_t to = 0; to < 3; ++to) {
            if (to != r) {
                wire.push_back({to, 0, bytes});
            }
        }
    }
    std::shuffle(wire.begin(), wire.end(), rng);
    for (auto& m : wire) {
        ASSERT_TRUE(docs[m.to].apply_changes(m.bytes).ok()) << "seed " << seed;
    }
    for (std::size_t i = 0; i < 3; ++i) {
        // A change still queued would mean that something it depends on got lost. Equal heads show
        // the same history, equal JSON the same visible content.
        EXPECT_EQ(docs[i].queued_changes(), 0u) << "seed " << seed;
        EXPECT_EQ(docs[i].change_count(), docs[0].change_count()) << "seed " << seed;
        EXPECT_EQ(docs[i].heads(), docs[0].heads()) << "replica " << i << " seed " << seed;
        EXPECT_EQ(docs[i].to_json(), docs[0].to_json()) << "replica " << i << " seed " << seed;
    }
    // A replica rebuilt from the saved document, and one fed everything at once, agree too.
    auto loaded = Document::load(docs[1].save());
    ASSERT_TRUE(loaded.ok());
    EXPECT_EQ(loaded.value().to_json(), docs[0].to_json());
    EXPECT_EQ(loaded.value().heads(), docs[0].heads());
}

// Uses six neighbouring seeds from a random start, so each run of the test covers new ground.
TEST(Convergence, ThreeReplicasRandomExchange) {
    unsigned base = std::random_device{}();
    for (unsigned k = 0; k < 6; ++k) {
        run_scenario(base + k, false);
        // A failed ASSERT in run_scenario() does not end this test. Stopping here leaves the
        // failing seed as the last one printed.
        if (HasFailure()) {
            return;
        }
    }
}

// The same exchange with a reload in about one tick out of 25, or some 16 per scenario.
TEST(Convergence, ThreeReplicasWithSavesAndLoads) {
    unsigned base = std::random_device{}();
    for (unsigned k = 0; k < 6; ++k) {
        run_scenario(base + k, true);
        if (HasFailure()) {
            return;
        }
    }
}

// The same with every batch hashed in segments of four changes on eight threads, and with
// replicas that write version 2 for the first half of the exchange.
TEST(Convergence, ThreeReplicasWithBatchesHashedInParallel) {
    struct Restore {
        ~Restore() {
            velm_crdt::detail::set_batch_segment_log(15);
            velm_crdt::detail::set_batch_threads(0);
            velm_crdt::detail::set_batch_write_version(3);
        }
    } restore;
    velm_crdt::detail::set_batch_segment_log(2);
    velm_crdt::detail::set_batch_threads(8);
    unsigned base = std::random_device{}();
    for (unsigned k = 0; k < 4; ++k) {
        velm_crdt::detail::set_batch_write_version(k < 2 ? 2 : 3);
        run_scenario(base + k, true);
        if (HasFailure()) {
            return;
        }
    }
}

TEST(Convergence, ChangesWaitForTheirDependencies) {
    Document a(actor(1));
    // Not committed on its own, so the creation of the text travels in the first batch together
    // with "one ".
    auto t = a.put_object(k_root, "t", Kind::Text).value();
    std::vector<std::vector<std::uint8_t>> batches;
    for (const char* word : {"one ", "two ", "three"}) {
        ASSERT_TRUE(a.splice_text(t, a.length(t), 0, word).ok());
        a.commit();
        // Asking for what follows the previous number gives a batch with just the newest change.
        batches.push_back(a.local_changes(a.local_seq() - 1));
    }
    Document b(actor(2));
    // The third and then the second change arrive first. Both lack the one before them, so they
    // wait and the document still shows nothing.
    ASSERT_TRUE(b.apply_changes(batches[2]).ok());
    ASSERT_TRUE(b.apply_changes(batches[1]).ok());
    EXPECT_EQ(b.queued_changes(), 2u);
    EXPECT_EQ(b.to_json(), "{}");
    ASSERT_TRUE(b.apply_changes(batches[0]).ok());
    // Delivering the same batch again must succeed and leave the text as it is.
    ASSERT_TRUE(b.apply_changes(batches[0]).ok());
    EXPECT_EQ(b.queued_changes(), 0u);
    EXPECT_EQ(b.text(t), "one two three");
    EXPECT_EQ(b.heads(), a.heads());
}

TEST(Convergence, ConcurrentSetsPickOneWinner) {
    Document a(actor(1)), b(actor(2));
    ASSERT_TRUE(a.put(k_root, "k", Value::string("from a")).ok());
    ASSERT_TRUE(b.put(k_root, "k", Value::string("from b")).ok());
    ASSERT_TRUE(b.put(k_root, "only b", Value::boolean(true)).ok());
    // Both sides are saved before either sees the other, which makes the two writes to "k"
    // concurrent. No commit was called, so save() has to include the pending edits.
    auto from_a = a.save();
    auto from_b = b.save();
    ASSERT_TRUE(a.apply_changes(from_b).ok());
    ASSERT_TRUE(b.apply_changes(from_a).ok());
    EXPECT_EQ(a.to_json(), b.to_json());
    EXPECT_EQ(a.heads(), b.heads());
    // Neither change builds on the other, so both remain heads. Which value wins is left open; it
    // has to be the same one on both sides.
    EXPECT_EQ(a.heads().size(), 2u);
}

// Two people type words at the same place at the same time, in both typing directions: each
// replica shows one word whole and then the other, the same way everywhere.
TEST(Convergence, ConcurrentTypingDoesNotInterleave) {
    for (bool backwards : {false, true}) {
        Document base(actor(9));
        auto t = base.put_object(k_root, "t", Kind::Text).value();
        ASSERT_TRUE(base.splice_text(t, 0, 0, "[]").ok());
        auto start = base.save();
        Document a(actor(1)), b(actor(2));
        ASSERT_TRUE(a.apply_changes(start).ok());
        ASSERT_TRUE(b.apply_changes(start).ok());
        auto type = [&](Document& d, std::string_view word) {
            for (std::size_t i = 0; i < word.size(); ++i) {
                // Typing backwards inserts at 1 each time and takes the letters from the end: a,
                // t, e, b gives "beta". Typing forwards moves along by one each time.
                std::size_t at = backwards ? 1 : 1 + i;
                char c = backwards ? word[word.size() - 1 - i] : word[i];
                ASSERT_TRUE(d.splice_text(t, at, 0, std::string(1, c)).ok());
                d.commit();
            }
        };
        type(a, "alpha");
        type(b, "beta");
        // Both batches are taken before either is applied, or the second would already contain the
        // first word.
        auto from_a = a.changes_since({});
        auto from_b = b.changes_since({});
        ASSERT_TRUE(a.apply_changes(from_b).ok());
        ASSERT_TRUE(b.apply_changes(from_a).ok());
        EXPECT_EQ(a.text(t), b.text(t));
        EXPECT_TRUE(a.text(t) == "[alphabeta]" || a.text(t) == "[betaalpha]")
            << a.text(t) << (backwards ? " (backwards)" : "");
    }
}

// Keystrokes committed one by one (typing, backspace, forward delete, a peer's edit between
// them) are kept as compact runs: a peer that saw the history up to any keystroke, including one
// in the middle of a run, must get the rest from changes_since and local_changes and end equal.
TEST(Convergence, KeystrokeHistoryServedFromAnyPoint) {
    Document a(actor(1)), b(actor(2));
    auto t = a.put_object(k_root, "t", Kind::Text).value();
    ASSERT_TRUE(b.apply_changes(a.save()).ok());
    struct Key {
        std::size_t pos, del;
        const char* ins;
    };
    // The first five keys type "hello" and three backspaces leave "he". The rest mixes typing at
    // the front, forward deletion and characters of more than one byte.
    const Key keys[] = {{0, 0, "h"}, {1, 0, "e"}, {2, 0, "l"}, {3, 0, "l"}, {4, 0, "o"},
                        {4, 1, ""},  {3, 1, ""},  {2, 1, ""},  {0, 0, "x"}, {1, 0, "y"},
                        {1, 1, ""},  {1, 1, ""},  {0, 1, ""},  {0, 0, "é"}, {1, 0, "😀"}};
    std::vector<std::vector<std::uint8_t>> saved;
    std::vector<std::uint64_t> seqs;
    for (std::size_t i = 0; i < std::size(keys); ++i) {
        // Falls between the "x" and the "y", breaking what would be one run. b has seen just the
        // empty text, so its insert is concurrent with all of a's keys so far.
        if (i == 9) {
            // A peer's keystroke lands between two of ours.
            ASSERT_TRUE(b.splice_text(t, 0, 0, "B").ok());
            ASSERT_TRUE(a.apply_changes(b.local_changes(0)).ok());
        }
        // The position is held within the current length.
        ASSERT_TRUE(
            a.splice_text(t, std::min(keys[i].pos, a.length(t)), keys[i].del, keys[i].ins).ok());
        a.commit();
        // saved[i] and seqs[i] describe the same moment, just after key i.
        saved.push_back(a.save());
        seqs.push_back(a.local_seq());
    }
    // Each snapshot catches up in two ways: p names its heads and gets everything missing, q asks
    // by sequence number and gets a's own changes alone.
    for (std::size_t k = 0; k < saved.size(); ++k) {
        auto p = Document::load(saved[k]);
        ASSERT_TRUE(p.ok());
        ASSERT_TRUE(p.value().apply_changes(a.changes_since(p.value().heads())).ok());
        EXPECT_EQ(p.value().text(t), a.text(t)) << "from keystroke " << k;
        EXPECT_EQ(p.value().heads(), a.heads()) << "from keystroke " << k;
        auto q = Document::load(saved[k]);
        ASSERT_TRUE(q.ok());
        ASSERT_TRUE(q.value().apply_changes(a.local_changes(seqs[k])).ok());
        // q needs b's keystroke separately. For snapshots taken before it, a's later changes wait
        // until it comes; for later ones it is a duplicate.
        ASSERT_TRUE(q.value().apply_changes(b.local_changes(0)).ok());
        EXPECT_EQ(q.value().heads(), a.heads()) << "from keystroke " << k;
    }
    auto fresh = Document::load(a.save());
    ASSERT_TRUE(fresh.ok());
    EXPECT_EQ(fresh.value().to_json(), a.to_json());
    EXPECT_EQ(fresh.value().heads(), a.heads());
    EXPECT_EQ(fresh.value().change_count(), a.change_count());
}

// Keystroke runs from a batch are applied in one step when they follow the last change applied,
// one by one otherwise. Both ways must agree, here with a concurrent typist at the same place and
// the history arriving whole, in overlapping pieces, or later pieces first.
TEST(Convergence, KeystrokeRunsApplyAlikeHoweverDelivered) {
    Document base(actor(9));
    auto t = base.put_object(k_root, "t", Kind::Text).value();
    ASSERT_TRUE(base.splice_text(t, 0, 0, "<>").ok());
    Document a(actor(1)), b(actor(2));
    ASSERT_TRUE(a.apply_changes(base.save()).ok());
    ASSERT_TRUE(b.apply_changes(base.save()).ok());
    // Types the word and then takes two letters off each end: "alphabet" becomes "phab" and
    // "betamax" becomes "tam". With one commit per key that is 12 changes for a and 11 for b.
    auto keys = [&](Document& d, std::string_view word, std::size_t at) {
        for (char c : word) {
            ASSERT_TRUE(d.splice_text(t, at++, 0, std::string(1, c)).ok());
            d.commit();
        }
        ASSERT_TRUE(d.splice_text(t, at - 1, 1, "").ok());  // backspace twice
        d.commit();
        ASSERT_TRUE(d.splice_text(t, at - 2, 1, "").ok());
        d.commit();
        ASSERT_TRUE(d.splice_text(t, 1, 1, "").ok());  // delete forwards twice
        d.commit();
        ASSERT_TRUE(d.splice_text(t, 1, 1, "").ok());
        d.commit();
    };
    keys(a, "alphabet", 1);
    keys(b, "betamax", 1);
    std::vector<std::vector<std::uint8_t>> pieces;
    // Each piece runs from its start to the end of a's history, so they overlap: 12, 9, 6 and 3
    // changes. The first one alone is complete.
    for (std::uint64_t from : {0, 3, 6, 9}) {
        pieces.push_back(a.local_changes(from));
    }
    auto from_b = b.changes_since({});
    // b then types inside a's word: an insert whose left origin is in the middle of a run.
    ASSERT_TRUE(b.apply_changes(a.changes_since({})).ok());
    // Taken after the merge, so that later_b holds just the "XY" insert made below.
    auto seq_b = b.local_seq();
    std::size_t inside = b.text(t).find("phab");
    ASSERT_NE(inside, std::string::npos);
    // Two characters into "phab", which gives "phXYab".
    ASSERT_TRUE(b.splice_text(t, inside + 2, 0, "XY").ok());
    b.commit();
    auto later_b = b.local_changes(seq_b);
    Document whole(actor(3));
    // The reference replica gets each batch once, with nothing arriving before what it depends on.
    for (const auto& batch : {base.save(), from_b, pieces[0], later_b}) {
        ASSERT_TRUE(whole.apply_changes(batch).ok());
    }
    // Oldest first makes the later pieces pure repeats. Newest first keeps three pieces waiting
    // until the complete one arrives. The mixed order has one piece waiting and two repeating.
    const std::vector<std::vector<std::size_t>> orders = {{0, 1, 2, 3}, {3, 2, 1, 0}, {2, 0, 3, 1}};
    for (const auto& order : orders) {
        Document c(actor(4));
        ASSERT_TRUE(c.apply_changes(base.save()).ok());
        ASSERT_TRUE(c.apply_changes(from_b).ok());
        for (std::size_t i : order) {
            ASSERT_TRUE(c.apply_changes(pieces[i]).ok());
        }
        ASSERT_TRUE(c.apply_changes(later_b).ok());
        EXPECT_EQ(c.text(t), whole.text(t));
        EXPECT_EQ(c.heads(), whole.heads());
        EXPECT_EQ(c.queued_changes(), 0u);
    }
    EXPECT_EQ(b.text(t), whole.text(t));
    EXPECT_EQ(b.heads(), whole.heads());
    auto text = whole.text(t);
    // What is left of the two words must stay unmixed after the deletions, in either order.
    EXPECT_TRUE(text == "<phXYabtam>" || text == "<tamphXYab>") << text;
}

// A character typed concurrently with the rest of a run, right after its first character, is
// ordered against the run by the run's right origin: a replica that applied the run in one step
// and one that applied it change by change (something was waiting) must agree.
TEST(Convergence, ConcurrentInsertBesideARunAppliedEitherWay) {
    Document base(actor(9));
    auto t = base.put_object(k_root, "t", Kind::Text).value();
    ASSERT_TRUE(base.splice_text(t, 0, 0, "<>").ok());
    // The other actor's number is once below and once above a's 5, so both outcomes of a
    // comparison by actor are covered.
    for (std::uint8_t other : {3, 7}) {
        Document a(actor(5)), d(actor(other));
        ASSERT_TRUE(a.apply_changes(base.save()).ok());
        for (const char* c : {"a", "b", "c", "d"}) {
            ASSERT_TRUE(a.splice_text(t, a.length(t) - 1, 0, c).ok());
            a.commit();
            // True in the first round alone, so d knows "<a>" and nothing of the later letters.
            if (d.change_count() == 0) {
                ASSERT_TRUE(d.apply_changes(a.save()).ok());
            }
        }
        // Makes "<aZ>" while a goes on to "<abcd>", so "Z" and "b" compete for the place after
        // "a".
        ASSERT_TRUE(d.splice_text(t, 2, 0, "Z").ok());
        d.commit();
        Document in_one_step(actor(1)), one_by_one(actor(2));
        ASSERT_TRUE(in_one_step.apply_changes(base.save()).ok());
        ASSERT_TRUE(in_one_step.apply_changes(a.changes_since({})).ok());
        ASSERT_TRUE(in_one_step.apply_changes(d.local_changes(0)).ok());
        ASSERT_TRUE(one_by_one.apply_changes(base.save()).ok());
        ASSERT_TRUE(one_by_one.apply_changes(d.local_changes(0)).ok());
        // d's change stands on a's first letter, which has not arrived, so it waits while a's
        // history is applied.
        EXPECT_EQ(one_by_one.queued_changes(), 1u);
        ASSERT_TRUE(one_by_one.apply_changes(a.changes_since({})).ok());
        EXPECT_EQ(in_one_step.text(t), one_by_one.text(t)) << "other actor " << int(other);
        EXPECT_EQ(in_one_step.heads(), one_by_one.heads());
        // The author of the run, who made it key by key, must end with the same text as the two
        // receivers.
        ASSERT_TRUE(a.apply_changes(d.local_changes(0)).ok());
        EXPECT_EQ(a.text(t), in_one_step.text(t)) << "other actor " << int(other);
    }
}

// Changes delivered one batch each, in reverse and in shuffled order, before the change they all
// stand on: they wait, duplicates included, and are applied as soon as it arrives.
TEST(Convergence, OutOfOrderDeliveryCatchesUp) {
    unsigned seed = std::random_device{}();
    std::printf("out-of-order delivery seed: %u\n", seed);
    std::mt19937 rng(seed);
    Document a(actor(1)), b(actor(2));
    auto t = a.put_object(k_root, "t", Kind::Text).value();
    auto l = a.put_object(k_root, "l", Kind::List).value();
    a.commit();
    auto setup = a.save();
    ASSERT_TRUE(b.apply_changes(setup).ok());
    std::vector<std::vector<std::uint8_t>> batches;
    for (int i = 0; i < 300; ++i) {
        // Every third edit is b's and the others are a's. The other side applies each one at once,
        // so the 300 changes form a single chain that starts from `setup`.
        Document& d = i % 3 == 2 ? b : a;
        Document& other = i % 3 == 2 ? a : b;
        if (i % 5 == 0) {
            ASSERT_TRUE(d.insert(l, 0, Value::int64(i)).ok());
        } else {
            // The position may be the end of the text, where the deletion asked for on every
            // seventh step finds nothing to remove.
            ASSERT_TRUE(d.splice_text(t, rng() % (d.length(t) + 1), i % 7 == 0 ? 1 : 0, "x").ok());
        }
        // Taken before the commit, so that the batch holds just the change being made.
        auto before = other.heads();
        d.commit();
        batches.push_back(d.changes_since(before));
        ASSERT_TRUE(other.apply_changes(batches.back()).ok());
    }
    ASSERT_EQ(a.heads(), b.heads());
    for (bool shuffled : {false, true}) {
        std::vector<std::size_t> order(batches.size());
        for (std::size_t i = 0; i < order.size(); ++i) {
            // Newest first: with 300 batches the order starts at 299.
            order[i] = order.size() - 1 - i;
        }
        if (shuffled) {
            std::shuffle(order.begin(), order.end(), rng);
        }
        Document d(actor(4));
        for (std::size_t i : order) {
            ASSERT_TRUE(d.apply_changes(batches[i]).ok()) << "seed " << seed;
            // About one batch in ten is handed over twice in a row.
            if (rng() % 10 == 0) {
                ASSERT_TRUE(d.apply_changes(batches[i]).ok()) << "seed " << seed;
            }
        }
        // A waiting duplicate is counted once, so the queue holds as many changes as there are
        // batches. Without `setup` none can be applied.
        EXPECT_EQ(d.queued_changes(), batches.size()) << "seed " << seed;
        EXPECT_EQ(d.change_count(), 0u);
        auto saved = Document::load(d.save());  // waiting changes are saved with the rest
        ASSERT_TRUE(saved.ok());
        // The single missing batch must release the whole queue, in the original and in the
        // reloaded copy alike.
        for (Document* r : {&d, &saved.value()}) {
            ASSERT_TRUE(r->apply_changes(setup).ok());
            EXPECT_EQ(r->queued_changes(), 0u) << "seed " << seed;
            EXPECT_EQ(r->heads(), a.heads()) << "seed " << seed;
            EXPECT_EQ(r->to_json(), a.to_json()) << "seed " << seed;
        }
    }
}

// Counts by decoding the batch itself. Applying it would not do, as a document passes over changes
// it already has.
std::size_t changes_in(const std::vector<std::uint8_t>& batch) {
    velm_crdt::detail::ActorTable actors;
    std::size_t n = 0;
    auto st = velm_crdt::detail::decode_batch(
        batch, actors,
        [&](const velm_crdt::detail::ChangeData&, const velm_crdt::ChangeHash&) { ++n; });
    EXPECT_TRUE(st.ok());
    return n;
}

// changes_since sends exactly the changes the other side lacks, from any state it may be in:
// behind on one branch, on another branch, ahead of nothing, naming heads this replica has never
// seen, or holding everything.
TEST(Convergence, ChangesSinceSendsExactlyWhatIsMissing) {
    Document a(actor(1)), b(actor(2)), c(actor(3));
    auto t = a.put_object(k_root, "t", Kind::Text).value();
    a.commit();
    ASSERT_TRUE(b.apply_changes(a.save()).ok());
    ASSERT_TRUE(c.apply_changes(a.save()).ok());
    std::vector<Document> states;
    // Saving and loading gives an independent copy, which later edits to the live document do not
    // touch.
    auto keep = [&](Document& d) { states.push_back(Document::load(d.save()).value()); };
    keep(a);
    // a and b move apart in three steps without exchanging anything, and each step of both
    // branches is kept as a state.
    for (const char* w : {"one", "two", "three"}) {
        ASSERT_TRUE(a.splice_text(t, a.length(t), 0, w).ok());
        a.commit();
        ASSERT_TRUE(b.splice_text(t, 0, 0, w).ok());
        b.commit();
        keep(a);
        keep(b);
    }
    ASSERT_TRUE(c.splice_text(t, 0, 0, "c").ok());
    c.commit();
    keep(c);
    // a takes in b's branch, adds a deletion and then takes in c's, which brings it to nine
    // changes: the setup, three of its own, three of b's, the deletion and c's.
    ASSERT_TRUE(a.apply_changes(b.changes_since(a.heads())).ok());
    keep(a);
    ASSERT_TRUE(a.splice_text(t, 2, 1, "").ok());
    a.commit();
    ASSERT_TRUE(a.apply_changes(c.save()).ok());
    keep(a);
    states.emplace_back(actor(9));  // knows nothing
    for (std::size_t k = 0; k < states.size(); ++k) {
        Document& s = states[k];
        auto before = s.change_count();
        auto heads = s.heads();
        // A hash that belongs to no change. It must be passed over, neither failing the request
        // nor changing what is sent.
        velm_crdt::ChangeHash stranger{};
        stranger[0] = 0xab;
        heads.push_back(stranger);
        auto batch = a.changes_since(heads);
        ASSERT_TRUE(s.apply_changes(batch).ok());
        EXPECT_EQ(s.heads(), a.heads()) << "state " << k;
        // Equal heads would not reveal changes sent needlessly, so the count is checked as well.
        // The state kept from c holds two of the nine changes and must be sent seven.
        EXPECT_EQ(changes_in(batch), a.change_count() - before) << "state " << k;
    }
    // A peer with the same heads lacks nothing and gets an empty batch.
    EXPECT_EQ(changes_in(a.changes_since(a.heads())), 0u);
}

}  // namespace
