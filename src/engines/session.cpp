#include "engines/session.h"

#include <limits>
#include <set>
#include <utility>

#include "engines/catalog_release.h"

namespace db {

namespace {

constexpr std::string_view k_no_live_connection = "No live connection";

}  // namespace

std::string connection_subtitle(const ConnectionRecord& record) {
    switch (record.engine) {
        case Engine::Sqlite:
            if (record.file_path == ":memory:") {
                return "in-memory";
            }
            return record.file_path.empty() ? "no file" : record.file_path;
        case Engine::Postgres:
        case Engine::Mysql: {
            std::string out =
                record.host + ":" + std::to_string(record.port) + "/" + record.database;
            // The address is as the SSH server sees it; say which server that is.
            if (record.ssh.enabled) {
                out += " via " + record.ssh.host;
            }
            return out;
        }
    }
    return {};
}

Session::Session(WorkerHandle::ReplyCallback on_reply, MonotonicClock clock)
    : worker_(WorkerHandle::start(std::move(on_reply), clock)),
      clock_(clock ? std::move(clock) : MonotonicClock(monotonic_ns)) {}

void Session::send(WorkerRequest request) {
    more_.other_request();
    worker_.send(std::move(request));
}

bool Session::load_more() {
    const ConnectionRecord* active = active_record();
    if (active == nullptr || !connected() || running_ || export_ || !query_result_ ||
        !more_.can_load() || serial_counter_ == std::numeric_limits<std::uint64_t>::max()) {
        return false;
    }
    serial_counter_ += 1;
    std::optional<FetchMore> request = more_.request(serial_counter_, clock_());
    running_ = RunId{active->id, serial_counter_};
    status_ = Status::working("Loading 1,000 more rows\u2026");
    worker_.send(std::move(*request));
    return true;
}

// The pointer leads into connections_, so it must not be kept across a change to that list. An
// empty list gives null, as index 0 is not below size 0.
const ConnectionRecord* Session::active_record() const {
    return active_ < connections_.size() ? &connections_[active_] : nullptr;
}

bool Session::connected() const {
    return open_id_ && matches_active(*open_id_);
}

// Compares ids rather than indices, so choosing the active record again keeps its results. An
// index past the end is accepted and leaves no active record.
void Session::set_active(std::size_t index) {
    const ConnectionRecord* before = active_record();
    const std::optional<Uuid> before_id = before ? std::optional<Uuid>(before->id) : std::nullopt;
    active_ = index;
    const ConnectionRecord* after = active_record();
    if (!after || !before_id || after->id != *before_id) {
        forget_active_connection();
    }
}

bool Session::matches_active(const Uuid& connection_id) const {
    const ConnectionRecord* record = active_record();
    return record != nullptr && record->id == connection_id;
}

std::string Session::active_subtitle() const {
    const ConnectionRecord* record = active_record();
    return record ? connection_subtitle(*record) : std::string();
}

std::optional<std::uint64_t> Session::browse_target_row_count() const {
    if (!browse_target_) {
        return std::nullopt;
    }
    if (pager_.counted_total()) {
        return pager_.counted_total();
    }
    const Relation* relation = catalog_->find(browse_target_->schema, browse_target_->relation);
    return relation ? relation->row_count : std::nullopt;
}

void Session::set_reply_callback(WorkerHandle::ReplyCallback on_reply) {
    worker_.set_reply_callback(std::move(on_reply));
}

void Session::store_password(const Uuid& id, std::string password) {
    if (password.empty()) {
        passwords_.erase(id);
    } else {
        passwords_[id] = std::move(password);
    }
}

void Session::store_ssh_secret(const Uuid& id, std::string secret) {
    if (secret.empty()) {
        ssh_secrets_.erase(id);
    } else {
        ssh_secrets_[id] = std::move(secret);
    }
}

void Session::accept_ssh_host_key(const Uuid& id, std::string fingerprint) {
    accepted_host_keys_[id] = std::move(fingerprint);
}

void Session::accept_tls_certificate(const Uuid& id, std::string sha256, std::string pin_file) {
    for (ConnectionRecord& record : connections_) {
        if (record.id == id) {
            record.tls.pinned_cert_file = sha256.empty() ? std::string() : pin_file;
            record.tls.pinned_sha256 = std::move(sha256);
        }
    }
}

void Session::replace_connections(std::vector<ConnectionRecord> records) {
    std::set<Uuid> ids;
    for (ConnectionRecord& record : records) {
        ids.insert(record.id);
        // A password lives in the store only; it joins a copy of the record when connecting.
        if (!record.password.empty()) {
            store_password(record.id, std::exchange(record.password, std::string()));
        }
        if (!record.ssh.secret.empty()) {
            store_ssh_secret(record.id, std::exchange(record.ssh.secret, std::string()));
        }
        // The document knows nothing of open connections; keep the marks this session set.
        for (const ConnectionRecord& old : connections_) {
            if (old.id == record.id) {
                record.connected = old.connected;
                break;
            }
        }
    }
    const std::optional<Uuid> active_id =
        active_record() ? std::optional<Uuid>(active_record()->id) : std::nullopt;
    std::erase_if(passwords_, [&](const auto& entry) { return !ids.contains(entry.first); });
    std::erase_if(ssh_secrets_, [&](const auto& entry) { return !ids.contains(entry.first); });
    connections_ = std::move(records);
    if (active_id) {
        for (std::size_t i = 0; i < connections_.size(); ++i) {
            if (connections_[i].id == *active_id) {
                active_ = i;
                return;
            }
        }
    }
    active_ = 0;
    forget_active_connection();
}

Uuid Session::add_connection_local(ConnectionRecord record) {
    const Uuid id = record.id;
    store_password(id, std::exchange(record.password, std::string()));
    store_ssh_secret(id, std::exchange(record.ssh.secret, std::string()));
    connections_.push_back(std::move(record));
    active_ = connections_.size() - 1;
    connect_active();
    return id;
}

void Session::remove_connection_local(std::size_t index) {
    if (index >= connections_.size()) {
        return;
    }
    const bool removed_active = index == active_;
    passwords_.erase(connections_[index].id);
    ssh_secrets_.erase(connections_[index].id);
    connections_.erase(connections_.begin() + static_cast<std::ptrdiff_t>(index));
    // A record before the active one shifts it down; the active record stays the same one.
    if (index < active_) {
        --active_;
    }
    if (active_ >= connections_.size()) {
        active_ = connections_.empty() ? 0 : connections_.size() - 1;
    }
    // The worker still holds the removed connection: whatever is now active is not open.
    if (removed_active) {
        forget_active_connection();
    }
}

void Session::forget_active_connection() {
    open_id_.reset();
    for (ConnectionRecord& record : connections_) {
        record.connected = false;
    }
    query_result_.reset();
    page_result_.reset();
    page_row_keys_.clear();
    more_ = QueryMore{};
    empty_catalog();
}

void Session::connect_active() {
    const ConnectionRecord* active = active_record();
    if (active == nullptr) {
        open_id_.reset();
        empty_catalog();
        return;
    }
    ConnectionRecord copy = *active;
    if (const auto stored = passwords_.find(copy.id); stored != passwords_.end()) {
        copy.password = stored->second;
    }
    if (const auto stored = ssh_secrets_.find(copy.id); stored != ssh_secrets_.end()) {
        copy.ssh.secret = stored->second;
    }
    if (const auto accepted = accepted_host_keys_.find(copy.id);
        accepted != accepted_host_keys_.end()) {
        copy.ssh.accepted_fingerprint = accepted->second;
    }
    ssh_host_key_question_.reset();
    tls_certificate_question_.reset();
    // The worker holds one connection; this Connect replaces whatever it had open.
    for (ConnectionRecord& record : connections_) {
        record.connected = false;
    }
    open_id_.reset();
    // A statement still running stays cancellable until its reply arrives; what it returns
    // belongs to the connection being replaced and is dropped.
    running_superseded_ = running_.has_value();
    query_result_.reset();
    more_ = QueryMore{};
    page_result_.reset();
    page_row_keys_.clear();
    empty_catalog();
    status_ = Status::working("Connecting to " + copy.name + "…");
    connecting_ = copy.id;
    send(Connect{std::move(copy)});
}

void Session::run(std::string sql) {
    const ConnectionRecord* active = active_record();
    if (active == nullptr) {
        status_ = Status::error(std::string(k_no_live_connection));
        return;
    }
    // Never on a connection other than the one shown as active.
    if (!connected()) {
        status_ = Status::error("Not connected to " + active->name);
        return;
    }
    status_ = Status::working("Running…");
    if (running_) {
        status_ = Status::error("A query is already running");
        return;
    }
    if (serial_counter_ == std::numeric_limits<std::uint64_t>::max()) {
        status_ = Status::error("Query identity space exhausted; restart Database Client");
        return;
    }
    serial_counter_ += 1;
    running_ = RunId{active->id, serial_counter_};
    running_sql_ = sql;
    // The worker times an open rest from when it runs: counting from here never ends later.
    run_sent_ns_ = clock_();
    send(Run{std::move(sql), active->id, serial_counter_});
}

bool Session::cancel_running() {
    // The id and serial name one particular statement. When nothing runs or the worker declines,
    // the status and cancel_requested_ stay as they were.
    if (!running_ || !worker_.cancel(running_->connection_id, running_->serial)) {
        return false;
    }
    cancel_requested_ = running_;
    status_ = Status::working("Cancelling query…");
    return true;
}

bool Session::cancel_connect() {
    const ConnectionRecord* active = active_record();
    if (!connecting_ || active == nullptr || active->id != *connecting_ ||
        !worker_.cancel_connect(*connecting_)) {
        return false;
    }
    status_ = Status::working("Cancelling connect…");
    return true;
}

void Session::set_browse_target(RelationRef target) {
    browse_target_ = std::move(target);
    page_offset_ = 0;
    pager_.reset();
}

bool Session::browse(std::string_view schema, std::string_view relation) {
    if (catalog_->find(schema, relation) == nullptr) {
        return false;
    }
    set_browse_target(RelationRef{std::string(schema), std::string(relation)});
    request_page(PageMove::First);
    return true;
}

bool Session::browse_relation_named(std::string_view relation) {
    std::optional<RelationRef> found = catalog_->find_by_relation_name(relation);
    if (!found) {
        return false;
    }
    set_browse_target(std::move(*found));
    request_page(PageMove::First);
    return true;
}

void Session::refresh_page() {
    request_page();
}

void Session::request_page(PageMove move) {
    move_page(move, page_offset_);
}

void Session::move_page(PageMove move, std::uint64_t row) {
    const ConnectionRecord* active = active_record();
    if (!browse_target_ || active == nullptr || !connected()) {
        return;
    }
    const Relation* relation = catalog_->find(browse_target_->schema, browse_target_->relation);
    send(pager_.request(move, *browse_target_, relation, active->engine, active->id, k_page_size,
                        row));
}

void Session::sort_page(const std::string& column) {
    pager_.toggle_order(column);
    move_page(PageMove::First);
}

void Session::select_tab(ResultTab tab) {
    tab_ = tab;
    if (tab == ResultTab::Data) {
        request_page();
    }
}

void Session::install_catalog(CatalogPtr catalog) {
    replace_catalog(std::move(catalog));
    browse_target_.reset();
    if (std::optional<RelationRef> first = catalog_->default_relation()) {
        set_browse_target(std::move(*first));
    }
}

void Session::replace_catalog(CatalogPtr catalog) {
    // The previous catalogue goes with its last holder (a tree, a publication in progress).
    release_catalog(std::exchange(catalog_, catalog ? std::move(catalog) : empty_shared_catalog()));
    catalog_generation_ += 1;
}

void Session::empty_catalog() {
    replace_catalog(nullptr);
    browse_target_.reset();
}

void Session::poll() {
    for (WorkerReply& reply : worker_.poll()) {
        apply(std::move(reply));
    }
    if (more_.expire(clock_()) && query_result_) {
        status_ = Status::success(more_.summary(*query_result_));
    }
    if (export_) {
        if (std::optional<std::string> line = export_->progress_line(monotonic_ns())) {
            status_ = Status::working(std::move(*line));
        }
    }
}

bool Session::start_export(ExportRows request) {
    const ConnectionRecord* active = active_record();
    if (active == nullptr || !connected()) {
        status_ = Status::error(std::string(k_no_live_connection));
        return false;
    }
    if (running_ || export_) {
        status_ = Status::error("Wait for the running statement or export to finish");
        return false;
    }
    serial_counter_ += 1;
    request.connection_id = active->id;
    request.serial = serial_counter_;
    export_.emplace(request, monotonic_ns());
    status_ = Status::working("Exporting\u2026 0 rows");
    send(std::move(request));
    return true;
}

bool Session::export_query(const std::string& path) {
    if (!query_result_ || !query_result_->returns_rows || export_sql_.empty()) {
        status_ = Status::error("There is no query result to export");
        return false;
    }
    ExportRows request;
    request.sql = export_sql_;
    request.path = path;
    return start_export(std::move(request));
}

bool Session::export_relation(const std::string& path) {
    const ConnectionRecord* active = active_record();
    if (!browse_target_ || active == nullptr) {
        status_ = Status::error("No table is being browsed");
        return false;
    }
    const Relation* relation = catalog_->find(browse_target_->schema, browse_target_->relation);
    ExportRows request;
    request.relation =
        PageSpec{browse_target_->schema, browse_target_->relation,
                 relation ? paging_key(*relation, active->engine) : std::vector<std::string>{},
                 pager_.order()};
    request.path = path;
    return start_export(std::move(request));
}

bool Session::cancel_export() {
    if (!export_ || export_->cancelled()) {
        return false;
    }
    export_->cancel();
    worker_.cancel(export_->connection_id(), export_->serial());
    status_ = Status::working("Cancelling the export\u2026");
    return true;
}

void Session::wait() {
    // Replies are applied before this returns, so a caller such as build_sample_workspace can rely
    // on the new state in its next call.
    for (WorkerReply& reply : worker_.wait_all()) {
        apply(std::move(reply));
    }
}

}  // namespace db
