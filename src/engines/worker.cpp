#include "engines/worker.h"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <system_error>
#include <utility>

#include "engines/cancel_slot.h"
#include "engines/channel.h"
#include "engines/live_connection.h"

namespace db {

struct WorkerShared {
    Channel<WorkerRequest> requests;
    Channel<WorkerReply> replies;
    CancelSlot cancel_slot;
    std::mutex callback_mutex;
    WorkerHandle::ReplyCallback on_reply;
};

namespace {

constexpr const char* k_no_live_connection = "No live connection";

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

class Worker {
  public:
    explicit Worker(WorkerShared& shared) : shared_(shared) {}

    // One reply for every request except Shutdown (nullopt).
    std::optional<WorkerReply> handle(const WorkerRequest& request) {
        if (const auto* c = std::get_if<Connect>(&request)) {
            return connect(c->record);
        }
        if (const auto* r = std::get_if<Run>(&request)) {
            return run(*r);
        }
        if (const auto* b = std::get_if<Browse>(&request)) {
            return browse(*b);
        }
        return std::nullopt;
    }

    // The reply that still answers a request whose handling threw.
    static WorkerReply failure_reply(const WorkerRequest& request, std::string message) {
        if (const auto* c = std::get_if<Connect>(&request)) {
            return ConnectFailed{c->record.name, std::move(message), c->record.id};
        }
        if (const auto* r = std::get_if<Run>(&request)) {
            return QueryFinished{Error{std::move(message)}, std::nullopt, r->connection_id,
                                 r->serial};
        }
        const auto& b = std::get<Browse>(request);
        return Page{Error{std::move(message)}, b.schema, b.relation, b.connection_id, b.offset};
    }

    void discard_pending() {
        if (live_) {
            live_->discard_pending();
        }
    }

  private:
    WorkerReply connect(const ConnectionRecord& record) {
        Outcome<LiveConnectionPtr> opened = open_connection(record);
        if (!opened) {
            live_.reset();
            return ConnectFailed{record.name, opened.error(), record.id};
        }
        LiveConnectionPtr fresh = std::move(opened).value();
        // A connection whose catalogue cannot be read still counts as open.
        Outcome<Catalog> catalog = fresh->load_catalog();
        live_ = std::move(fresh);
        return Connected{record.name, catalog ? std::move(catalog).value() : Catalog{}, record.id};
    }

    WorkerReply run(const Run& request) {
        if (!live_) {
            return QueryFinished{Error{k_no_live_connection}, std::nullopt, request.connection_id,
                                 request.serial};
        }
        std::optional<Outcome<ResultSet>> outcome;
        {
            shared_.cancel_slot.fill(live_->cancel_token(), request.connection_id, request.serial);
            SlotGuard guard(shared_.cancel_slot, request.connection_id, request.serial);
            outcome.emplace(live_->run_statement(request.sql));
        }
        std::optional<Catalog> catalog;
        if (outcome->ok() && !outcome->value().returns_rows) {
            Outcome<Catalog> reloaded = live_->load_catalog();
            if (reloaded) {
                catalog = std::move(reloaded).value();
            }
        }
        return QueryFinished{std::move(*outcome), std::move(catalog), request.connection_id,
                             request.serial};
    }

    WorkerReply browse(const Browse& request) {
        if (!live_) {
            return Page{Error{k_no_live_connection}, request.schema, request.relation,
                        request.connection_id, request.offset};
        }
        std::string sql = page_statement(live_->engine(), request.schema, request.relation,
                                         request.limit, request.offset);
        return Page{live_->run_statement(sql), request.schema, request.relation,
                    request.connection_id, request.offset};
    }

    WorkerShared& shared_;
    LiveConnectionPtr live_;
};

void notify_reply(WorkerShared& shared) {
    WorkerHandle::ReplyCallback callback;
    {
        std::lock_guard lock(shared.callback_mutex);
        callback = shared.on_reply;
    }
    if (callback) {
        try {
            callback();
        } catch (...) {
        }
    }
}

void worker_loop(WorkerShared& shared, Worker& worker) {
    for (;;) {
        std::optional<WorkerRequest> request = shared.requests.receive();
        if (!request) {
            return;
        }
        std::optional<WorkerReply> reply;
        try {
            reply = worker.handle(*request);
        } catch (const std::exception& e) {
            reply = Worker::failure_reply(*request, e.what());
        } catch (...) {
            reply = Worker::failure_reply(*request, "Unexpected failure on the database worker");
        }
        if (!reply) {
            return;  // Shutdown
        }
        if (!shared.replies.send(std::move(*reply))) {
            return;
        }
        notify_reply(shared);
        try {
            worker.discard_pending();
        } catch (...) {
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

WorkerHandle WorkerHandle::start(ReplyCallback on_reply) {
    WorkerHandle handle;
    handle.shared_ = std::make_shared<WorkerShared>();
    handle.shared_->on_reply = std::move(on_reply);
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

std::vector<WorkerReply> WorkerHandle::poll() {
    std::vector<WorkerReply> replies;
    if (!shared_) {
        return replies;
    }
    while (std::optional<WorkerReply> reply = shared_->replies.try_receive()) {
        replies.push_back(std::move(*reply));
        if (pending_ > 0) {
            pending_ -= 1;
        }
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
        replies.push_back(std::move(*reply));
        pending_ -= 1;
    }
    return replies;
}

bool WorkerHandle::cancel(const Uuid& connection_id, std::uint64_t serial) {
    if (!shared_) {
        return false;
    }
    std::optional<CancelToken> token = shared_->cancel_slot.token_for(connection_id, serial);
    if (!token) {
        return false;
    }
    start_cancel(*token);
    return true;
}

void WorkerHandle::set_reply_callback(ReplyCallback on_reply) {
    if (!shared_) {
        return;
    }
    std::lock_guard lock(shared_->callback_mutex);
    shared_->on_reply = std::move(on_reply);
}

}  // namespace db
