#include "engines/worker.h"

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <system_error>
#include <utility>

#include "engines/cancel_slot.h"
#include "engines/channel.h"
#include "engines/classify.h"
#include "engines/connect_abort.h"
#include "engines/live_connection.h"

namespace db {

struct WorkerShared {
    Channel<WorkerRequest> requests;
    Channel<WorkerReply> replies;
    CancelSlot cancel_slot;
    // The connect running now, if any, and the record it is for.
    std::mutex connect_mutex;
    std::shared_ptr<ConnectAbort> connect_abort;
    Uuid connecting_id;
    // Set by the handle when it closes: the worker takes no further request.
    std::atomic<bool> stopping{false};
    std::mutex callback_mutex;
    // Replaced whole, never changed in place: the worker takes it under the lock and calls it
    // without, and taking it costs no copy of the function and what it captured.
    std::shared_ptr<const WorkerHandle::ReplyCallback> on_reply;
    MonotonicClock clock;
};

namespace {

constexpr const char* k_no_live_connection = "No live connection";
constexpr const char* k_other_connection = "That connection is not open; connect to it first";
constexpr const char* k_closing = "Database Client is closing";
constexpr const char* k_export_changes_data =
    "A statement that changes data cannot be exported whole: it would run again";

// How long the worker waits, after a statement, for a cancel request still on its way to the
// server; past it the request can no longer be told apart from one for the next statement, but a
// server that does not answer must not stop the worker.
constexpr std::chrono::milliseconds k_cancel_delivery_bound{5000};

// How often an idle worker with an open rest looks at the clock.
constexpr std::int64_t k_idle_check_ns = 1'000'000'000;

// Empties the cancel slot when the Run ends, however it ends.
class SlotGuard {
  public:
    SlotGuard(CancelSlot& slot, const Uuid& connection_id, std::uint64_t serial)
        : slot_(slot), connection_id_(connection_id), serial_(serial) {}
    SlotGuard(const SlotGuard&) = delete;
    SlotGuard& operator=(const SlotGuard&) = delete;
    ~SlotGuard() { slot_.clear(connection_id_, serial_); }

  private:
    CancelSlot& slot_;
    const Uuid& connection_id_;
    std::uint64_t serial_;
};

void notify_reply(WorkerShared& shared);
void notify_progress(WorkerShared& shared);

class Worker {
  public:
    explicit Worker(WorkerShared& shared) : shared_(shared) {}

    // One reply for every request except Shutdown (nullopt).
    std::optional<WorkerReply> handle(const WorkerRequest& request) {
        expire_rest();
        const auto* more = std::get_if<FetchMore>(&request);
        // Nothing else runs on the connection while a result's rest is open on it.
        if (rest_ && (!more || more->run_serial != rest_->run_serial())) {
            rest_.reset();
        }
        if (more) {
            return fetch_more(*more);
        }
        if (const auto* c = std::get_if<Connect>(&request)) {
            return connect(c->record);
        }
        if (const auto* r = std::get_if<Run>(&request)) {
            return run(*r);
        }
        if (const auto* b = std::get_if<Browse>(&request)) {
            return browse(*b);
        }
        if (const auto* a = std::get_if<ApplyEdits>(&request)) {
            return apply_edits(*a);
        }
        if (const auto* e = std::get_if<ExportRows>(&request)) {
            return export_rows(*e);
        }
        return std::nullopt;
    }

    // The reply that still answers a request whose handling threw.
    static WorkerReply failure_reply(const WorkerRequest& request, std::string message) {
        if (const auto* c = std::get_if<Connect>(&request)) {
            return ConnectFailed{c->record.name, std::move(message), c->record.id};
        }
        if (const auto* r = std::get_if<Run>(&request)) {
            return QueryFinished{Error{std::move(message)}, nullptr, r->connection_id, r->serial};
        }
        if (const auto* a = std::get_if<ApplyEdits>(&request)) {
            return EditsApplied{ApplyResult{false, false, std::nullopt, std::move(message)},
                                a->connection_id};
        }
        if (const auto* e = std::get_if<ExportRows>(&request)) {
            return ExportFinished{Error{std::move(message)}, e->path, e->connection_id, e->serial};
        }
        if (const auto* f = std::get_if<FetchMore>(&request)) {
            return MoreRows{{Error{std::move(message)}, RestState::Closed},
                            f->connection_id,
                            f->run_serial,
                            f->serial};
        }
        const auto& b = std::get<Browse>(request);
        return Page{Error{std::move(message)}, b.schema, b.relation,
                    b.connection_id,           b.offset, b.serial};
    }

    // What follows the reply just sent: the row counts of a catalogue sent without them.
    std::optional<WorkerReply> follow_up() {
        CatalogPtr uncounted = std::exchange(uncounted_, nullptr);
        if (!uncounted) {
            return std::nullopt;
        }
        Catalog counted = *uncounted;
        uncounted.reset();
        if (live_) {
            (void)interruptible(live_id_, 0, [&] {
                live_->count_rows(counted);
                return true;
            });
        }
        return RowsCounted{share_catalog(std::move(counted)), live_id_};
    }

    // When the open rest has been idle too long, if there is one.
    std::optional<std::int64_t> rest_deadline() const {
        return rest_ ? std::optional<std::int64_t>(rest_->idle_deadline()) : std::nullopt;
    }

    // True when it closed the open rest.
    bool expire_rest() {
        if (rest_ && shared_.clock() >= rest_->idle_deadline()) {
            rest_.reset();
            return true;
        }
        return false;
    }

  private:
    // Runs `work` with the connection's token in the cancel slot under (connection_id, serial),
    // unless the handle is closing. The slot is filled before `stopping` is read, so a closing
    // handle either sees the token or is seen here.
    template <class F>
    auto interruptible(const Uuid& connection_id, std::uint64_t serial, F work)
        -> std::optional<decltype(work())> {
        shared_.cancel_slot.fill(live_->cancel_token(), connection_id, serial);
        SlotGuard guard(shared_.cancel_slot, connection_id, serial);
        if (shared_.stopping.load()) {
            return std::nullopt;
        }
        return work();
    }

    // Frozen here, so the interface thread receives the catalogue ready to share and search.
    CatalogPtr load_catalog(const Uuid& connection_id) {
        std::optional<Outcome<Catalog>> loaded =
            interruptible(connection_id, 0, [this] { return live_->load_catalog(); });
        // A connection whose catalogue cannot be read still counts as open.
        if (!loaded || !*loaded) {
            return nullptr;
        }
        return share_catalog(std::move(*loaded).value());
    }

    WorkerReply connect(const ConnectionRecord& record) {
        uncounted_.reset();
        auto abort = std::make_shared<ConnectAbort>();
        {
            std::lock_guard lock(shared_.connect_mutex);
            shared_.connect_abort = abort;
            shared_.connecting_id = record.id;
        }
        if (shared_.stopping.load()) {
            abort->cancel();
        }
        Outcome<LiveConnectionPtr> opened = open_connection(record, abort.get());
        {
            std::lock_guard lock(shared_.connect_mutex);
            shared_.connect_abort.reset();
        }
        if (!opened) {
            live_.reset();
            return ConnectFailed{record.name, opened.error(), record.id};
        }
        live_ = std::move(opened).value();
        live_id_ = record.id;
        // The tree is shown from the catalogue alone; the counts follow in a reply of their own.
        std::optional<Outcome<Catalog>> loaded =
            interruptible(record.id, 0, [this] { return live_->load_catalog_uncounted(); });
        if (!loaded || !*loaded) {
            return Connected{record.name, empty_shared_catalog(), record.id};
        }
        CatalogPtr catalog = share_catalog(std::move(*loaded).value());
        const bool apart = live_->counts_apart();
        if (apart) {
            uncounted_ = catalog;
        }
        return Connected{record.name, std::move(catalog), record.id, apart};
    }

    // Why a request for `connection_id` cannot run here, if it cannot: a statement meant for
    // one connection must never run on another.
    std::optional<std::string> refusal(const Uuid& connection_id) const {
        if (!live_) {
            return k_no_live_connection;
        }
        if (connection_id != live_id_) {
            return k_other_connection;
        }
        return std::nullopt;
    }

    WorkerReply run(const Run& request) {
        if (std::optional<std::string> refused = refusal(request.connection_id)) {
            return QueryFinished{Error{std::move(*refused)}, nullptr, request.connection_id,
                                 request.serial};
        }
        // The rest of a read stays open past the cap; a change is dealt with whole.
        const bool keep_rest = !needs_confirmation(request.sql);
        std::optional<KeptResult> kept;
        std::optional<Outcome<ResultSet>> outcome =
            interruptible(request.connection_id, request.serial, [&]() -> Outcome<ResultSet> {
                if (!keep_rest) {
                    return live_->run_statement(request.sql);
                }
                Outcome<KeptResult> read = live_->run_keeping_rest(request.sql);
                if (!read) {
                    return Error{read.error()};
                }
                kept.emplace(std::move(read).value());
                return kept->first;
            });
        // A cancel of this run still travelling must not reach what follows it.
        shared_.cancel_slot.wait_for_deliveries(k_cancel_delivery_bound);
        if (!outcome) {
            return QueryFinished{Error{k_closing}, nullptr, request.connection_id, request.serial};
        }
        if (kept && kept->rest) {
            rest_.emplace(*kept, request.serial, shared_.clock());
            return QueryFinished{std::move(*outcome), nullptr, request.connection_id,
                                 request.serial, true};
        }
        CatalogPtr catalog;
        if (outcome->ok() && !outcome->value().returns_rows) {
            catalog = load_catalog(request.connection_id);
        }
        return QueryFinished{std::move(*outcome), std::move(catalog), request.connection_id,
                             request.serial};
    }

    WorkerReply browse(const Browse& request) {
        if (std::optional<std::string> refused = refusal(request.connection_id)) {
            return Page{Error{std::move(*refused)}, request.schema, request.relation,
                        request.connection_id,      request.offset, request.serial};
        }
        const PageSpec spec{request.schema, request.relation, request.key,    request.order,
                            request.move,   request.limit,    request.offset, request.boundary};
        std::optional<PageRead> read = interruptible(
            request.connection_id, 0, [this, &spec] { return read_table_page(*live_, spec); });
        if (!read) {
            return Page{Error{k_closing},      request.schema, request.relation,
                        request.connection_id, request.offset, request.serial};
        }
        return Page{std::move(read->outcome),
                    request.schema,
                    request.relation,
                    request.connection_id,
                    request.offset,
                    request.serial,
                    read->first_row,
                    std::move(read->first_key),
                    std::move(read->last_key),
                    read->keyed,
                    read->total,
                    std::move(read->row_keys)};
    }

    WorkerReply export_rows(const ExportRows& request) {
        const auto finished = [&request](Outcome<std::uint64_t> rows) {
            return ExportFinished{std::move(rows), request.path, request.connection_id,
                                  request.serial};
        };
        if (std::optional<std::string> refused = refusal(request.connection_id)) {
            return finished(Error{std::move(*refused)});
        }
        BoundStatement statement;
        if (request.relation) {
            statement = relation_statement(live_->engine(), *request.relation);
        } else if (needs_confirmation(request.sql)) {
            return finished(Error{k_export_changes_data});
        } else {
            statement.append(request.sql);
        }
        ExportProgress fallback;
        ExportProgress& progress = request.progress ? *request.progress : fallback;
        WorkerShared& shared = shared_;
        std::optional<Outcome<std::uint64_t>> written =
            interruptible(request.connection_id, request.serial, [&] {
                return export_csv_file(*live_, statement, request.path, progress,
                                       [&shared] { notify_progress(shared); });
            });
        shared_.cancel_slot.wait_for_deliveries(k_cancel_delivery_bound);
        // A cancel that interrupted the read reads as the cancel it was.
        if (written && !*written && progress.cancelled.load()) {
            written = Outcome<std::uint64_t>(Error{k_export_cancelled});
        }
        return finished(written ? std::move(*written) : Outcome<std::uint64_t>(Error{k_closing}));
    }

    WorkerReply apply_edits(const ApplyEdits& request) {
        if (std::optional<std::string> refused = refusal(request.connection_id)) {
            return EditsApplied{ApplyResult{false, false, std::nullopt, std::move(*refused)},
                                request.connection_id};
        }
        return EditsApplied{apply_statements(*live_, request.statements), request.connection_id};
    }

    WorkerReply fetch_more(const FetchMore& request) {
        const auto reply = [&request](MoreBatch batch) {
            return MoreRows{std::move(batch), request.connection_id, request.run_serial,
                            request.serial};
        };
        if (std::optional<std::string> refused = refusal(request.connection_id)) {
            return reply({Error{std::move(*refused)}, RestState::Closed});
        }
        if (!rest_) {
            return reply({ResultSet{}, RestState::Closed});
        }
        std::optional<MoreBatch> batch =
            interruptible(request.connection_id, request.serial,
                          [this] { return rest_->fetch(shared_.clock()); });
        shared_.cancel_slot.wait_for_deliveries(k_cancel_delivery_bound);
        if (!batch) {
            rest_.reset();
            return reply({Error{k_closing}, RestState::Closed});
        }
        if (batch->state != RestState::Open) {
            rest_.reset();
        }
        return reply(std::move(*batch));
    }

    WorkerShared& shared_;
    LiveConnectionPtr live_;
    Uuid live_id_;          // the record live_ was opened for
    CatalogPtr uncounted_;  // sent without its row counts; counted after the reply
    // Declared after the connection so that it is closed before the connection goes.
    std::optional<ResultRest> rest_;
};

// The password has done its work once the connection is open (or failed to open).
void forget_password(WorkerRequest& request) {
    if (auto* c = std::get_if<Connect>(&request)) {
        std::fill(c->record.password.begin(), c->record.password.end(), '\0');
        c->record.password.clear();
        c->record.password.shrink_to_fit();
    }
}

// Progress has no reply of its own: the interface thread is only woken to read it.
void notify_progress(WorkerShared& shared) {
    notify_reply(shared);
}

void notify_reply(WorkerShared& shared) {
    std::shared_ptr<const WorkerHandle::ReplyCallback> callback;
    {
        std::lock_guard lock(shared.callback_mutex);
        callback = shared.on_reply;
    }
    if (callback && *callback) {
        try {
            (*callback)();
        } catch (...) {
        }
    }
}

void worker_loop(WorkerShared& shared, Worker& worker) {
    for (;;) {
        const std::optional<std::int64_t> deadline = worker.rest_deadline();
        // Only the worker closes the request channel: nothing from a timed receive is a timeout.
        // The wait is cut into seconds, so that a clock other than the monotonic one is followed.
        std::optional<WorkerRequest> request =
            deadline
                ? shared.requests.receive_for(std::min(*deadline - shared.clock(), k_idle_check_ns))
                : shared.requests.receive();
        if (shared.stopping.load()) {
            return;
        }
        if (!request) {
            if (!deadline) {
                return;
            }
            // The interface learns of the close with its next poll.
            if (worker.expire_rest()) {
                notify_reply(shared);
            }
            continue;
        }
        std::optional<WorkerReply> reply;
        try {
            reply = worker.handle(*request);
        } catch (const std::exception& e) {
            reply = Worker::failure_reply(*request, e.what());
        } catch (...) {
            reply = Worker::failure_reply(*request, "Unexpected failure on the database worker");
        }
        forget_password(*request);
        if (!reply) {
            return;  // Shutdown
        }
        if (!shared.replies.send(std::move(*reply))) {
            return;
        }
        notify_reply(shared);
        if (std::optional<WorkerReply> follow = worker.follow_up()) {
            if (!shared.replies.send(std::move(*follow))) {
                return;
            }
            notify_reply(shared);
        }
    }
}

void worker_main(const std::shared_ptr<WorkerShared>& shared) {
    pthread_setname_np(pthread_self(), "db-worker");
    {
        Worker worker(*shared);
        try {
            worker_loop(*shared, worker);
        } catch (...) {
            // Only an allocation failure while building a failure reply gets here.
        }
        // Later requests are refused; leaving this scope closes the connection before a
        // waiting interface thread is released.
        shared->requests.close();
    }
    shared->replies.close();
}

}  // namespace

WorkerHandle WorkerHandle::start(ReplyCallback on_reply, MonotonicClock clock) {
    WorkerHandle handle;
    handle.shared_ = std::make_shared<WorkerShared>();
    handle.shared_->clock = clock ? std::move(clock) : MonotonicClock(monotonic_ns);
    handle.shared_->on_reply = std::make_shared<const ReplyCallback>(std::move(on_reply));
    try {
        handle.thread_.emplace([shared = handle.shared_] { worker_main(shared); });
    } catch (const std::system_error&) {
        std::fputs("spawn db worker thread\n", stderr);
        std::abort();
    }
    return handle;
}

WorkerHandle::WorkerHandle(WorkerHandle&& other) noexcept
    : shared_(std::move(other.shared_)),
      thread_(std::move(other.thread_)),
      pending_(std::exchange(other.pending_, 0)) {
    other.thread_.reset();
}

WorkerHandle& WorkerHandle::operator=(WorkerHandle&& other) noexcept {
    if (this != &other) {
        shutdown();
        shared_ = std::move(other.shared_);
        thread_ = std::move(other.thread_);
        other.thread_.reset();
        pending_ = std::exchange(other.pending_, 0);
    }
    return *this;
}

WorkerHandle::~WorkerHandle() {
    shutdown();
}

void WorkerHandle::shutdown() {
    if (shared_) {
        // Closing must not wait for a long statement, nor for the requests queued behind it.
        shared_->stopping.store(true);
        shared_->cancel_slot.cancel_any();
        {
            std::lock_guard lock(shared_->connect_mutex);
            if (shared_->connect_abort) {
                shared_->connect_abort->cancel();
            }
        }
        shared_->requests.send(Shutdown{});
    }
    if (thread_ && thread_->joinable()) {
        thread_->join();
    }
    thread_.reset();
    shared_.reset();
    pending_ = 0;
}

void WorkerHandle::send(WorkerRequest request) {
    pending_ += 1;
    if (!shared_ || !shared_->requests.send(std::move(request))) {
        if (pending_ > 0) {
            pending_ -= 1;
        }
    }
}

namespace {

// A reply that announces another one keeps the request pending until that one arrives.
std::size_t replies_to_follow(const WorkerReply& reply) {
    const auto* connected = std::get_if<Connected>(&reply);
    return connected != nullptr && connected->counts_follow ? 1 : 0;
}

}  // namespace

std::vector<WorkerReply> WorkerHandle::poll() {
    std::vector<WorkerReply> replies;
    if (!shared_) {
        return replies;
    }
    while (std::optional<WorkerReply> reply = shared_->replies.try_receive()) {
        if (pending_ > 0) {
            pending_ -= 1;
        }
        pending_ += replies_to_follow(*reply);
        replies.push_back(std::move(*reply));
    }
    return replies;
}

std::vector<WorkerReply> WorkerHandle::wait_all() {
    std::vector<WorkerReply> replies;
    while (pending_ > 0) {
        std::optional<WorkerReply> reply;
        if (shared_) {
            reply = shared_->replies.receive();
        }
        if (!reply) {
            pending_ = 0;
            break;
        }
        pending_ -= 1;
        pending_ += replies_to_follow(*reply);
        replies.push_back(std::move(*reply));
    }
    return replies;
}

bool WorkerHandle::cancel_connect(const Uuid& connection_id) {
    if (!shared_) {
        return false;
    }
    std::lock_guard lock(shared_->connect_mutex);
    if (!shared_->connect_abort || shared_->connecting_id != connection_id) {
        return false;
    }
    shared_->connect_abort->cancel();
    return true;
}

bool WorkerHandle::cancel(const Uuid& connection_id, std::uint64_t serial) {
    if (!shared_) {
        return false;
    }
    return shared_->cancel_slot.cancel(connection_id, serial);
}

bool WorkerHandle::executing(const Uuid& connection_id, std::uint64_t serial) const {
    return shared_ && shared_->cancel_slot.holds(connection_id, serial);
}

void WorkerHandle::set_reply_callback(ReplyCallback on_reply) {
    if (!shared_) {
        return;
    }
    auto replacement = std::make_shared<const ReplyCallback>(std::move(on_reply));
    std::lock_guard lock(shared_->callback_mutex);
    shared_->on_reply.swap(replacement);
}

}  // namespace db
