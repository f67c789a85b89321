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
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include <openssl/sha.h>

#include "crdt/batch_claims.h"
#include "crdt/unique_fd.h"
#include "sync/conninfo_text.h"

namespace db::sync {
namespace {

using velm_crdt::RelayBatch;
using velm_crdt::detail::UniqueFd;
using Ms = std::chrono::milliseconds;
using SteadyClock = std::chrono::steady_clock;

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

constexpr const char* k_channel = "velm_sync";
constexpr int k_digest = SHA256_DIGEST_LENGTH;
// Serialises inserts, so that a reader's cursor (the highest id read) never passes an id that
// commits later; and, separately, the first creation of the table.
constexpr const char* k_insert_lock = "SELECT pg_advisory_xact_lock(7645063198724516001)";
constexpr const char* k_create_lock = "SELECT pg_advisory_xact_lock(7645063198724516002)";
// What one page of reading may hold: rows, and bytes (a larger row is skipped).
constexpr const char* k_page_rows = "500";
constexpr std::int64_t k_page_bytes = 16 * 1024 * 1024;
constexpr std::chrono::seconds k_connect_timeout{10};
// How long closing waits for the relay's thread before leaving it to end on its own.
constexpr Ms k_join_deadline{1000};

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

// A binary int8 field; false when it is null or not 8 bytes.
bool int8_field(const PGresult* r, int row, int col, std::uint64_t& out) {
    if (PQgetisnull(r, row, col) || PQgetlength(r, row, col) != 8) {
        return false;
    }
    const char* p = PQgetvalue(r, row, col);
    out = 0;
    for (int i = 0; i < 8; ++i) {
        out = (out << 8) | static_cast<unsigned char>(p[i]);
    }
    return true;
}

// The waits between attempts: doubling up to 5 s, then every 30 s.
class Backoff {
  public:
    Ms next() {
        const Ms now = step_;
        step_ = step_ >= k_last ? k_slow : std::min(step_ * 2, k_last);
        return now;
    }
    void reset() { step_ = k_first; }

  private:
    static constexpr Ms k_first{100};
    static constexpr Ms k_last{5000};
    static constexpr Ms k_slow{30000};
    Ms step_ = k_first;
};

// Everything the relay's thread works with. Shared with the thread, so that a close that does
// not wait for it (the thread may be inside libpq) leaves it nothing that goes away.
class Core {
  public:
    explicit Core(RelaySettings settings)
        : settings_(std::move(settings)),
          notify_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)),
          wake_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

    int notify_fd() const { return notify_.get(); }

    void stop() {
        stop_ = true;
        signal(wake_.get());
    }

    // True when the thread ended within `deadline`.
    bool wait_done(Ms deadline) {
        std::unique_lock lock(mutex_);
        return done_cv_.wait_for(lock, deadline, [this] { return done_; });
    }

    velm_crdt::RelayNews take() {
        std::lock_guard lock(mutex_);
        drain(notify_.get());
        velm_crdt::RelayNews news;
        news.reset = std::exchange(reset_, false);
        news.received = std::move(inbox_);
        inbox_.clear();
        news.caught_up = caught_up_;
        news.taken = std::move(taken_);
        taken_.clear();
        return news;
    }

    void push(RelayBatch batch) {
        {
            std::lock_guard lock(mutex_);
            outbox_.push_back(std::move(batch));
        }
        signal(wake_.get());
    }

    void run() {
        pthread_setname_np(pthread_self(), "db-sync");
        Backoff backoff;
        while (!stop_) {
            Conn conn = connect();
            if (conn && prepare(conn.get()) && read_new(conn.get())) {
                backoff.reset();
                announce_caught_up();
                serve(conn.get());
            }
            conn.reset();
            if (stop_) {
                break;
            }
            sleep_or_stop(backoff.next());
        }
        std::lock_guard lock(mutex_);
        done_ = true;
        done_cv_.notify_all();
    }

  private:
    // Connects without blocking the stop request: libpq's asynchronous start, polled together
    // with the wake descriptor. Keepalives notice a connection the network dropped silently.
    Conn connect() {
        if (!conninfo_checked_) {
            conninfo_checked_ = true;
            std::string description;
            if (!describe_conninfo(settings_.conninfo, description)) {
                malformed_ = true;
            }
            where_ = description;
        }
        if (malformed_) {
            report_once("cannot connect: the connection string is malformed");
            return nullptr;
        }
        const char* keys[] = {"application_name",
                              "connect_timeout",
                              "keepalives",
                              "keepalives_idle",
                              "keepalives_interval",
                              "keepalives_count",
                              "tcp_user_timeout",
                              "dbname",
                              nullptr};
        const char* values[] = {"velm-db-client-sync",      "10",   "1", "20", "10", "3", "60000",
                                settings_.conninfo.c_str(), nullptr};
        Conn conn(PQconnectStartParams(keys, values, 1));
        if (!conn || PQstatus(conn.get()) == CONNECTION_BAD) {
            report_once("cannot connect to " + where_ + ": " + connection_error(conn.get()));
            return nullptr;
        }
        const auto deadline = SteadyClock::now() + k_connect_timeout;
        PostgresPollingStatusType st = PGRES_POLLING_WRITING;
        while (st != PGRES_POLLING_OK) {
            if (st == PGRES_POLLING_FAILED) {
                report_once("cannot connect to " + where_ + ": " + connection_error(conn.get()));
                return nullptr;
            }
            pollfd fds[2] = {
                {PQsocket(conn.get()),
                 static_cast<short>(st == PGRES_POLLING_READING ? POLLIN : POLLOUT), 0},
                {wake_.get(), POLLIN, 0}};
            auto left = std::chrono::duration_cast<Ms>(deadline - SteadyClock::now());
            if (left.count() <= 0) {
                report_once("cannot connect to " + where_ + ": the server did not answer in time");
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
        PQsetNoticeProcessor(
            conn.get(), [](void*, const char*) {}, nullptr);
        if (PQsetnonblocking(conn.get(), 1) != 0) {
            report_once("cannot connect to " + where_ + ": " + connection_error(conn.get()));
            return nullptr;
        }
        return conn;
    }

    // libpq's words about a failed connection, without the connection string they may repeat.
    std::string connection_error(PGconn* c) const {
        return scrub_conninfo(c ? PQerrorMessage(c) : "out of memory", settings_.conninfo);
    }

    // Waits, together with the wake descriptor, until libpq has a whole result; false on a stop
    // or a lost connection.
    bool await_result(PGconn* c) {
        for (;;) {
            if (stop_) {
                return false;
            }
            const int flushed = PQflush(c);
            if (flushed < 0 || !PQconsumeInput(c)) {
                return false;
            }
            if (flushed == 0 && !PQisBusy(c)) {
                return true;
            }
            short events = POLLIN;
            if (flushed == 1) {
                events |= POLLOUT;
            }
            pollfd fds[2] = {{PQsocket(c), events, 0}, {wake_.get(), POLLIN, 0}};
            if (::poll(fds, 2, -1) < 0 && errno != EINTR) {
                return false;
            }
            if (fds[1].revents & POLLIN) {
                // A push: the serving loop looks at the outbox after every statement.
                drain(wake_.get());
            }
        }
    }

    // Runs one statement asynchronously; its result (the error one if any), or null when the
    // relay stops or the connection is gone (the reason is then in last_error_).
    Res exec(PGconn* c, const char* sql, int n = 0, const char* const* values = nullptr,
             const int* lengths = nullptr, const int* formats = nullptr, int binary = 0) {
        last_error_.clear();
        const int sent = PQsendQueryParams(c, sql, n, nullptr, values, lengths, formats, binary);
        if (!sent) {
            last_error_ = trimmed(PQerrorMessage(c));
            return nullptr;
        }
        Res kept;
        for (;;) {
            if (!await_result(c)) {
                last_error_ = stop_ ? "stopped" : trimmed(PQerrorMessage(c));
                return nullptr;
            }
            PGresult* r = PQgetResult(c);
            if (r == nullptr) {
                break;
            }
            const auto st = PQresultStatus(r);
            if (!kept || st == PGRES_FATAL_ERROR) {
                kept.reset(r);
            } else {
                PQclear(r);
            }
        }
        if (kept && PQresultStatus(kept.get()) == PGRES_FATAL_ERROR) {
            const char* primary = PQresultErrorField(kept.get(), PG_DIAG_MESSAGE_PRIMARY);
            last_error_ = primary ? primary : trimmed(PQresultErrorMessage(kept.get()));
        }
        return kept;
    }

    bool command(PGconn* c, const char* sql) {
        Res r = exec(c, sql);
        const auto st = r ? PQresultStatus(r.get()) : PGRES_FATAL_ERROR;
        return st == PGRES_COMMAND_OK || st == PGRES_TUPLES_OK;
    }

    // The answer of a one-value query as text; nullopt on an error.
    std::optional<std::string> value(PGconn* c, const char* sql, int n = 0,
                                     const char* const* values = nullptr) {
        Res r = exec(c, sql, n, values);
        if (!r || PQresultStatus(r.get()) != PGRES_TUPLES_OK || PQntuples(r.get()) != 1 ||
            PQnfields(r.get()) != 1) {
            return std::nullopt;
        }
        return std::string(PQgetisnull(r.get(), 0, 0) ? "" : PQgetvalue(r.get(), 0, 0));
    }

    // The table and schema when missing (a role that may only read and insert finds them made),
    // their shape, the store's identity, and the notification channel.
    bool prepare(PGconn* c) {
        auto exists = value(c, "SELECT to_regclass('velm_sync.batches') IS NOT NULL");
        if (!exists) {
            return fail("cannot look for the table");
        }
        if (*exists != "t") {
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
                "CREATE TABLE IF NOT EXISTS velm_sync.epoch (epoch text NOT NULL)",
                "INSERT INTO velm_sync.epoch SELECT gen_random_uuid()::text"
                " WHERE NOT EXISTS (SELECT 1 FROM velm_sync.epoch)",
                "COMMIT",
            };
            for (const char* sql : steps) {
                if (!command(c, sql)) {
                    const std::string why = last_error_;
                    command(c, "ROLLBACK");
                    last_error_ = why;
                    return fail("cannot create the table velm_sync.batches");
                }
            }
        }
        if (!check_shape(c) || !check_identity(c)) {
            return false;
        }
        if (!command(c, "LISTEN velm_sync")) {
            return fail("cannot listen for new batches");
        }
        return true;
    }

    // Column types and NOT NULLs: a table made by someone else is read only when its fields
    // are what the reads expect.
    bool check_shape(PGconn* c) {
        Res r = exec(c,
                     "SELECT attname, format_type(atttypid, atttypmod), attnotnull"
                     " FROM pg_attribute WHERE attrelid = 'velm_sync.batches'::regclass"
                     " AND attnum > 0 AND NOT attisdropped");
        if (!r || PQresultStatus(r.get()) != PGRES_TUPLES_OK) {
            return fail("cannot read the columns of velm_sync.batches");
        }
        std::map<std::string, std::pair<std::string, bool>> have;
        for (int i = 0; i < PQntuples(r.get()); ++i) {
            have[PQgetvalue(r.get(), i, 0)] = {PQgetvalue(r.get(), i, 1),
                                               std::strcmp(PQgetvalue(r.get(), i, 2), "t") == 0};
        }
        const std::pair<const char*, const char*> want[] = {
            {"id", "bigint"},        {"workspace", "text"},  {"actor", "bytea"},
            {"first_seq", "bigint"}, {"last_seq", "bigint"}, {"bytes", "bytea"},
            {"digest", "bytea"}};
        for (const auto& [name, type] : want) {
            auto it = have.find(name);
            std::string wrong;
            if (it == have.end()) {
                wrong = std::string("it has no column ") + name;
            } else if (it->second.first != type) {
                wrong =
                    std::string("its column ") + name + " is " + it->second.first + ", not " + type;
            } else if (!it->second.second) {
                wrong = std::string("its column ") + name + " may be null";
            }
            if (!wrong.empty()) {
                report_once("the table velm_sync.batches is not usable: " + wrong);
                return false;
            }
        }
        return true;
    }

    // A store that lost its table (recreated, restored, the schema dropped) is another store:
    // its identity (the table's and its epoch row's) changed, or its ids went backwards. What
    // was read of the old one and what it was taken to hold then start over.
    bool check_identity(PGconn* c) {
        auto table = value(c, "SELECT 'velm_sync.batches'::regclass::oid::text");
        if (!table) {
            return fail("cannot read the identity of velm_sync.batches");
        }
        std::string identity = *table;
        if (auto has_epoch = value(c, "SELECT to_regclass('velm_sync.epoch') IS NOT NULL");
            has_epoch && *has_epoch == "t") {
            // A role that may not read it still has the table's own identity.
            if (auto epoch = value(c, "SELECT min(epoch) FROM velm_sync.epoch")) {
                identity += "/" + *epoch;
            }
        }
        const char* params[] = {settings_.workspace.c_str()};
        auto highest = value(c,
                             "SELECT coalesce(max(id), 0)::text FROM velm_sync.batches"
                             " WHERE workspace = $1",
                             1, params);
        if (!highest) {
            return fail("cannot read the table velm_sync.batches");
        }
        const bool backwards = std::strtoll(highest->c_str(), nullptr, 10) < cursor_;
        if (!identity_.empty() && (identity != identity_ || backwards)) {
            log("the server's table velm_sync.batches is not the one read before; reading it "
                "again and sending what it lacks");
            cursor_ = 0;
            own_ids_.clear();
            std::lock_guard lock(mutex_);
            inbox_.clear();
            taken_.clear();
            caught_up_ = false;
            reset_ = true;
            signal(notify_.get());
        }
        identity_ = identity;
        return true;
    }

    // Reads every row after the cursor into the inbox, a page at a time: at most 500 rows and
    // 16 MiB (a larger row is skipped and said so).
    bool read_new(PGconn* c) {
        for (;;) {
            char cursor[8], limit[8];
            put_be64(cursor, static_cast<std::uint64_t>(cursor_));
            put_be64(limit, static_cast<std::uint64_t>(k_page_bytes));
            const char* params[] = {settings_.workspace.c_str(), cursor, limit};
            const int lengths[] = {0, 8, 8};
            const int formats[] = {0, 1, 1};
            const std::string sql =
                std::string(
                    "SELECT id, actor, first_seq, last_seq, len,"
                    " CASE WHEN len <= $3::int8 THEN bytes END, digest FROM ("
                    "  SELECT *, sum(least(len, $3::int8)) OVER (ORDER BY id) AS upto,"
                    "   row_number() OVER (ORDER BY id) AS n FROM ("
                    "    SELECT id, actor, first_seq, last_seq, bytes, digest,"
                    "     octet_length(bytes)::int8 AS len FROM velm_sync.batches"
                    "    WHERE workspace = $1 AND id > $2::int8 ORDER BY id LIMIT ") +
                k_page_rows +
                ") r) p"
                " WHERE n = 1 OR upto <= $3::int8 ORDER BY id";
            Res r = exec(c, sql.c_str(), 3, params, lengths, formats, 1);
            if (!r || PQresultStatus(r.get()) != PGRES_TUPLES_OK) {
                return fail("cannot read new batches");
            }
            const int rows = PQntuples(r.get());
            std::vector<RelayBatch> got;
            for (int i = 0; i < rows; ++i) {
                std::uint64_t id = 0;
                if (!int8_field(r.get(), i, 0, id)) {
                    return fail("cannot read new batches: a row has no id");
                }
                cursor_ = std::max(cursor_, static_cast<std::int64_t>(id));
                if (own_ids_.erase(static_cast<std::int64_t>(id)) > 0) {
                    continue;  // this relay's own insert coming back
                }
                if (auto b = row_batch(r.get(), i, id)) {
                    got.push_back(std::move(*b));
                }
            }
            if (!got.empty()) {
                std::lock_guard lock(mutex_);
                for (auto& b : got) {
                    inbox_.push_back(std::move(b));
                }
                signal(notify_.get());
            }
            if (rows == 0 || stop_) {
                return !stop_;
            }
        }
    }

    // One row as a batch, every field checked; nullopt (said why) for a row not to be used.
    std::optional<RelayBatch> row_batch(const PGresult* r, int i, std::uint64_t id) {
        auto skip = [&](const std::string& why) {
            log("skipped batch " + std::to_string(id) + ": " + why);
            return std::nullopt;
        };
        RelayBatch b;
        std::uint64_t len = 0;
        if (PQgetisnull(r, i, 1) || PQgetlength(r, i, 1) != static_cast<int>(b.actor.size())) {
            return skip("its actor is not 16 bytes");
        }
        std::memcpy(b.actor.data(), PQgetvalue(r, i, 1), b.actor.size());
        if (!int8_field(r, i, 2, b.first_seq) || !int8_field(r, i, 3, b.last_seq) ||
            !int8_field(r, i, 4, len)) {
            return skip("its sequence numbers are missing");
        }
        if (len > static_cast<std::uint64_t>(k_page_bytes)) {
            return skip("it holds " + std::to_string(len) + " bytes, more than the " +
                        std::to_string(k_page_bytes) + " a batch may hold");
        }
        if (PQgetisnull(r, i, 5) || static_cast<std::uint64_t>(PQgetlength(r, i, 5)) != len) {
            return skip("its bytes are missing");
        }
        const char* bytes = PQgetvalue(r, i, 5);
        b.bytes.assign(bytes, bytes + len);
        const auto d = digest_of(b.bytes);
        if (PQgetisnull(r, i, 6) || PQgetlength(r, i, 6) != k_digest ||
            std::memcmp(d.data(), PQgetvalue(r, i, 6), k_digest) != 0) {
            return skip("its bytes are damaged");
        }
        // Here rather than on the interface thread: a large row costs its scan off the window.
        if (auto claims = velm_crdt::check_batch_claims(b.bytes, b.actor, b.first_seq, b.last_seq);
            !claims.ok()) {
            return skip(claims.error());
        }
        return b;
    }

    // Connected: sends what waits, then sleeps until a notification, a push, the next attempt
    // to store or a stop. A store the server refuses (a role without INSERT) keeps the
    // connection, and with it the reading; it is tried again per back-off step.
    void serve(PGconn* c) {
        Backoff store_backoff;
        bool retrying = false;
        SteadyClock::time_point retry_at{};
        for (;;) {
            if (stop_) {
                return;
            }
            if (!retrying || SteadyClock::now() >= retry_at) {
                switch (send_outbox(c)) {
                    case Sent::All:
                        retrying = false;
                        store_backoff.reset();
                        break;
                    case Sent::Refused:
                        retrying = true;
                        retry_at = SteadyClock::now() + store_backoff.next();
                        break;
                    case Sent::Lost:
                        return;
                }
            }
            // Notifications that arrived with the answers to our own statements are already in
            // libpq's queue: the socket will not say so again.
            if (take_notifies(c) && !read_new(c)) {
                return;
            }
            if (!outbox_empty() && !retrying) {
                continue;  // pushed while a statement ran
            }
            int timeout = -1;
            if (retrying) {
                auto left = std::chrono::duration_cast<Ms>(retry_at - SteadyClock::now());
                timeout = static_cast<int>(std::max<Ms::rep>(0, left.count()) + 1);
            }
            pollfd fds[2] = {{PQsocket(c), POLLIN, 0}, {wake_.get(), POLLIN, 0}};
            if (::poll(fds, 2, timeout) < 0 && errno != EINTR) {
                return;
            }
            if (stop_) {
                return;
            }
            if (fds[1].revents & POLLIN) {
                drain(wake_.get());
            }
            if (fds[0].revents != 0) {
                if (!PQconsumeInput(c)) {
                    last_error_ = trimmed(PQerrorMessage(c));
                    fail("lost the server");
                    return;
                }
                if (take_notifies(c) && !read_new(c)) {
                    return;
                }
            }
        }
    }

    bool outbox_empty() {
        std::lock_guard lock(mutex_);
        return outbox_.empty();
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

    enum class Sent { All, Refused, Lost };

    // Sends the outbox in order, looking for a stop between batches.
    Sent send_outbox(PGconn* c) {
        while (!stop_) {
            RelayBatch b;
            {
                std::lock_guard lock(mutex_);
                if (outbox_.empty()) {
                    return Sent::All;
                }
                b = outbox_.front();
            }
            if (!insert(c, b)) {
                if (stop_) {
                    return Sent::Lost;
                }
                const std::string why = last_error_;
                if (PQstatus(c) == CONNECTION_OK) {
                    command(c, "ROLLBACK");
                }
                last_error_ = why;
                fail("cannot store a batch");
                return PQstatus(c) == CONNECTION_OK && PQtransactionStatus(c) == PQTRANS_IDLE
                           ? Sent::Refused
                           : Sent::Lost;
            }
            std::lock_guard lock(mutex_);
            outbox_.pop_front();
        }
        return Sent::Lost;
    }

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
        const int lengths[] = {0, static_cast<int>(b.actor.size()), 8,
                               8, static_cast<int>(b.bytes.size()), k_digest};
        const int formats[] = {0, 1, 1, 1, 1, 1};
        Res r = exec(c,
                     "INSERT INTO velm_sync.batches"
                     " (workspace, actor, first_seq, last_seq, bytes, digest)"
                     " VALUES ($1, $2, $3::int8, $4::int8, $5, $6)"
                     " ON CONFLICT DO NOTHING RETURNING id",
                     6, params, lengths, formats, 1);
        if (!r || PQresultStatus(r.get()) != PGRES_TUPLES_OK) {
            return false;
        }
        std::uint64_t id = 0;
        const bool stored = PQntuples(r.get()) == 1 && int8_field(r.get(), 0, 0, id);
        if (!stored) {
            // The place was held: by this very batch (stored before, the answer lost), or by
            // another one (a damaged row) that would stand for these changes on every replica.
            Res held = exec(c,
                            "SELECT digest FROM velm_sync.batches WHERE workspace = $1"
                            " AND actor = $2 AND first_seq = $3::int8 AND last_seq = $4::int8",
                            4, params, lengths, formats, 1);
            if (!held || PQresultStatus(held.get()) != PGRES_TUPLES_OK) {
                return false;
            }
            const bool same =
                PQntuples(held.get()) == 1 && !PQgetisnull(held.get(), 0, 0) &&
                PQgetlength(held.get(), 0, 0) == k_digest &&
                std::memcmp(PQgetvalue(held.get(), 0, 0), digest.data(), k_digest) == 0;
            if (!same) {
                log("the place of changes " + std::to_string(b.first_seq) + ".." +
                    std::to_string(b.last_seq) +
                    " of an actor is taken by a different batch; they go again under other "
                    "bounds");
                std::lock_guard lock(mutex_);
                taken_.push_back({b.actor, b.first_seq, b.last_seq});
                signal(notify_.get());
            }
        }
        const char* notify_params[] = {k_channel, settings_.workspace.c_str()};
        Res n = exec(c, "SELECT pg_notify($1, $2)", 2, notify_params);
        if (!n || PQresultStatus(n.get()) != PGRES_TUPLES_OK || !command(c, "COMMIT")) {
            return false;
        }
        if (stored && static_cast<std::int64_t>(id) > cursor_) {
            own_ids_.insert(static_cast<std::int64_t>(id));
        }
        return true;
    }

    bool fail(const std::string& what) {
        report_once(what + ": " + (last_error_.empty() ? "no reason given" : last_error_));
        return false;
    }

    // An outage is reported once, not at every retry.
    void report_once(const std::string& what) {
        const std::string clean = scrub_conninfo(what, settings_.conninfo);
        if (reported_ != clean) {
            reported_ = clean;
            log(clean);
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

    void sleep_or_stop(Ms d) {
        pollfd fd{wake_.get(), POLLIN, 0};
        const auto until = SteadyClock::now() + d;
        while (!stop_) {
            auto left = std::chrono::duration_cast<Ms>(until - SteadyClock::now());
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

    std::mutex mutex_;
    std::condition_variable done_cv_;
    bool done_ = false;
    std::deque<RelayBatch> outbox_;
    std::vector<RelayBatch> inbox_;
    std::vector<velm_crdt::BatchKey> taken_;
    bool caught_up_ = false;
    bool reset_ = false;

    // The relay thread's own state.
    std::int64_t cursor_ = 0;
    std::set<std::int64_t> own_ids_;
    std::string identity_;
    std::string reported_;
    std::string last_error_;
    std::string where_;
    bool conninfo_checked_ = false;
    bool malformed_ = false;
};

class PgRelay final : public velm_crdt::Relay {
  public:
    explicit PgRelay(RelaySettings settings) : core_(std::make_shared<Core>(std::move(settings))) {
        thread_ = std::thread([core = core_] { core->run(); });
    }

    ~PgRelay() override {
        // Closing never waits on the server: past the deadline the thread ends on its own,
        // holding only the relay's shared state.
        core_->stop();
        if (core_->wait_done(k_join_deadline)) {
            thread_.join();
        } else {
            thread_.detach();
        }
    }

    int notify_fd() const override { return core_->notify_fd(); }
    velm_crdt::RelayNews take() override { return core_->take(); }
    void push(RelayBatch batch) override { core_->push(std::move(batch)); }

  private:
    std::shared_ptr<Core> core_;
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
