// The "db-worker" thread and the interface side's handle on it. Every database call runs on the
// worker, one request at a time in the order sent; exactly one reply answers each request (none
// for Shutdown), in the same order. The cancel slot and the connect in progress are the only state
// shared with the worker.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "engines/apply_edits.h"
#include "engines/bound_statement.h"
#include "engines/catalog.h"
#include "engines/connection_record.h"
#include "engines/csv_file_export.h"
#include "engines/outcome.h"
#include "engines/result_rest.h"
#include "engines/result_set.h"
#include "engines/table_page.h"
#include "engines/uuid.h"

namespace db {

// Requests. Connect carries a complete copy of the record, password included.
struct Connect {
    ConnectionRecord record;
};

struct Run {
    std::string sql;
    Uuid connection_id;
    std::uint64_t serial = 0;
};

// One page of a relation (table_page.h); without a key, At pages by offset as before.
struct Browse {
    std::string schema;
    std::string relation;
    Uuid connection_id;
    std::uint64_t limit = 100;
    std::uint64_t offset = 0;
    PageMove move = PageMove::At;
    std::vector<std::string> key{};
    std::optional<PageOrder> order{};
    std::vector<Cell> boundary{};
    std::uint64_t serial = 0;
};

// Every row of a read-only statement, or of a whole relation in the order of `relation`
// (table_page.h), streamed into a new CSV file (csv_file_export.h). Cancelled like a Run of the
// same serial, or through `progress`.
struct ExportRows {
    Uuid connection_id;
    std::uint64_t serial = 0;
    std::string sql;                     // empty for a relation
    std::optional<PageSpec> relation{};  // the relation, its key and its sort
    std::string path;
    std::shared_ptr<ExportProgress> progress{};
};

// Staged table edits, run as one unit (apply_edits.h).
struct ApplyEdits {
    std::vector<BoundStatement> statements;
    Uuid connection_id;
};

// The next rows of the Run `run_serial` whose rest was left open (result_rest.h). Cancelled like
// a Run of its own `serial`.
struct FetchMore {
    Uuid connection_id;
    std::uint64_t run_serial = 0;
    std::uint64_t serial = 0;
};

struct Shutdown {};

using WorkerRequest =
    std::variant<Connect, Run, Browse, ApplyEdits, ExportRows, FetchMore, Shutdown>;

// Replies. Each echoes the identity fields of its request so stale replies can be recognised.
struct Connected {
    std::string name;
    CatalogPtr catalog;  // never null; frozen and indexed on the worker
    Uuid connection_id;
    // The catalogue came without its row counts: a RowsCounted reply follows.
    bool counts_follow = false;
};

// The connected catalogue again, now with its row counts (same relations, same names).
struct RowsCounted {
    CatalogPtr catalog;  // never null
    Uuid connection_id;
};

struct ConnectFailed {
    std::string name;
    std::string error;
    Uuid connection_id;
};

struct QueryFinished {
    Outcome<ResultSet> outcome;
    CatalogPtr catalog;  // only after a statement without result columns, else null
    Uuid connection_id;
    std::uint64_t serial = 0;
    bool rest_open = false;  // the rows past the first batch wait on the worker (FetchMore)
};

struct MoreRows {
    MoreBatch batch;
    Uuid connection_id;
    std::uint64_t run_serial = 0;
    std::uint64_t serial = 0;
};

struct Page {
    Outcome<ResultSet> outcome;
    std::string schema;
    std::string relation;
    Uuid connection_id;
    std::uint64_t offset = 0;  // the request's
    std::uint64_t serial = 0;
    // How the page was read (table_page.h).
    std::uint64_t first_row = 0;
    std::vector<Cell> first_key{};
    std::vector<Cell> last_key{};
    bool keyed = false;
    std::optional<std::uint64_t> total{};
    std::vector<std::vector<Cell>> row_keys{};  // every row's key, in the page's order
};

struct EditsApplied {
    ApplyResult result;
    Uuid connection_id;
};
struct ExportFinished {
    Outcome<std::uint64_t> rows;  // the rows written, or why no file was made
    std::string path;
    Uuid connection_id;
    std::uint64_t serial = 0;
};

using WorkerReply = std::variant<Connected, ConnectFailed, QueryFinished, Page, EditsApplied,
                                 ExportFinished, MoreRows, RowsCounted>;

struct WorkerShared;  // the two channels, the cancel slot and the wake callback

// Owned by the session and used only on the interface thread. Dropping it interrupts the
// running statement, drops the requests still queued and waits for the worker thread to end.
class WorkerHandle {
  public:
    // Called on the worker thread right after each reply is queued, so the interface thread can
    // be woken instead of polling. Must be thread-safe and must not block.
    using ReplyCallback = std::function<void()>;

    // Spawns the "db-worker" thread. The program stops with "spawn db worker thread" when the
    // thread cannot be created.
    // `clock` (monotonic nanoseconds, monotonic_ns when empty) times the idle close of an open
    // rest.
    static WorkerHandle start(ReplyCallback on_reply = {}, MonotonicClock clock = {});

    WorkerHandle(WorkerHandle&& other) noexcept;
    WorkerHandle& operator=(WorkerHandle&& other) noexcept;
    WorkerHandle(const WorkerHandle&) = delete;
    WorkerHandle& operator=(const WorkerHandle&) = delete;
    ~WorkerHandle();

    // Never blocks. A request sent after the worker has ended is dropped silently. Run, Browse and
    // ApplyEdits are answered only for the connection the worker has open (by id); any other is
    // refused.
    void send(WorkerRequest request);
    // Every reply already waiting, in arrival order, without blocking.
    std::vector<WorkerReply> poll();
    // Blocks until every pending request is answered (or the worker is gone).
    std::vector<WorkerReply> wait_all();
    // Interrupts the Run (connection_id, serial) if it is the one executing now; true when an
    // interruption was started.
    bool cancel(const Uuid& connection_id, std::uint64_t serial);
    // Stops the Connect for `connection_id` if it is the one in progress now: it is answered
    // ConnectFailed with "Connect cancelled" and leaves nothing open. True when it was running.
    bool cancel_connect(const Uuid& connection_id);
    // Whether the Run (connection_id, serial) is the one executing now.
    bool executing(const Uuid& connection_id, std::uint64_t serial) const;
    // Replaces the reply callback given to start.
    void set_reply_callback(ReplyCallback on_reply);

    // Requests sent whose replies have not been received yet.
    std::uint64_t pending() const { return pending_; }

  private:
    WorkerHandle() = default;
    void shutdown();

    std::shared_ptr<WorkerShared> shared_;
    std::optional<std::thread> thread_;
    std::uint64_t pending_ = 0;
};

}  // namespace db
