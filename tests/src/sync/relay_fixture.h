// Replicas with separate workspace folders sharing one document through the real PostgreSQL
// server of the test run: what the relay tests share.
#pragma once

#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <openssl/sha.h>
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
#include "sync/pg_relay.h"
#include "ui/launch.h"
#include "ui/persist.h"
#include "ui/relayed_store.h"

namespace db::test::relay {

using velm_crdt::Document;
using velm_ui::launch::DocumentStore;

inline std::string env(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

inline std::string database() {
    return "velm_sync_test_" + std::to_string(::getpid());
}

inline std::string conninfo(const std::string& db,
                            const std::string& port = env("VELM_TEST_PG_PORT"),
                            const std::string& user = env("VELM_TEST_PG_USER")) {
    return "host=127.0.0.1 port=" + port + " user=" + user + " dbname=" + db;
}

// Runs SQL as the server's administrator; fails the test on an error.
inline void admin(const std::string& db, const std::string& sql) {
    PGconn* c = PQconnectdb(conninfo(db).c_str());
    ASSERT_EQ(PQstatus(c), CONNECTION_OK) << PQerrorMessage(c);
    PGresult* r = PQexec(c, sql.c_str());
    auto st = PQresultStatus(r);
    EXPECT_TRUE(st == PGRES_COMMAND_OK || st == PGRES_TUPLES_OK)
        << sql << ": " << PQerrorMessage(c);
    PQclear(r);
    PQfinish(c);
}

inline std::string unique_name(const char* what) {
    static std::mt19937_64 rng(std::random_device{}());
    return std::string(what) + "-" + std::to_string(rng());
}

// One collaborator: its own folder, its own relay.
struct Replica {
    std::filesystem::path folder;
    std::unique_ptr<DocumentStore> store;

    using Wrap = std::function<std::unique_ptr<DocumentStore>(std::unique_ptr<DocumentStore>)>;

    // `wrap` may put something between the folder and the relayed store (a folder that fails).
    Replica(const std::string& workspace, const std::string& info, const Wrap& wrap = {}) {
        char tmpl[] = "/tmp/velm_sync_XXXXXX";
        folder = ::mkdtemp(tmpl);
        std::string error;
        auto folder_store = velm_ui::persist::open({"test.db-client", folder}, error);
        EXPECT_TRUE(folder_store) << error;
        if (wrap) {
            folder_store = wrap(std::move(folder_store));
        }
        store = velm_ui::launch::relayed_store(std::move(folder_store),
                                               db::sync::start_pg_relay({info, workspace}));
    }
    ~Replica() {
        store.reset();
        std::filesystem::remove_all(folder);
    }
    Document& doc() { return store->document(); }

    // What the host does when the store's descriptor is readable and after a sync.
    void pump() {
        pollfd p{store->notify_fd(), POLLIN, 0};
        if (::poll(&p, 1, 5) > 0) {
            store->refresh();
        }
        store->offer_changes();
    }
    void apply(const db::DbAction& action) {
        ASSERT_TRUE(db::apply(action, doc()).ok());
        store->offer_changes();
    }
};

// Pumps every replica until `done` holds; false after a generous bound.
inline bool pump_until(std::vector<Replica*> replicas, const std::function<bool()>& done,
                       std::chrono::seconds bound = std::chrono::seconds(60)) {
    const auto until = std::chrono::steady_clock::now() + bound;
    while (std::chrono::steady_clock::now() < until) {
        for (Replica* r : replicas) {
            r->pump();
        }
        if (done()) {
            return true;
        }
    }
    return false;
}

inline db::AddConnection connection(const std::string& id, const std::string& name) {
    return db::AddConnection{id, name, "postgres", "db.example", 5432, "app", "me", ""};
}

inline void type(Replica& r, std::size_t pos, const std::string& text) {
    auto editor = db::editor_text_object(r.doc());
    ASSERT_TRUE(editor.ok());
    for (std::size_t i = 0; i < text.size(); ++i) {
        ASSERT_TRUE(r.doc().splice_text(editor.value(), pos + i, 0, text.substr(i, 1)).ok());
        r.doc().commit();
    }
}

class SyncRelay : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        admin("postgres", "DROP DATABASE IF EXISTS " + database());
        admin("postgres", "CREATE DATABASE " + database());
    }
    static void TearDownTestSuite() {
        admin("postgres", "DROP DATABASE IF EXISTS " + database() + " WITH (FORCE)");
    }
    std::string workspace = unique_name("ws");
    std::string info = conninfo(database());
};

// Puts a row on the server by hand, as someone with INSERT rights could; `digest_of` is what
// the digest is computed from (the bytes themselves for a row whose digest checks).
inline void insert_row(const std::string& info, const std::string& workspace,
                       const velm_crdt::ActorId& actor, std::uint64_t first, std::uint64_t last,
                       const std::vector<std::uint8_t>& bytes,
                       const std::vector<std::uint8_t>& digest_of) {
    PGconn* c = PQconnectdb(info.c_str());
    ASSERT_EQ(PQstatus(c), CONNECTION_OK) << PQerrorMessage(c);
    std::string first_text = std::to_string(first), last_text = std::to_string(last);
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(digest_of.data(), digest_of.size(), digest);
    const char* params[] = {workspace.c_str(),
                            reinterpret_cast<const char*>(actor.data()),
                            first_text.c_str(),
                            last_text.c_str(),
                            reinterpret_cast<const char*>(bytes.data()),
                            reinterpret_cast<const char*>(digest)};
    const int lengths[] = {0, 16, 0, 0, static_cast<int>(bytes.size()), SHA256_DIGEST_LENGTH};
    const int formats[] = {0, 1, 0, 0, 1, 1};
    PGresult* r = PQexecParams(c,
                               "INSERT INTO velm_sync.batches (workspace, actor, first_seq,"
                               " last_seq, bytes, digest) VALUES ($1, $2, $3, $4, $5, $6)",
                               6, nullptr, params, lengths, formats, 0);
    EXPECT_EQ(PQresultStatus(r), PGRES_COMMAND_OK) << PQerrorMessage(c);
    PQclear(r);
    PQfinish(c);
}

}  // namespace db::test::relay
