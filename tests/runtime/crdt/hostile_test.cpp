// Changes crafted by a hostile or broken peer: each is refused on arrival with a readable reason,
// the rest of its batch applies, and the replica that received it keeps working and stays
// readable by its peers.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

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
        return velm_crdt::detail::hash_change(c, actors);
    }
    std::vector<std::uint8_t> batch() const {
        velm_crdt::detail::BatchWriter w(actors);
        std::vector<std::int64_t> outside(8, -1);
        for (const auto& c : changes) {
            w.add(c, std::span(outside).first(c.deps.size()));
        }
        return w.finish();
    }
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

}  // namespace
