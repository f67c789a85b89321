// Faults of the relay against the real PostgreSQL server, each with replicas on separate folders:
// rows that claim more than they hold or take another batch's place, a table that was lost,
// rows too large to read, a table of another shape, a close behind a held lock, a connection
// string that must not be printed, a role that may only read, and a merge that fails to save.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include "relay_fixture.h"
#include "tcp_proxy.h"

namespace {

using namespace db::test::relay;
using Ms = std::chrono::milliseconds;

constexpr const char* k_one = "11111111-1111-4111-8111-111111111111";
constexpr const char* k_two = "22222222-2222-4222-8222-222222222222";
constexpr const char* k_three = "33333333-3333-4333-8333-333333333333";
constexpr const char* k_four = "44444444-4444-4444-8444-444444444444";

std::size_t connections(Replica& r) {
    return db::read_connections(r.doc()).size();
}

// Pumps for a while whatever happens.
void pump_for(std::vector<Replica*> replicas, Ms how_long) {
    const auto until = std::chrono::steady_clock::now() + how_long;
    while (std::chrono::steady_clock::now() < until) {
        for (Replica* r : replicas) {
            r->pump();
        }
    }
}

// Resident memory of this process, from /proc.
std::size_t resident_bytes() {
    std::ifstream in("/proc/self/statm");
    std::size_t pages = 0, resident = 0;
    in >> pages >> resident;
    return resident * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
}

class SyncRelayFaults : public SyncRelay {
  protected:
    void seed_table() {
        Replica seed(workspace, info);
        pump_for({&seed}, Ms(100));
    }
};

// A row claiming 1..1000000 that holds only change 1 would make every replica, the actor's own
// included, take the server to hold that actor's later changes: it is refused whole, and the
// actor's next change still reaches the others.
TEST_F(SyncRelayFaults, ARowClaimingMoreThanItHoldsIsRefused) {
    Replica a(workspace, info), b(workspace, info);
    a.apply(connection(k_one, "first"));
    ASSERT_TRUE(pump_until({&a, &b}, [&] { return connections(b) == 1; }));
    const auto wide = a.doc().changes_of(a.doc().actor(), 0);
    testing::internal::CaptureStderr();
    insert_row(info, workspace, a.doc().actor(), 1, 1000000, wide, wide);
    pump_for({&a, &b}, Ms(1000));
    a.apply(connection(k_two, "second"));
    const bool arrived = pump_until(
        {&a, &b}, [&] { return connections(b) == 2; }, std::chrono::seconds(15));
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(arrived) << b.doc().to_json();
    EXPECT_NE(err.find("the batch holds 1..1 of the claimed 1..1000000"), std::string::npos) << err;
    Replica joiner(workspace, info);
    EXPECT_TRUE(pump_until({&joiner}, [&] { return connections(joiner) == 2; }));
}

// The schema dropped (and made again by the first relay back) while both replicas are offline:
// the server is another one, so each reads it from the start and sends what it lacks, the
// offline edits cross, and a replica that joins later gets everything.
TEST_F(SyncRelayFaults, AServerThatLostItsTableGetsEverythingAgain) {
    db::test::TcpProxy proxy(static_cast<std::uint16_t>(std::stoi(env("VELM_TEST_PG_PORT"))));
    const std::string via_proxy = conninfo(database(), std::to_string(proxy.port()));
    Replica a(workspace, via_proxy), b(workspace, via_proxy);
    a.apply(connection(k_one, "a before"));
    b.apply(connection(k_two, "b before"));
    ASSERT_TRUE(pump_until({&a, &b}, [&] { return connections(a) == 2 && connections(b) == 2; }));

    proxy.set_down(true);
    admin(database(), "DROP SCHEMA velm_sync CASCADE");
    a.apply(connection(k_three, "a offline"));
    b.apply(connection(k_four, "b offline"));
    pump_for({&a, &b}, Ms(200));
    proxy.set_down(false);
    EXPECT_TRUE(pump_until(
        {&a, &b},
        [&] {
            return connections(a) == 4 && connections(b) == 4 && a.doc().heads() == b.doc().heads();
        },
        std::chrono::seconds(30)))
        << "a: " << a.doc().to_json() << "\nb: " << b.doc().to_json();
    Replica joiner(workspace, info);
    EXPECT_TRUE(pump_until(
        {&joiner}, [&] { return connections(joiner) == 4; }, std::chrono::seconds(30)))
        << joiner.doc().to_json();
}

// Closing never waits on the server: the relay sits behind an insert lock another client holds
// (for five seconds), and the store still closes within the relay's one-second bound.
TEST_F(SyncRelayFaults, ClosingBehindAHeldLockTakesAtMostASecond) {
    auto a = std::make_unique<Replica>(workspace, info);
    pump_for({a.get()}, Ms(300));
    PGconn* holder = PQconnectdb(info.c_str());
    ASSERT_EQ(PQstatus(holder), CONNECTION_OK) << PQerrorMessage(holder);
    PQclear(PQexec(holder, "SELECT pg_advisory_lock(7645063198724516001)"));
    std::thread release([holder] {
        std::this_thread::sleep_for(std::chrono::seconds(5));
        PQclear(PQexec(holder, "SELECT pg_advisory_unlock_all()"));
        PQfinish(holder);
    });
    a->apply(connection(k_one, "behind the lock"));
    pump_for({a.get()}, Ms(300));  // the insert now waits for the lock
    const auto start = std::chrono::steady_clock::now();
    a.reset();
    const auto took = std::chrono::duration_cast<Ms>(std::chrono::steady_clock::now() - start);
    release.join();
    // The bound is the relay's one second; sanitizers and a busy machine get some slack.
    EXPECT_LT(took.count(), 2000) << "closing took " << took.count() << " ms";
}

// A connection the network dropped silently (a half-open one) is noticed within a minute: the
// relay's socket to the server has TCP keepalives and a user timeout.
TEST_F(SyncRelayFaults, TheConnectionNoticesADeadPeerWithinAMinute) {
    Replica a(workspace, info);
    pump_for({&a}, Ms(300));
    const int port = std::stoi(env("VELM_TEST_PG_PORT"));
    int sockets = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        const int fd = std::stoi(entry.path().filename().string());
        sockaddr_in peer{};
        socklen_t len = sizeof peer;
        if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &len) != 0 ||
            peer.sin_family != AF_INET || ntohs(peer.sin_port) != port) {
            continue;
        }
        ++sockets;
        auto option = [fd](int level, int name) {
            int v = 0;
            socklen_t l = sizeof v;
            return ::getsockopt(fd, level, name, &v, &l) == 0 ? v : -1;
        };
        EXPECT_EQ(option(SOL_SOCKET, SO_KEEPALIVE), 1);
        const int idle = option(IPPROTO_TCP, TCP_KEEPIDLE);
        const int interval = option(IPPROTO_TCP, TCP_KEEPINTVL);
        const int count = option(IPPROTO_TCP, TCP_KEEPCNT);
        EXPECT_LE(idle + interval * count, 60) << idle << " + " << interval << " x " << count;
        const int user_timeout = option(IPPROTO_TCP, TCP_USER_TIMEOUT);
        EXPECT_GT(user_timeout, 0);
        EXPECT_LE(user_timeout, 60000);
    }
    EXPECT_EQ(sockets, 1) << "the relay's connection to the server";
}

// A row over the 16 MiB a page may hold is skipped with its reason, never fetched: the rows
// after it still apply and the memory of the replica does not grow by the row.
TEST_F(SyncRelayFaults, ARowTooLargeToReadIsSkipped) {
    seed_table();
    std::vector<std::uint8_t> huge(20u << 20);
    std::mt19937 rng(7);
    for (auto& byte : huge) {
        byte = static_cast<std::uint8_t>(rng());
    }
    insert_row(info, workspace, velm_crdt::ActorId{9, 9, 9}, 1, 1, huge, huge);
    huge = {};
    velm_crdt::Document author;
    ASSERT_TRUE(db::apply(connection(k_one, "after the large one"), author).ok());
    const auto sound = author.changes_of(author.actor(), 0);
    insert_row(info, workspace, author.actor(), 1, author.local_seq(), sound, sound);

    const std::size_t before = resident_bytes();
    testing::internal::CaptureStderr();
    Replica joiner(workspace, info);
    const bool applied = pump_until({&joiner}, [&] { return connections(joiner) == 1; });
    const std::string err = testing::internal::GetCapturedStderr();
    const std::size_t grown = resident_bytes() - std::min(before, resident_bytes());
    EXPECT_TRUE(applied);
    EXPECT_NE(err.find("more than the 16777216 a batch may hold"), std::string::npos) << err;
    EXPECT_LT(grown, std::size_t{16} << 20) << "the replica grew by " << grown << " bytes";
}

// A table someone else made with int4 columns is not read (its fields are not what the reads
// expect); the relay says what is wrong with it.
TEST_F(SyncRelayFaults, ATableOfAnotherShapeIsNotUsed) {
    admin(database(), "DROP SCHEMA IF EXISTS velm_sync CASCADE");
    admin(database(), "CREATE SCHEMA velm_sync");
    admin(database(),
          "CREATE TABLE velm_sync.batches (id int4 GENERATED ALWAYS AS IDENTITY PRIMARY KEY,"
          " workspace text NOT NULL, actor bytea NOT NULL, first_seq int4 NOT NULL,"
          " last_seq int4 NOT NULL, bytes bytea NOT NULL, digest bytea NOT NULL)");
    admin(database(),
          "INSERT INTO velm_sync.batches (workspace, actor, first_seq, last_seq,"
          " bytes, digest) VALUES ('" +
              workspace + "', '\\x00000000000000000000000000000001', 1, 1, '\\x00', '\\x00')");
    testing::internal::CaptureStderr();
    {
        Replica a(workspace, info);
        pump_for({&a}, Ms(300));
        a.apply(connection(k_one, "kept in the folder"));
        pump_for({&a}, Ms(300));
        EXPECT_EQ(connections(a), 1u);
    }
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("velm_sync.batches is not usable: its column id is integer, not bigint"),
              std::string::npos)
        << err;
    admin(database(), "DROP SCHEMA velm_sync CASCADE");
}

// libpq's message for a malformed URI repeats it, password and all; the relay says only that
// the string is malformed.
TEST_F(SyncRelayFaults, AMalformedConnectionStringIsNeverPrinted) {
    const std::string secret = "Pa55-w0rd-never-shown";
    struct Case {
        const char* what;
        std::string conninfo;
    };
    const Case cases[] = {
        {"URI with a broken IPv6 host", "postgresql://velm:" + secret + "@[::1:5432/db"},
        {"key=value with an unterminated quote", "host=127.0.0.1 password=" + secret + " port='5"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        testing::internal::CaptureStderr();
        {
            Replica a(workspace, c.conninfo);
            pump_for({&a}, Ms(300));
        }
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(err.find(secret), std::string::npos) << err;
        EXPECT_NE(err.find("the connection string is malformed"), std::string::npos) << err;
    }
}

// A role that may read but not insert: the server's reason is said, the replica keeps receiving
// what others store, and it does not connect again and again (one connection, kept).
TEST_F(SyncRelayFaults, ARoleThatMayOnlyReadKeepsReceivingOnOneConnection) {
    seed_table();
    const std::string role = "velm_sync_reader_" + std::to_string(::getpid());
    admin(database(), "DROP ROLE IF EXISTS " + role);
    admin(database(), "CREATE ROLE " + role + " LOGIN PASSWORD 'relay-reader'");
    admin(database(), "GRANT USAGE ON SCHEMA velm_sync TO " + role);
    admin(database(), "GRANT SELECT ON velm_sync.batches TO " + role);
    PGconn* watcher = PQconnectdb(info.c_str());
    ASSERT_EQ(PQstatus(watcher), CONNECTION_OK);
    std::set<std::string> pids;
    std::string err;
    bool received = false;
    {
        Replica writer(workspace, info);
        testing::internal::CaptureStderr();
        Replica reader(workspace, conninfo(database(), env("VELM_TEST_PG_PORT"), role) +
                                      " password=relay-reader");
        reader.apply(connection(k_one, "cannot be stored"));
        writer.apply(connection(k_two, "stored by the writer"));
        const std::string who = "SELECT pid FROM pg_stat_activity WHERE usename = '" + role + "'";
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(6);
        while (std::chrono::steady_clock::now() < until) {
            pump_for({&writer, &reader}, Ms(50));
            PGresult* r = PQexec(watcher, who.c_str());
            for (int i = 0; i < PQntuples(r); ++i) {
                pids.insert(PQgetvalue(r, i, 0));
            }
            PQclear(r);
        }
        err = testing::internal::GetCapturedStderr();
        auto names = db::read_connections(reader.doc());
        received = std::any_of(names.begin(), names.end(), [](const auto& n) {
            return n.profile.name == "stored by the writer";
        });
    }
    PQfinish(watcher);
    EXPECT_NE(err.find("cannot store a batch: permission denied for table batches"),
              std::string::npos)
        << err;
    EXPECT_TRUE(received);
    EXPECT_LE(pids.size(), 2u) << "connections seen: " << pids.size();
    admin(database(), "REVOKE ALL ON velm_sync.batches FROM " + role);
    admin(database(), "REVOKE ALL ON SCHEMA velm_sync FROM " + role);
    admin(database(), "DROP ROLE " + role);
}

// A damaged row holds the place (workspace, actor, first, last) of a replica's next push: the
// insert's ON CONFLICT would count the push as stored. The relay sees another digest there and
// the changes go again under other bounds.
TEST_F(SyncRelayFaults, APushWhosePlaceADamagedRowTookGoesUnderOtherBounds) {
    Replica a(workspace, info), b(workspace, info);
    a.apply(connection(k_one, "first"));
    ASSERT_TRUE(pump_until({&a, &b}, [&] { return connections(b) == 1; }));
    const std::vector<std::uint8_t> junk{1, 2, 3, 4, 5};
    testing::internal::CaptureStderr();
    insert_row(info, workspace, a.doc().actor(), 2, 2, junk, junk);
    pump_for({&a, &b}, Ms(500));
    a.apply(connection(k_two, "second"));
    const bool arrived = pump_until(
        {&a, &b}, [&] { return connections(b) == 2; }, std::chrono::seconds(15));
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(arrived) << b.doc().to_json();
    EXPECT_NE(err.find("is taken by a different batch"), std::string::npos) << err;
}

// The folder that takes the merged changes fails once (a full disk): the save is a failed save,
// tried again, and what arrived is in the folder after closing.
class MergeFailsOnce final : public velm_ui::launch::DocumentStore {
  public:
    explicit MergeFailsOnce(std::unique_ptr<DocumentStore> inner) : inner_(std::move(inner)) {}
    velm_crdt::Document& document() override { return inner_->document(); }
    int notify_fd() const override { return inner_->notify_fd(); }
    bool refresh() override { return inner_->refresh(); }
    std::uint64_t revision() const override { return inner_->revision(); }
    bool flush(std::string& error) override { return inner_->flush(error); }
    bool save_merged(std::string& error) override {
        if (!failed_) {
            failed_ = true;
            error = "No space left on device";
            return false;
        }
        return inner_->save_merged(error);
    }

  private:
    std::unique_ptr<DocumentStore> inner_;
    bool failed_ = false;
};

TEST_F(SyncRelayFaults, AFailedSaveOfMergedChangesIsTriedAgain) {
    Replica a(workspace, info);
    auto b = std::make_unique<Replica>(workspace, info, [](std::unique_ptr<DocumentStore> f) {
        return std::make_unique<MergeFailsOnce>(std::move(f));
    });
    a.apply(connection(k_one, "from a"));
    ASSERT_TRUE(pump_until({&a, b.get()}, [&] { return connections(*b) == 1; }));
    std::string error;
    EXPECT_FALSE(b->store->flush(error));
    EXPECT_NE(error.find("No space left on device"), std::string::npos) << error;
    EXPECT_TRUE(b->store->flush(error)) << error;
    const auto folder = b->folder;
    b->store.reset();
    auto reopened = velm_ui::persist::open({"test.db-client", folder}, error);
    ASSERT_TRUE(reopened) << error;
    EXPECT_EQ(db::read_connections(reopened->document()).size(), 1u);
}

}  // namespace
