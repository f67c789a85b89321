// The batch encoding across versions and threads: documents written by version 2 still load to
// the same heads and content; a version 3 batch gives the same result however many threads hash
// it and whatever its checkpoints claim, since claims only let the hashing start early.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "crdt/batch_workers.h"
#include "crdt/change.h"
#include "crdt/codec.h"
#include "crdt/document.h"

namespace {

using velm_crdt::ActorId;
using velm_crdt::ChangeHash;
using velm_crdt::Document;
using velm_crdt::k_root;
using velm_crdt::Kind;
using velm_crdt::Value;
namespace detail = velm_crdt::detail;

ActorId actor(std::uint8_t n) {
    ActorId a{};
    a[0] = n;
    return a;
}

// Puts the knobs back however a test ends.
struct Knobs {
    ~Knobs() {
        detail::set_batch_threads(0);
        detail::set_batch_segment_log(15);
        detail::set_batch_write_version(3);
    }
};

std::string hex(const ChangeHash& h) {
    std::string s;
    char buf[3];
    for (auto b : h) {
        std::snprintf(buf, sizeof buf, "%02x", b);
        s += buf;
    }
    return s;
}

// Everything a reader decides from a batch.
struct Outcome {
    bool ok = false;
    std::string error;
    std::vector<ChangeHash> heads;
    std::size_t changes = 0;
    std::size_t queued = 0;
    std::string json;
    friend bool operator==(const Outcome&, const Outcome&) = default;
};

Outcome outcome_of(const Document& d, const velm_crdt::Status& st) {
    return {st.ok(),          st.ok() ? "" : st.error(), d.heads(),
            d.change_count(), d.queued_changes(),        d.to_json()};
}

Outcome load_with(unsigned threads, const std::vector<std::uint8_t>& bytes) {
    detail::set_batch_threads(threads);
    auto d = Document::load(bytes, actor(9));
    if (!d.ok()) {
        return {false, d.error(), {}, 0, 0, ""};
    }
    return outcome_of(d.value(), velm_crdt::Done{});
}

// Applied on top of a replica that already holds a text (so that deletions have targets).
Outcome apply_with(unsigned threads, const std::vector<std::uint8_t>& base,
                   const std::vector<std::uint8_t>& bytes) {
    detail::set_batch_threads(threads);
    auto d = Document::load(base, actor(9));
    EXPECT_TRUE(d.ok());
    auto st = d.value().apply_changes(bytes);
    return outcome_of(d.value(), st);
}

std::vector<std::uint8_t> read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Three replicas typing, deleting and merging now and then: a history with runs, concurrent
// branches and dependencies that reach far back.
Document history(int steps, unsigned seed) {
    std::mt19937 rng(seed);
    std::vector<Document> r;
    for (std::uint8_t i = 1; i <= 3; ++i) {
        r.emplace_back(actor(i));
    }
    auto t = r[0].put_named(k_root, "text", Kind::Text).value();
    auto l = r[0].put_named(k_root, "list", Kind::List).value();
    r[0].commit();
    for (std::size_t i = 1; i < 3; ++i) {
        EXPECT_TRUE(r[i].apply_changes(r[0].save()).ok());
    }
    for (int step = 0; step < steps; ++step) {
        Document& d = r[rng() % 3];
        std::size_t len = d.length(t);
        std::size_t pos = rng() % (len + 1);
        int burst = 1 + static_cast<int>(rng() % 12);
        switch (rng() % 5) {
            case 0:
                EXPECT_TRUE(d.insert(l, rng() % (d.length(l) + 1), Value::int64(step)).ok());
                d.commit();
                break;
            case 1:
                for (int k = 0; k < burst && d.length(t) > 0; ++k) {
                    EXPECT_TRUE(d.splice_text(t, d.length(t) - 1, 1, "").ok());
                    d.commit();
                }
                break;
            default:
                for (int k = 0; k < burst; ++k) {
                    EXPECT_TRUE(d.splice_text(t, pos + k, 0, k % 4 ? "é" : "a").ok());
                    d.commit();
                }
        }
        if (rng() % 6 == 0) {
            Document& o = r[rng() % 3];
            EXPECT_TRUE(o.apply_changes(d.changes_since(o.heads())).ok());
        }
    }
    for (auto& x : r) {
        for (auto& y : r) {
            EXPECT_TRUE(x.apply_changes(y.changes_since(x.heads())).ok());
        }
    }
    return std::move(r[0]);
}

// Offsets of the claimed hashes in a version 3 batch.
std::vector<std::size_t> claim_offsets(const std::vector<std::uint8_t>& bytes) {
    detail::Reader r(bytes);
    EXPECT_EQ(r.byte(), 3);
    r.bytes(16 * r.varint());
    r.varint();
    r.byte();
    std::vector<std::size_t> at;
    for (std::uint64_t n = r.varint(); n > 0; --n) {
        r.varint();
        at.push_back(bytes.size() - r.left());
        r.bytes(32);
    }
    EXPECT_FALSE(r.failed());
    return at;
}

TEST(Batch, DocumentsOfVersionTwoLoadToTheSameHeadsAndContent) {
    Knobs knobs;
    for (const char* name :
         {"v2_kinds", "v2_typing", "v2_replicas", "v2_replicas_changes", "v2_waiting"}) {
        std::string base = std::string(VELM_CRDT_FIXTURES) + "/" + name;
        auto bytes = read_file(base + ".bin");
        ASSERT_FALSE(bytes.empty()) << name;
        ASSERT_EQ(bytes[0], 2) << name;
        std::ifstream expected(base + ".txt");
        std::string heads, json;
        std::size_t changes = 0, queued = 0;
        std::getline(expected, heads);
        expected >> changes >> queued;
        expected.ignore();
        std::getline(expected, json);
        for (unsigned threads : {1u, 8u}) {
            detail::set_batch_threads(threads);
            auto d = Document::load(bytes);
            ASSERT_TRUE(d.ok()) << name << ": " << d.error();
            std::string got;
            for (const auto& h : d.value().heads()) {
                got += (got.empty() ? "" : ",") + hex(h);
            }
            EXPECT_EQ(got, heads) << name;
            EXPECT_EQ(d.value().change_count(), changes) << name;
            EXPECT_EQ(d.value().queued_changes(), queued) << name;
            EXPECT_EQ(d.value().to_json(), json) << name;
            // Saved again it is version 3, and holds the same history.
            auto again = d.value().save();
            EXPECT_EQ(again[0], 3) << name;
            EXPECT_EQ(load_with(threads, again), load_with(1, bytes)) << name;
        }
    }
}

TEST(Batch, VersionTwoIsWrittenOnRequestAndReadAlike) {
    Knobs knobs;
    Document d = history(60, 3);
    auto v3 = d.save();
    detail::set_batch_write_version(2);
    auto v2 = d.save();
    ASSERT_EQ(v2[0], 2);
    ASSERT_EQ(v3[0], 3);
    EXPECT_EQ(load_with(1, v2), load_with(1, v3));
    EXPECT_EQ(load_with(8, v2).heads, d.heads());
}

// Short segments, so that even a small history is hashed in many segments at once.
TEST(Batch, OneTwoAndEightThreadsGiveTheSameHashes) {
    Knobs knobs;
    for (unsigned log : {1u, 4u, 15u}) {
        detail::set_batch_segment_log(log);
        Document d = history(150, 7);
        auto saved = d.save();
        auto exchanged = d.changes_since({});
        Outcome one = load_with(1, saved);
        ASSERT_TRUE(one.ok) << one.error;
        EXPECT_EQ(one.heads, d.heads());
        EXPECT_EQ(one.json, d.to_json());
        for (unsigned threads : {2u, 8u}) {
            EXPECT_EQ(load_with(threads, saved), one) << "segments of 2^" << log;
            detail::set_batch_threads(threads);
            Document fresh(actor(9));
            auto st = fresh.apply_changes(exchanged);
            EXPECT_EQ(outcome_of(fresh, st), one) << "segments of 2^" << log;
        }
    }
}

// A claim that lies, at each position, or missing claims: the workers that started from it are
// redone in order, and the document holds the true hashes.
TEST(Batch, LyingCheckpointsGiveTheTrueHashes) {
    Knobs knobs;
    detail::set_batch_segment_log(3);
    Document d = history(40, 11);
    auto saved = d.save();
    Outcome truth = load_with(1, saved);
    ASSERT_TRUE(truth.ok);
    auto claims = claim_offsets(saved);
    ASSERT_GT(claims.size(), 10u);
    for (std::size_t i = 0; i < claims.size(); ++i) {
        auto lying = saved;
        lying[claims[i] + 5] ^= 0x40;
        EXPECT_EQ(load_with(8, lying), truth) << "claim " << i;
        EXPECT_EQ(load_with(1, lying), truth) << "claim " << i;
    }
    // Every claim wrong at once; and the claim of one change given for another.
    auto all = saved;
    for (auto at : claims) {
        all[at] ^= 1;
    }
    EXPECT_EQ(load_with(8, all), truth);
    auto swapped = saved;
    std::copy(saved.begin() + static_cast<std::ptrdiff_t>(claims[0]),
              saved.begin() + static_cast<std::ptrdiff_t>(claims[0] + 32),
              swapped.begin() + static_cast<std::ptrdiff_t>(claims[1]));
    EXPECT_EQ(load_with(8, swapped), truth);
}

// Damaged batches give the same result whatever the threads: every prefix (a run or a change
// cut short), every single byte changed in the checkpoints and the first records, and forged
// runs that repeat sequence numbers already taken or whose counters do not follow.
TEST(Batch, DamagedAndForgedBatchesGiveTheSameResultWithAnyThreads) {
    Knobs knobs;
    detail::set_batch_segment_log(1);
    Document d = history(12, 5);
    auto base = d.save();
    auto saved = d.changes_since({});
    std::vector<std::vector<std::uint8_t>> cases;
    for (std::size_t n = 0; n < saved.size(); n += 5) {
        cases.emplace_back(saved.begin(), saved.begin() + static_cast<std::ptrdiff_t>(n));
    }
    std::size_t records = claim_offsets(saved).back() + 32;
    for (std::size_t i = 0; i < saved.size(); ++i) {
        if (i < 120 || (i >= records && i < records + 24)) {
            auto flipped = saved;
            flipped[i] ^= 0x11;
            cases.push_back(flipped);
        }
    }
    // A forger's own text and typing into it, written as runs; the second part restarts at a
    // sequence number already taken, the third leaves a gap in the counters.
    detail::ActorTable actors;
    actors.intern(actor(0xee));
    auto typing = [](std::uint32_t seq, std::uint32_t start, std::size_t n) {
        std::vector<detail::ChangeData> out;
        for (std::size_t k = 0; k < n; ++k) {
            detail::ChangeData c;
            c.seq = seq + static_cast<std::uint32_t>(k);
            c.start_op = start + static_cast<std::uint32_t>(k);
            detail::OpData op;
            op.type = detail::OpType::InsertText;
            op.obj = {1, 0};
            if (c.start_op > 2) {
                op.left = {c.start_op - 1, 0};
            }
            op.text = U"x";
            c.ops = {op};
            out.push_back(c);
        }
        return out;
    };
    auto forge = [&](std::vector<detail::ChangeData> more) {
        detail::ChangeData made;
        made.seq = 1;
        made.start_op = 1;
        detail::OpData op;
        op.type = detail::OpType::PutObject;
        op.kind = Kind::Text;
        op.key = "forged";
        made.ops = {op};
        auto all = typing(2, 2, 6);
        all.insert(all.begin(), made);
        all.insert(all.end(), more.begin(), more.end());
        return all;
    };
    std::vector<std::vector<detail::ChangeData>> forged = {forge({}), forge(typing(4, 8, 5)),
                                                           forge(typing(8, 20, 5))};
    for (auto& changes : forged) {
        detail::BatchWriter w(actors);
        std::vector<ChangeHash> hashes;
        for (std::size_t k = 0; k < changes.size(); ++k) {
            auto& c = changes[k];
            std::vector<std::int64_t> at;
            if (k > 0) {
                c.deps = {hashes.back()};
                at.push_back(static_cast<std::int64_t>(k - 1));
            }
            hashes.push_back(detail::hash_change(c, actors));
            w.add(c, at, &hashes.back());
        }
        cases.push_back(w.finish());
    }
    for (std::size_t i = 0; i < cases.size(); ++i) {
        Outcome one = apply_with(1, base, cases[i]);
        EXPECT_EQ(apply_with(2, base, cases[i]), one) << "case " << i;
        EXPECT_EQ(apply_with(8, base, cases[i]), one) << "case " << i;
        EXPECT_EQ(load_with(8, cases[i]), load_with(1, cases[i])) << "case " << i;
    }
    // The forged runs: the first applies, the others are refused from the repeated sequence
    // number and the gap on.
    std::size_t f = cases.size() - 3;
    EXPECT_TRUE(apply_with(8, base, cases[f]).ok);
    for (std::size_t k = f + 1; k < cases.size(); ++k) {
        Outcome o = apply_with(8, base, cases[k]);
        EXPECT_FALSE(o.ok);
        EXPECT_EQ(o.error.rfind("a change was refused", 0), 0u) << o.error;
        EXPECT_EQ(o.changes, d.change_count() + 7);
    }
}

// Sections long enough to be packed in pieces and unpacked on several threads (the text's last
// piece also decoded there): the same document with one thread or eight.
TEST(Batch, SectionsPackedInPiecesLoadAlikeOnAnyThreads) {
    Knobs knobs;
    Document d(actor(4));
    auto t = d.put_object(k_root, "t", Kind::Text).value();
    std::mt19937 rng(2);
    while (d.length(t) < 150000) {
        // Random words (text that packs about as well as prose: tighter than the reader's
        // bound allows would be left plain), some letters not ASCII.
        std::string chunk;
        for (int k = 0; k < 2000; ++k) {
            chunk += k % 97 == 0 ? "ü" : std::string(1, static_cast<char>('a' + rng() % 26));
            if (rng() % 6 == 0) {
                chunk += ' ';
            }
        }
        ASSERT_TRUE(d.splice_text(t, rng() % (d.length(t) + 1), 0, chunk).ok());
        d.commit();
    }
    auto saved = d.save();
    ASSERT_LT(saved.size(), d.length(t) * 3 / 4) << "the text should be packed";
    Outcome one = load_with(1, saved);
    ASSERT_TRUE(one.ok) << one.error;
    EXPECT_EQ(one.heads, d.heads());
    EXPECT_EQ(one.json, d.to_json());
    EXPECT_EQ(load_with(8, saved), one);
}

// Version 3's own fields, malformed: the segment length, a claim past the last change, and
// packed pieces that are missing, too many, do not add up to their section or are empty.
TEST(Batch, MalformedCheckpointsAndPiecesAreRefused) {
    auto with = [](std::vector<std::uint8_t> head, std::size_t zeros) {
        head.resize(head.size() + zeros, 0);
        return head;
    };
    const std::vector<std::vector<std::uint8_t>> cases = {
        {3, 0, 0},
        {3, 0, 0, 0, 0, 0, 0},
        {3, 0, 0, 32, 0, 0, 0},
        with({3, 0, 1, 15, 1, 1}, 40),
        with({3, 0, 0, 15, 0, 0xd8, 0x04, 1, 0}, 20),
        with({3, 0, 0, 15, 0, 0xd8, 0x04, 1, 5}, 20),
        with({3, 0, 0, 15, 0, 0xd8, 0x04, 1, 1, 0xd7, 0x04, 100}, 120),
        with({3, 0, 0, 15, 0, 0, 1, 0xd8, 0x04, 2, 0xd8, 0x04, 100, 0, 0}, 120),
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        auto d = Document::load(cases[i]);
        ASSERT_FALSE(d.ok()) << "case " << i;
        EXPECT_NE(d.error().find("malformed"), std::string::npos)
            << "case " << i << ": " << d.error();
    }
}

}  // namespace
