// The interface thread's view of database work: the connections the window knows, the active
// one, the statement running on it, the latest result and table page, the active connection's
// catalogue, the local history, the passwords typed in this run and one status line. It turns
// intentions into worker requests and applies the worker's replies when polled; it never touches
// a database itself. Lives on the interface thread only.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engines/catalog.h"
#include "engines/connection_record.h"
#include "engines/export_job.h"
#include "engines/history.h"
#include "engines/query_more.h"
#include "engines/result_set.h"
#include "engines/table_pager.h"
#include "engines/tls_trust.h"
#include "engines/uuid.h"
#include "engines/worker.h"

namespace db {

enum class StatusKind { Ready, Working, Success, Error };

struct Status {
    StatusKind kind = StatusKind::Ready;
    std::string text;  // empty for Ready

    static Status ready() { return {}; }
    static Status working(std::string text) { return {StatusKind::Working, std::move(text)}; }
    static Status success(std::string text) { return {StatusKind::Success, std::move(text)}; }
    static Status error(std::string text) { return {StatusKind::Error, std::move(text)}; }
    bool operator==(const Status&) const = default;
};

enum class ResultTab { Query, Data, Structure };

// Identifies one statement run.
struct RunId {
    Uuid connection_id;
    std::uint64_t serial = 0;
    bool operator==(const RunId&) const = default;
};

// "in-memory", the file path or "no file" for SQLite; "host:port/database" otherwise, with
// " via {SSH host}" through a tunnel.
std::string connection_subtitle(const ConnectionRecord& record);

class Session {
  public:
    static constexpr std::uint64_t k_page_size = 100;

    // Starts the worker. `on_reply` runs on the worker thread after each reply is queued.
    // `clock` (monotonic nanoseconds) times the idle close of an open rest, here and on the worker.
    explicit Session(WorkerHandle::ReplyCallback on_reply = {}, MonotonicClock clock = {});

    // Connections.
    const std::vector<ConnectionRecord>& connections() const { return connections_; }
    std::size_t active_index() const { return active_; }
    // Moves the index; connect_active opens it. Activating another record forgets the open
    // connection's results and catalogue: they belong to the connection no longer active.
    void set_active(std::size_t index);
    // Null when the active index is not below the list length.
    const ConnectionRecord* active_record() const;
    // The active record is the connection open on the worker.
    bool connected() const;

    // The document's list replaced this session's; keeps the active record by id if still there.
    // Records never carry passwords here: one arriving with a record moves into the password
    // store.
    void replace_connections(std::vector<ConnectionRecord> records);
    // Moves the record's typed password into the password store (an empty one forgets any stored
    // one), then appends the record, activates it and starts connecting; the replies arrive with
    // the next poll. Returns the record's id.
    Uuid add_connection_local(ConnectionRecord record);
    void remove_connection_local(std::size_t index);
    void store_password(const Uuid& id, std::string password);
    // The SSH password or key passphrase typed for a connection; memory only, like passwords.
    void store_ssh_secret(const Uuid& id, std::string secret);
    // The host key the user accepted for the connection's SSH server; the next connect adds it
    // to known_hosts if the server presents exactly that key.
    void accept_ssh_host_key(const Uuid& id, std::string fingerprint);
    // What the last connect of the active record met: an SSH host key not yet known.
    const std::optional<UnknownHostKey>& ssh_host_key_question() const {
        return ssh_host_key_question_;
    }
    // Counts the questions met, so that an answer applies to one question only.
    std::uint64_t ssh_host_key_serial() const { return ssh_host_key_serial_; }
    // The TLS certificate the user accepted for the connection's server and the file it is to
    // be kept in; the next connect writes that file if the server presents exactly it. An empty
    // fingerprint forgets the pin.
    void accept_tls_certificate(const Uuid& id, std::string sha256, std::string pin_file);
    // What the last connect of the active record met: a TLS certificate not yet trusted.
    const std::optional<UnknownCertificate>& tls_certificate_question() const {
        return tls_certificate_question_;
    }
    std::uint64_t tls_certificate_serial() const { return tls_certificate_serial_; }

    // Work. Connecting while a statement runs keeps that statement cancellable until its reply
    // arrives (its result is then dropped); a new statement waits for it.
    void connect_active();
    // Refused, with an error status, unless the active record is connected.
    void run(std::string sql);
    // Requests the next 1,000 rows of the query result whose rest is open (query_more.h); they
    // are appended to query_result when they arrive. False when there is nothing to load or
    // something runs.
    bool load_more();
    const QueryMore& query_more() const { return more_; }
    // Changes whenever rows are appended to the query result.
    std::uint64_t result_rows_generation() const { return result_rows_generation_; }
    // True when an interruption of the running statement was started.
    bool cancel_running();
    // Stops the connect of the active record while it is in progress ("Connect cancelled"); true
    // when one was stopped.
    bool cancel_connect();
    // Makes a catalogue relation the data tab's target and requests its first page. False, with
    // nothing changed, when the catalogue has no such relation.
    bool browse(std::string_view schema, std::string_view relation);
    bool browse_relation_named(std::string_view relation);
    void refresh_page();
    // Pages through the target (table_pager.h); `row` (from 0) for PageMove::At.
    void move_page(PageMove move, std::uint64_t row = 0);
    // A header click on the data tab: sorts on the server and starts again at the first page.
    void sort_page(const std::string& column);
    const TablePager& pager() const { return pager_; }

    // Exports every row to a new CSV file at `path` on the worker: the current query's
    // statement run again (only when it changes no data), or the browsed relation in its sort.
    // False, with the reason in the status, when it cannot start.
    bool export_query(const std::string& path);
    bool export_relation(const std::string& path);
    bool exporting() const { return export_.has_value(); }
    // True when a running export was asked to stop.
    bool cancel_export();
    // Selecting the data tab requests the target's page again.
    void select_tab(ResultTab tab);

    // Runs staged edits' statements as one unit on the open connection; refused (false, with an
    // error status) unless connected or while an Apply is on its way. When they stood the page is
    // read again.
    bool apply_edits(std::vector<BoundStatement> statements);
    bool applying() const { return applying_; }
    // The answer of the latest Apply; the generation counts the answers.
    const std::optional<ApplyResult>& last_apply() const { return last_apply_; }
    std::uint64_t apply_generation() const { return apply_generation_; }

    // Applies every reply already waiting, without blocking.
    void poll();
    // Blocks until every request sent has been answered, applying the replies.
    void wait();

    // State.
    const Status& status() const { return status_; }
    void set_status(Status status) { status_ = std::move(status); }
    const std::optional<RunId>& running() const { return running_; }
    const std::optional<RunId>& cancel_requested() const { return cancel_requested_; }
    const std::optional<ResultSet>& query_result() const { return query_result_; }
    const std::optional<ResultSet>& page_result() const { return page_result_; }
    // The key of each row of page_result(), as the pager read it (empty without a key).
    const std::vector<std::vector<Cell>>& page_row_keys() const { return page_row_keys_; }
    const Catalog& catalog() const { return *catalog_; }
    // The same catalogue as a shared read-only handle, for readers that keep it past this call.
    const CatalogPtr& catalog_handle() const { return catalog_; }
    // Moves on whenever the catalogue is replaced (connect, reload, disconnect).
    std::uint64_t catalog_generation() const { return catalog_generation_; }
    const History& history() const { return history_; }
    const std::string& running_sql() const { return running_sql_; }
    const std::optional<RelationRef>& browse_target() const { return browse_target_; }
    std::uint64_t page_offset() const { return page_offset_; }
    std::uint64_t page_size() const { return k_page_size; }
    std::uint64_t result_generation() const { return result_generation_; }
    std::uint64_t page_generation() const { return page_generation_; }
    std::uint64_t serial_counter() const { return serial_counter_; }
    ResultTab tab() const { return tab_; }
    // Requests sent whose replies have not been applied yet.
    std::uint64_t pending_replies() const { return worker_.pending(); }

    // Readers for the window.
    std::string active_subtitle() const;
    // Counted when the last page was read, else the catalogue's count.
    std::optional<std::uint64_t> browse_target_row_count() const;
    std::size_t table_count() const { return catalog_->table_count(); }

    void set_reply_callback(WorkerHandle::ReplyCallback on_reply);
    // Lets tests reach the end of the serial space without four billion billion runs.
    void set_serial_counter_for_testing(std::uint64_t value) { serial_counter_ = value; }

  private:
    bool matches_active(const Uuid& connection_id) const;
    void install_catalog(CatalogPtr catalog);
    void replace_catalog(CatalogPtr catalog);
    void empty_catalog();
    void forget_active_connection();
    void request_page(PageMove move = PageMove::Again);
    void set_browse_target(RelationRef target);

    void apply(WorkerReply reply);
    void apply_connected(Connected reply);
    void apply_rows_counted(RowsCounted reply);
    void apply_connect_failed(ConnectFailed reply);
    void apply_query_finished(QueryFinished reply);
    void apply_page(Page reply);
    void apply_edits_applied(EditsApplied reply);
    void apply_export_finished(ExportFinished reply);
    void apply_more_rows(MoreRows reply);
    // Every request but a FetchMore goes through here: the worker closes an open rest first.
    void send(WorkerRequest request);
    bool start_export(ExportRows request);

    std::vector<ConnectionRecord> connections_;
    std::size_t active_ = 0;
    std::optional<Uuid> open_id_;  // the record the worker has open for this session's use
    std::optional<RunId> running_;
    bool running_superseded_ = false;  // a connect followed the run: its result is not shown
    std::optional<RunId> cancel_requested_;
    std::optional<Uuid> connecting_;  // the record of the latest Connect until its reply
    std::optional<ResultSet> query_result_;
    std::optional<ResultSet> page_result_;
    std::vector<std::vector<Cell>> page_row_keys_;
    WorkerHandle worker_;
    Status status_;
    CatalogPtr catalog_ = empty_shared_catalog();
    std::uint64_t catalog_generation_ = 0;
    History history_;
    std::string running_sql_;
    std::optional<RelationRef> browse_target_;
    std::map<Uuid, std::string> passwords_;    // memory only
    std::map<Uuid, std::string> ssh_secrets_;  // memory only
    std::map<Uuid, std::string> accepted_host_keys_;
    std::optional<UnknownHostKey> ssh_host_key_question_;
    std::uint64_t ssh_host_key_serial_ = 0;
    std::optional<UnknownCertificate> tls_certificate_question_;
    std::uint64_t tls_certificate_serial_ = 0;
    std::uint64_t page_offset_ = 0;
    TablePager pager_;
    std::optional<ExportJob> export_;
    std::string export_sql_;  // the statement of the query result shown
    QueryMore more_;
    MonotonicClock clock_;
    std::int64_t run_sent_ns_ = 0;
    std::uint64_t result_generation_ = 0;
    std::uint64_t result_rows_generation_ = 0;
    std::uint64_t page_generation_ = 0;
    std::uint64_t serial_counter_ = 0;
    ResultTab tab_ = ResultTab::Query;
    bool applying_ = false;
    std::optional<ApplyResult> last_apply_;
    std::uint64_t apply_generation_ = 0;
};

}  // namespace db
