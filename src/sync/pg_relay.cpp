/*
 * Shares batches of changes between clients through one PostgreSQL table, on a thread of its own.
 * Pushed batches wait in the outbox until they are inserted; rows from other writers go to the
 * inbox, which take() empties for the interface thread. Each connection goes through the same
 * order: connect, prepare, read what lies past the cursor, then serve until something fails, after
 * which the loop waits and reconnects. One mutex guards what both threads touch, and two event
 * descriptors wake the side that sleeps. The cursor and the unsent batches outlive a lost
 * connection.
 */
#include "sync/pg_relay.h"

#include <libpq-fe.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include <openssl/sha.h>

#include "crdt/unique_fd.h"

namespace db::sync {
namespace {

using velm_crdt::RelayBatch;
using velm_crdt::detail::UniqueFd;

// A connection that failed to open must still go through PQfinish, which is why connect() puts the
// pointer in a Conn before it looks at the status.
struct ConnCloser {
    void operator()(PGconn* c) const { PQfinish(c); }
};
struct ResultClearer {
    void operator()(PGresult* r) const { PQclear(r); }
};
using Conn = std::unique_ptr<PGconn, ConnCloser>;
using Res = std::unique_ptr<PGresult, ResultClearer>;

// Must stay equal to the channel named in prepare's LISTEN statement, or inserts would wake
// nobody.
constexpr const char* k_channel = "velm_sync";
constexpr int k_digest = SHA256_DIGEST_LENGTH;
// Serialises inserts, so that a reader's cursor (the highest id read) never passes an id that
// commits later; and, separately, the first creation of the table.
constexpr const char* k_insert_lock = "SELECT pg_advisory_xact_lock(7645063198724516001)";
constexpr const char* k_create_lock = "SELECT pg_advisory_xact_lock(7645063198724516002)";
// Must equal the LIMIT in read_new's query: a page shorter than this is what ends its loop.
constexpr int k_read_page = 500;
constexpr std::chrono::milliseconds k_backoff_first{100};
constexpr std::chrono::milliseconds k_backoff_max{5000};
constexpr std::chrono::seconds k_connect_timeout{10};

// Adds one to the descriptor's counter, so several signals before a drain merge into one wake-up.
// A signal sent while nobody polls is kept, and the next poll returns at once.
void signal(int fd) {
    std::uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(fd, &one, sizeof one);
}

// Resets the counter to zero. The descriptors are non-blocking, so draining one that was not
// signalled returns immediately.
void drain(int fd) {
    std::uint64_t n = 0;
    [[maybe_unused]] ssize_t r = ::read(fd, &n, sizeof n);
}

void log(const std::string& what) {
    // Never the connection string: it may hold a password.
    std::fprintf(stderr, "velm: workspace sync: %s\n", what.c_str());
}

std::string server_error(PGconn* conn) {
    std::string e = PQerrorMessage(conn);
    while (!e.empty() && (e.back() == '\n' || e.back() == ' ')) {
        e.pop_back();
    }
    return e;
}

// PostgreSQL's binary format sends integers with the highest byte first. Bytes 0 0 0 0 0 0 1 2
// give 1 * 256 + 2 = 258. The cast to unsigned keeps a byte of 0x80 or more from being
// sign-extended over the bytes already read.
std::uint64_t be64(const char* p) {
    std::uint64_t v = 0;
    for (int i = 0; i < 8; ++i) {
        v = (v << 8) | static_cast<unsigned char>(p[i]);
    }
    return v;
}

// Stored beside each batch, so a row damaged on the server or on the way is refused rather than
// decoded into changes its writer never made.
std::array<unsigned char, k_digest> digest_of(const std::vector<std::uint8_t>& bytes) {
    std::array<unsigned char, k_digest> d{};
    SHA256(bytes.data(), bytes.size(), d.data());
    return d;
}

// The inverse of be64, filled from the last byte backwards: 258 puts 2 in p[7], 1 in p[6] and zero
// in the rest.
void put_be64(char* p, std::uint64_t v) {
    for (int i = 7; i >= 0; --i) {
        p[i] = static_cast<char>(v & 0xff);
        v >>= 8;
    }
}

class PgRelay final : public velm_crdt::Relay {
  public:
    explicit PgRelay(RelaySettings settings)
        : settings_(std::move(settings)),
          notify_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)),
          wake_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
        // Started in the body, when all the members that run() uses have been constructed.
        thread_ = std::thread([this] {
            pthread_setname_np(pthread_self(), "db-sync");
            run();
        });
    }

    // The flag is set before the signal: a thread woken first could still read false and go back
    // to sleep. The join comes before any member is destroyed, since the thread uses them to its
    // end.
    ~PgRelay() override {
        stop_ = true;
        signal(wake_.get());
        thread_.join();
    }

    int notify_fd() const override { return notify_.get(); }

    // Draining and emptying happen under the lock that the relay thread also holds when it signals
    // news. A signal therefore cannot be swallowed here while its batches stay behind in the
    // inbox.
    velm_crdt::RelayNews take() override {
        std::lock_guard lock(mutex_);
        drain(notify_.get());
        velm_crdt::RelayNews news;
        news.received = std::move(inbox_);
        inbox_.clear();
        news.caught_up = caught_up_;
        return news;
    }

    // Does no network work: the batch is queued and the relay thread woken. Batches pushed while
    // disconnected stay queued, in order, until serve() sends them.
    void push(RelayBatch batch) override {
        {
            std::lock_guard lock(mutex_);
            outbox_.push_back(std::move(batch));
        }
        signal(wake_.get());
    }

  private:
    // The wait doubles after each failed round: 100, 200, 400 ms and so on to 3200, then 5000. It
    // returns to 100 once a connection has been prepared and read. Caught up is announced after
    // that first read, so by then the inbox has received the rows found in the table.
    void run() {
        auto backoff = k_backoff_first;
        while (!stop_) {
            Conn conn = connect();
            if (stop_) {
                return;
            }
            if (conn && prepare(conn.get()) && read_new(conn.get())) {
                backoff = k_backoff_first;
                announce_caught_up();
                serve(conn.get());
            }
            conn.reset();
            if (stop_) {
                return;
            }
            sleep_or_stop(backoff);
            backoff = std::min(backoff * 2, k_backoff_max);
        }
    }

    // Connects without blocking the stop request: libpq's asynchronous start, polled together
    // with the wake descriptor.
    Conn connect() {
        // The connection string is passed as dbname, which the final argument 1 tells libpq to
        // expand. Later entries win, so a string that sets its own application name or timeout
        // overrides the two values before it.
        const char* keys[] = {"application_name", "connect_timeout", "dbname", nullptr};
        const char* values[] = {"velm-db-client-sync", "10", settings_.conninfo.c_str(), nullptr};
        Conn conn(PQconnectStartParams(keys, values, 1));
        if (!conn || PQstatus(conn.get()) == CONNECTION_BAD) {
            report_once(conn ? server_error(conn.get()) : "out of memory");
            return nullptr;
        }
        // libpq leaves the timeout to the caller when connecting asynchronously, hence a deadline
        // of our own.
        const auto deadline = std::chrono::steady_clock::now() + k_connect_timeout;
        // libpq's protocol asks for a wait until the socket is writable before the first
        // PQconnectPoll.
        PostgresPollingStatusType st = PGRES_POLLING_WRITING;
        while (st != PGRES_POLLING_OK) {
            if (st == PGRES_POLLING_FAILED) {
                report_once(server_error(conn.get()));
                return nullptr;
            }
            // Built anew each round because libpq may change sockets while connecting. It also
            // leaves revents at zero when poll is interrupted, so the loop simply goes round
            // again.
            pollfd fds[2] = {{PQsocket(conn.get()),
                              static_cast<short>(st == PGRES_POLLING_READING ? POLLIN : POLLOUT),
                              0},
                             {wake_.get(), POLLIN, 0}};
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) {
                report_once("the server did not answer in time");
                return nullptr;
            }
            if (::poll(fds, 2, static_cast<int>(left.count())) < 0 && errno != EINTR) {
                return nullptr;
            }
            if (stop_) {
                return nullptr;
            }
            if (fds[1].revents & POLLIN) {
                drain(wake_.get());  // a push while connecting: served once connected
            }
            if (fds[0].revents != 0) {
                st = PQconnectPoll(conn.get());
            }
        }
        reported_.clear();
        // Silences libpq's default of printing notices to stderr, such as those the IF NOT EXISTS
        // statements raise.
        PQsetNoticeProcessor(conn.get(), [](void*, const char*) {}, nullptr);
        return conn;
    }

    // The table and schema when missing (a role that may only read and insert finds them made),
    // and the notification channel.
    bool prepare(PGconn* c) {
        // to_regclass gives NULL for a missing table where a plain query would raise an error.
        Res exists(PQexec(c, "SELECT to_regclass('velm_sync.batches') IS NOT NULL"));
        if (PQresultStatus(exists.get()) != PGRES_TUPLES_OK) {
            return fail(c, "cannot look for the table");
        }
        if (std::strcmp(PQgetvalue(exists.get(), 0, 0), "t") != 0) {
            // The lock is held until COMMIT, so two clients starting on an empty database create
            // the objects one after the other. IF NOT EXISTS alone does not prevent a clash
            // between simultaneous creators.
            const char* steps[] = {
                "BEGIN",
                k_create_lock,
                "CREATE SCHEMA IF NOT EXISTS velm_sync",
                "CREATE TABLE IF NOT EXISTS velm_sync.batches ("
                " id bigint GENERATED ALWAYS AS IDENTITY PRIMARY KEY,"
                " workspace text NOT NULL,"
                " actor bytea NOT NULL,"
                " first_seq bigint NOT NULL,"
                " last_seq bigint NOT NULL,"
                " bytes bytea NOT NULL,"
                " digest bytea NOT NULL,"
                " UNIQUE (workspace, actor, first_seq, last_seq))",
                "CREATE INDEX IF NOT EXISTS batches_by_workspace"
                " ON velm_sync.batches (workspace, id)",
                "COMMIT",
            };
            for (const char* sql : steps) {
                if (!command(c, sql)) {
                    command(c, "ROLLBACK");
                    return fail(c, "cannot create the table velm_sync.batches");
                }
            }
        }
        // Listening belongs to the session, so it is repeated on every connection. It must come
        // before run() calls read_new: a batch committed between the two steps is then announced,
        // where the opposite order could miss it.
        if (!command(c, "LISTEN velm_sync")) {
            return fail(c, "cannot listen for new batches");
        }
        return true;
    }

    // Reads every row after the cursor, page by page, into the inbox.
    bool read_new(PGconn* c) {
        for (;;) {
            char cursor[8];
            put_be64(cursor, static_cast<std::uint64_t>(cursor_));
            const char* params[] = {settings_.workspace.c_str(), cursor};
            const int lengths[] = {0, 8};
            const int formats[] = {0, 1};
            Res r(PQexecParams(c,
                               "SELECT id, actor, first_seq, last_seq, bytes, digest"
                               " FROM velm_sync.batches WHERE workspace = $1 AND id > $2::int8"
                               " ORDER BY id LIMIT 500",
                               2, nullptr, params, lengths, formats, 1));
            if (PQresultStatus(r.get()) != PGRES_TUPLES_OK) {
                return fail(c, "cannot read new batches");
            }
            const int rows = PQntuples(r.get());
            std::vector<RelayBatch> got;
            for (int i = 0; i < rows; ++i) {
                const auto id = static_cast<std::int64_t>(be64(PQgetvalue(r.get(), i, 0)));
                // Moves on before the row is checked, so a skipped row is not fetched again on
                // every later read.
                cursor_ = std::max(cursor_, id);
                if (own_ids_.erase(id) > 0) {
                    continue;  // this relay's own insert coming back
                }
                RelayBatch b;
                // The length is tested before the copy because actor is a fixed-size array.
                if (PQgetlength(r.get(), i, 1) != static_cast<int>(b.actor.size())) {
                    log("skipped batch " + std::to_string(id) + ": its actor is not 16 bytes");
                    continue;
                }
                std::memcpy(b.actor.data(), PQgetvalue(r.get(), i, 1), b.actor.size());
                b.first_seq = be64(PQgetvalue(r.get(), i, 2));
                b.last_seq = be64(PQgetvalue(r.get(), i, 3));
                const char* bytes = PQgetvalue(r.get(), i, 4);
                b.bytes.assign(bytes, bytes + PQgetlength(r.get(), i, 4));
                const auto d = digest_of(b.bytes);
                if (PQgetlength(r.get(), i, 5) != k_digest ||
                    std::memcmp(d.data(), PQgetvalue(r.get(), i, 5), k_digest) != 0) {
                    log("skipped batch " + std::to_string(id) + ": its bytes are damaged");
                    continue;
                }
                got.push_back(std::move(b));
            }
            if (!got.empty()) {
                std::lock_guard lock(mutex_);
                for (auto& b : got) {
                    inbox_.push_back(std::move(b));
                }
                signal(notify_.get());
            }
            if (rows < k_read_page) {
                return true;
            }
        }
    }

    // Connected: sends what waits, then sleeps until a notification, a push or a stop.
    void serve(PGconn* c) {
        for (;;) {
            // Comes before the poll so that batches queued during an outage, whose wake-ups have
            // already been drained, are sent without waiting for another push.
            if (!send_outbox(c)) {
                return;
            }
            // Notifications that arrived with the answers to our own statements are already in
            // libpq's queue: the socket will not say so again.
            if (take_notifies(c) && !read_new(c)) {
                return;
            }
            // A push that lands after send_outbox has left its signal in the descriptor, so this
            // endless wait returns at once.
            pollfd fds[2] = {{PQsocket(c), POLLIN, 0}, {wake_.get(), POLLIN, 0}};
            if (::poll(fds, 2, -1) < 0 && errno != EINTR) {
                return;
            }
            if (stop_) {
                return;
            }
            if (fds[1].revents & POLLIN) {
                drain(wake_.get());
            }
            if (fds[0].revents != 0) {
                // PQnotifies looks only at what libpq has already read, so the socket's input must
                // be consumed first.
                if (!PQconsumeInput(c)) {
                    fail(c, "lost the server");
                    return;
                }
                if (take_notifies(c) && !read_new(c)) {
                    return;
                }
            }
        }
    }

    // Whether a notification for this workspace came.
    bool take_notifies(PGconn* c) {
        bool news = false;
        while (PGnotify* n = PQnotifies(c)) {
            news = news || settings_.workspace == n->extra;
            PQfreemem(n);
        }
        return news;
    }

    // Sends the oldest batch first and removes it once insert() has committed, so a failed batch
    // stays at the front for the next connection. The lock is released during the database work,
    // letting push() proceed; the front cannot change meanwhile, as this thread alone removes
    // batches.
    bool send_outbox(PGconn* c) {
        for (;;) {
            RelayBatch b;
            {
                std::lock_guard lock(mutex_);
                if (outbox_.empty()) {
                    return true;
                }
                b = outbox_.front();
            }
            if (!insert(c, b)) {
                command(c, "ROLLBACK");
                return fail(c, "cannot store a batch");
            }
            std::lock_guard lock(mutex_);
            outbox_.pop_front();
        }
    }

    // The lock is taken before the row gets its id and lasts until COMMIT. Without it, id 7 could
    // commit after id 8, and a reader whose cursor had reached 8 would never see 7.
    bool insert(PGconn* c, const RelayBatch& b) {
        if (!command(c, "BEGIN") || !command(c, k_insert_lock)) {
            return false;
        }
        char first[8], last[8];
        put_be64(first, b.first_seq);
        put_be64(last, b.last_seq);
        const auto digest = digest_of(b.bytes);
        const char* params[] = {settings_.workspace.c_str(),
                                reinterpret_cast<const char*>(b.actor.data()),
                                first,
                                last,
                                reinterpret_cast<const char*>(b.bytes.data()),
                                reinterpret_cast<const char*>(digest.data())};
        const int lengths[] = {0, static_cast<int>(b.actor.size()), 8, 8,
                               static_cast<int>(b.bytes.size()), k_digest};
        const int formats[] = {0, 1, 1, 1, 1, 1};
        Res r(PQexecParams(c,
                           "INSERT INTO velm_sync.batches"
                           " (workspace, actor, first_seq, last_seq, bytes, digest)"
                           " VALUES ($1, $2, $3::int8, $4::int8, $5, $6)"
                           " ON CONFLICT DO NOTHING RETURNING id",
                           6, nullptr, params, lengths, formats, 1));
        if (PQresultStatus(r.get()) != PGRES_TUPLES_OK) {
            return false;
        }
        // Stays -1 when the batch is already stored, for example after a COMMIT whose answer was
        // lost. The insert then returns no row, and the batch still counts as sent.
        std::int64_t id = -1;
        if (PQntuples(r.get()) == 1) {
            id = static_cast<std::int64_t>(be64(PQgetvalue(r.get(), 0, 0)));
        }
        // Sent inside the transaction, so listeners are told after the commit, when the row can be
        // read, and not at all after a rollback.
        const char* notify_params[] = {k_channel, settings_.workspace.c_str()};
        Res n(PQexecParams(c, "SELECT pg_notify($1, $2)", 2, nullptr, notify_params, nullptr,
                           nullptr, 0));
        if (PQresultStatus(n.get()) != PGRES_TUPLES_OK || !command(c, "COMMIT")) {
            return false;
        }
        // The id is remembered and the cursor left alone. With the cursor at 10, another writer's
        // row 11 and our own 12, moving to 12 would skip 11. An id of -1 is not kept, because
        // read_new would never meet it and erase it.
        if (id > cursor_) {
            own_ids_.insert(id);
        }
        return true;
    }

    // Accepts rows as well as plain completion, because the lock statements are SELECTs. A null
    // result counts as a failure.
    bool command(PGconn* c, const char* sql) {
        Res r(PQexec(c, sql));
        const auto st = PQresultStatus(r.get());
        return st == PGRES_COMMAND_OK || st == PGRES_TUPLES_OK;
    }

    bool fail(PGconn* c, const std::string& what) {
        report_once(what + ": " + server_error(c));
        return false;
    }

    // An outage is reported once, not at every retry.
    void report_once(const std::string& what) {
        if (reported_ != what) {
            reported_ = what;
            log(what);
        }
    }

    // Happens once in the relay's life; a reconnect does not announce it again.
    void announce_caught_up() {
        std::lock_guard lock(mutex_);
        if (!caught_up_) {
            caught_up_ = true;
            signal(notify_.get());
        }
    }

    // The time left is worked out again after each wake-up, so pushes do not stretch the wait.
    // Without the drain, one push would make every following poll return at once.
    void sleep_or_stop(std::chrono::milliseconds d) {
        pollfd fd{wake_.get(), POLLIN, 0};
        const auto until = std::chrono::steady_clock::now() + d;
        while (!stop_) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                until - std::chrono::steady_clock::now());
            if (left.count() <= 0) {
                return;
            }
            ::poll(&fd, 1, static_cast<int>(left.count()));
            drain(wake_.get());  // pushes wait for the connection; only a stop cuts this short
        }
    }

    const RelaySettings settings_;
    UniqueFd notify_;  // to the interface thread: news waits
    UniqueFd wake_;    // to the relay thread: a push or a stop
    std::atomic<bool> stop_{false};

    // Guards outbox_, inbox_ and caught_up_.
    std::mutex mutex_;
    std::deque<RelayBatch> outbox_;
    std::vector<RelayBatch> inbox_;
    bool caught_up_ = false;

    // The relay thread's own state.
    std::int64_t cursor_ = 0;
    // Ids this relay inserted and has not yet read back; read_new removes each as it passes.
    std::set<std::int64_t> own_ids_;
    std::string reported_;

    std::thread thread_;
};

}  // namespace

// An empty variable counts as unset: an empty connection string turns sharing off, and an empty
// name keeps the default workspace.
std::optional<RelaySettings> settings_from_environment() {
    const char* conninfo = std::getenv("VELM_WORKSPACE_SYNC");
    if (conninfo == nullptr || *conninfo == '\0') {
        return std::nullopt;
    }
    RelaySettings s;
    s.conninfo = conninfo;
    if (const char* name = std::getenv("VELM_WORKSPACE_NAME"); name != nullptr && *name != '\0') {
        s.workspace = name;
    }
    return s;
}

std::unique_ptr<velm_crdt::Relay> start_pg_relay(RelaySettings settings) {
    return std::make_unique<PgRelay>(std::move(settings));
}

}  // namespace db::sync
