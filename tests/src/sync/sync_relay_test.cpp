// Replicas with separate workspace folders sharing one document through the real PostgreSQL
// server of the test run: convergence, an outage in the middle, hostile rows, a role that may
// only read and insert, and a new member joining a long history.
#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "doc/db_action.h"
#include "doc/db_action_apply.h"
#include "doc/workspace.h"
#include "editing_trace.h"
#include "sync/pg_relay.h"
#include "tcp_proxy.h"
#include "ui/launch.h"
#include "ui/persist.h"
#include "ui/relayed_store.h"

#include "relay_fixture.h"

namespace {

using namespace db::test::relay;

// Both sides edit before the first pump, so the two words are concurrent insertions at position 0.
// Either word may come first, but their letters must not mix.
TEST_F(SyncRelay, TwoFoldersConvergeWithoutInterleavingTyping) {
    Replica a(workspace, info), b(workspace, info);
    a.apply(connection("11111111-1111-4111-8111-111111111111", "from a"));
    a.apply(db::SaveQuery{"33333333-3333-4333-8333-333333333333", "top", "SELECT 1"});
    b.apply(connection("22222222-2222-4222-8222-222222222222", "from b"));
    type(a, 0, "hello ");
    type(b, 0, "world ");
    // Equal heads mean both documents hold the same changes; the counts make sure that these
    // include the edits of both sides.
    ASSERT_TRUE(pump_until({&a, &b},
                           [&] {
                               return db::read_connections(a.doc()).size() == 2 &&
                                      db::read_connections(b.doc()).size() == 2 &&
                                      db::read_saved_queries(b.doc()).size() == 1 &&
                                      a.doc().heads() == b.doc().heads();
                           }))
        << "a: " << a.doc().to_json() << "\nb: " << b.doc().to_json();
    std::string text = db::read_editor_text(a.doc());
    EXPECT_EQ(text, db::read_editor_text(b.doc()));
    EXPECT_TRUE(text == "hello world " || text == "world hello ") << text;
}

// The folder stays the source of truth: what another machine sent is in this machine's folder
// after the window closes, with no server needed to read it back.
TEST_F(SyncRelay, WhatArrivedIsInTheFolderAfterClosing) {
    Replica a(workspace, info), b(workspace, info);
    a.apply(connection("11111111-1111-4111-8111-111111111111", "from a"));
    ASSERT_TRUE(pump_until({&a, &b}, [&] { return db::read_connections(b.doc()).size() == 1; }));
    // Closes the window while leaving the folder in place, so that the folder can be opened again
    // below.
    b.store.reset();
    std::string error;
    // Opened through the folder store alone, with no relay, so the connection can only come from
    // disk. It is declared after b and therefore closed before b deletes the folder.
    auto reopened = velm_ui::persist::open({"test.db-client", b.folder}, error);
    ASSERT_TRUE(reopened) << error;
    auto names = db::read_connections(reopened->document());
    ASSERT_EQ(names.size(), 1u);
    EXPECT_EQ(names[0].profile.name, "from a");
}

TEST_F(SyncRelay, ServerDownMidSessionThenBackConverges) {
    // Declared before the replicas so that it outlives them. It keeps its port through the outage,
    // so their connection string stays right when the server returns.
    db::test::TcpProxy proxy(static_cast<std::uint16_t>(std::stoi(env("VELM_TEST_PG_PORT"))));
    const std::string via_proxy = conninfo(database(), std::to_string(proxy.port()));
    Replica a(workspace, via_proxy), b(workspace, via_proxy);
    a.apply(connection("11111111-1111-4111-8111-111111111111", "before"));
    // Proves that the path through the proxy works before it is cut; otherwise the later silence
    // would prove nothing.
    ASSERT_TRUE(pump_until({&a, &b}, [&] { return db::read_connections(b.doc()).size() == 1; }));

    proxy.set_down(true);
    a.apply(connection("22222222-2222-4222-8222-222222222222", "a offline"));
    b.apply(connection("33333333-3333-4333-8333-333333333333", "b offline"));
    type(a, 0, "while down");
    // Nothing travels while the server is away; each side keeps its own edits.
    for (int i = 0; i < 50; ++i) {
        a.pump();
        b.pump();
    }
    EXPECT_EQ(db::read_connections(a.doc()).size(), 2u);
    EXPECT_EQ(db::read_connections(b.doc()).size(), 2u);

    proxy.set_down(false);
    // Three connections are "before" plus one from each side. Equal heads also cover the text
    // typed during the outage, so reading it from b is enough afterwards.
    ASSERT_TRUE(pump_until({&a, &b},
                           [&] {
                               return db::read_connections(a.doc()).size() == 3 &&
                                      db::read_connections(b.doc()).size() == 3 &&
                                      a.doc().heads() == b.doc().heads();
                           }))
        << "a: " << a.doc().to_json() << "\nb: " << b.doc().to_json();
    EXPECT_EQ(db::read_editor_text(b.doc()), "while down");
}

// Rows put on the server by hand: a damaged one, one whose claimed actor is not the actor of its
// changes, and a sound one between them. The sound one applies; the others are refused whole.
TEST_F(SyncRelay, DamagedAndMisattributedRowsAreRefusedTheRestApplies) {
    {
        Replica seed(workspace, info);  // creates the table
        ASSERT_TRUE(pump_until({&seed}, [] { return true; }));
    }
    Document author;
    ASSERT_TRUE(
        db::apply(connection("11111111-1111-4111-8111-111111111111", "sound"), author).ok());
    auto sound = author.changes_of(author.actor(), 0);
    Document other;
    ASSERT_TRUE(
        db::apply(connection("22222222-2222-4222-8222-222222222222", "forged"), other).ok());
    auto forged = other.changes_of(other.actor(), 0);
    std::vector<std::uint8_t> damaged = sound;
    damaged[damaged.size() / 2] ^= 0x5a;

    auto insert = [&](const velm_crdt::ActorId& actor, std::uint64_t last,
                      const std::vector<std::uint8_t>& bytes,
                      const std::vector<std::uint8_t>& digest_of) {
        insert_row(info, workspace, actor, 1, last, bytes, digest_of);
    };
    // `digest_of` is what the writer hashed: the damaged row was damaged after it was written.
    const velm_crdt::ActorId decoy{7, 7, 7};
    insert(author.actor(), author.local_seq() + 1, damaged, sound);
    insert(decoy, other.local_seq(), forged,
           forged);  // another actor's changes, claimed as decoy's
    insert(author.actor(), author.local_seq(), sound, sound);

    Replica joiner(workspace, info);
    ASSERT_TRUE(pump_until({&joiner}, [&] { return !db::read_connections(joiner.doc()).empty(); }));
    for (int i = 0; i < 50; ++i) {
        joiner.pump();
    }
    auto names = db::read_connections(joiner.doc());
    ASSERT_EQ(names.size(), 1u) << joiner.doc().to_json();
    EXPECT_EQ(names[0].profile.name, "sound");
}

TEST_F(SyncRelay, RoleWithOnlySelectAndInsertOnTheTableWorks) {
    {
        Replica seed(workspace, info);  // the owner makes the schema and table
        ASSERT_TRUE(pump_until({&seed}, [] { return true; }));
    }
    // Roles belong to the whole server and not to one database. Hence the process id in the name,
    // and hence the explicit drop at the end, since dropping the database would leave the role
    // behind.
    const std::string role = "velm_sync_ro_" + std::to_string(::getpid());
    admin(database(), "DROP ROLE IF EXISTS " + role);
    admin(database(), "CREATE ROLE " + role + " LOGIN PASSWORD 'relay-test'");
    // Table privileges are of no use without USAGE on the schema that holds the table.
    admin(database(), "GRANT USAGE ON SCHEMA velm_sync TO " + role);
    admin(database(), "GRANT SELECT, INSERT ON velm_sync.batches TO " + role);
    // The password from libpq's own sources, as a user's would be.
    const std::string saved = env("PGPASSWORD");
    ::setenv("PGPASSWORD", "relay-test", 1);
    {
        // The replicas live in this inner block so that they are closed before the old password is
        // restored and the role is dropped.
        const std::string limited = conninfo(database(), env("VELM_TEST_PG_PORT"), role);
        Replica a(workspace, limited), b(workspace, limited);
        a.apply(connection("11111111-1111-4111-8111-111111111111", "limited"));
        // EXPECT and not ASSERT: returning here would skip restoring the password and removing the
        // role.
        EXPECT_TRUE(
            pump_until({&a, &b}, [&] { return db::read_connections(b.doc()).size() == 1; }));
    }
    ::setenv("PGPASSWORD", saved.c_str(), 1);
    // PostgreSQL refuses to drop a role that still holds privileges, so the grants are taken back
    // first.
    admin(database(), "REVOKE ALL ON velm_sync.batches FROM " + role);
    admin(database(), "REVOKE ALL ON SCHEMA velm_sync FROM " + role);
    admin(database(), "DROP ROLE " + role);
}

using Trace = db::test::EditingTrace;

// The automerge-paper editing trace when the shared data is beside the repository, else a
// seeded random typing session of the same kind.
Trace load_trace() {
    const auto file = db::test::automerge_paper_trace(VELM_REPO);
    // A file that is missing or cannot be read falls through to the random session.
    if (std::filesystem::exists(file)) {
        if (auto read = db::test::read_editing_trace(file)) {
            std::printf("joining the automerge-paper trace (%zu edits)\n", read->patches.size());
            return std::move(*read);
        }
    }
    Trace t;
    // The seed is printed so that a failing session can be generated again.
    const unsigned seed = std::random_device{}();
    std::printf("trace file absent; random typing session with seed %u\n", seed);
    std::mt19937 rng(seed);
    std::string text;
    for (int i = 0; i < 20000; ++i) {
        // The extra one allows an insertion after the last character.
        std::size_t pos = text.empty() ? 0 : rng() % (text.size() + 1);
        if (!text.empty() && rng() % 4 == 0) {
            // About one edit in four is a deletion, which needs an existing character: with 5
            // characters, pos may be 5, and the deletion then takes index 4.
            std::size_t at = std::min(pos, text.size() - 1);
            t.patches.push_back({at, 1, ""});
            text.erase(at, 1);
        } else {
            std::string ch(1, static_cast<char>('a' + rng() % 26));
            t.patches.push_back({pos, 0, ch});
            text.insert(pos, ch);
        }
    }
    // The string received each edit alongside the patches, so it is the text that replaying them
    // must give.
    t.end = text;
    return t;
}

TEST_F(SyncRelay, NewMemberJoinsALongHistory) {
    Trace trace = load_trace();
    {
        Replica author(workspace, info);
        auto editor = db::editor_text_object(author.doc());
        ASSERT_TRUE(editor.ok());
        // One commit per edit is what makes the history long: 20000 commits for the random
        // session. They go straight into the document and are first offered when the author is
        // pumped.
        for (const auto& [pos, del, ins] : trace.patches) {
            ASSERT_TRUE(author.doc().splice_text(editor.value(), pos, del, ins).ok());
            author.doc().commit();
        }
        // Checks the replay locally first, so a mismatch further down points to the relay and not
        // to the trace.
        ASSERT_EQ(db::read_editor_text(author.doc()), trace.end);
        // Stays until the server holds the history: a second member sees it there.
        Replica witness(workspace, info);
        ASSERT_TRUE(pump_until({&author, &witness},
                               [&] { return db::read_editor_text(witness.doc()) == trace.end; }));
    }
    // Author and witness are gone with their folders, so the whole history has to come from the
    // server.
    Replica joiner(workspace, info);
    ASSERT_TRUE(
        pump_until({&joiner}, [&] { return db::read_editor_text(joiner.doc()) == trace.end; }));
}

}  // namespace

int main(int argc, char** argv) {
    // Checked before any test runs, so a machine without a server reports a skip through its own
    // exit status instead of a row of failures.
    for (const char* name : {"VELM_TEST_PG_PORT", "VELM_TEST_PG_USER", "VELM_TEST_PG_PASSWORD"}) {
        if (std::getenv(name) == nullptr) {
            std::fprintf(stderr, "no PostgreSQL test server (%s unset): skipped\n", name);
            return 77;
        }
    }
    // The administrator's password reaches libpq the way a user's would: its environment.
    ::setenv("PGPASSWORD", std::getenv("VELM_TEST_PG_PASSWORD"), 1);
    ::testing::InitGoogleTest(&argc, argv);
    // PGPASSWORD has to be set by now, because the suite set-up already connects to the server.
    return RUN_ALL_TESTS();
}
