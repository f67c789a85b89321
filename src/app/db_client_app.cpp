// DbClientApp's core: creation, the window's calls on the application state, the document-sync
// hook, the operation interface and the resource and status interfaces.
#include "app/db_client_app.h"

#include <utility>

#include "app/action_catalog.h"
#include "app/operation.h"
#include "doc/db_action_dispatch.h"
#include "doc/workspace.h"
#include "engines/classify.h"

namespace db_client::app {

namespace operation = velm_actions::operation;
namespace resource = velm_actions::resource;
using operation::OperationAnswer;

namespace {

db::ConnectionRecord record_from(const db::ProfileEntry& entry, const ConnectionLocalStore& store) {
    db::ConnectionRecord record;
    record.id = entry.profile.id;
    record.name = entry.profile.name;
    record.engine = entry.profile.engine;
    record.host = entry.profile.host;
    record.port = entry.profile.port;
    record.database = entry.profile.database;
    record.user = entry.profile.user;
    record.file_path = entry.profile.file_path;
    record.is_sample = entry.is_sample;
    const LocalConnectionSettings local = store.get(record.id);
    if (const std::optional<db::SshProfile>& ssh = entry.profile.ssh) {
        record.ssh.enabled = true;
        record.ssh.host = ssh->host;
        record.ssh.port = ssh->port;
        record.ssh.user = ssh->user;
        record.ssh.auth = ssh->auth;
        record.ssh.key_file = local.ssh_key_file;
    }
    record.tls.mode = entry.profile.tls_mode;
    record.tls.ca_file = local.tls_ca_file;
    record.tls.cert_file = local.tls_cert_file;
    record.tls.key_file = local.tls_key_file;
    // The file appears with the first connect that sees the accepted certificate.
    if (!local.tls_pinned_sha256.empty()) {
        record.tls.pinned_sha256 = local.tls_pinned_sha256;
        record.tls.pinned_cert_file = store.pin_file(record.id).string();
    }
    return record;
}

}  // namespace

DbClientApp::DbClientApp(db::Session session, bool sample_mode)
    : session_(std::move(session)), sample_mode_(sample_mode) {}

DbClientApp::~DbClientApp() = default;

void DbClientApp::set_pending_destructive(std::optional<std::string> sql) {
    if (sql && !pending_destructive_) {
        // Focus moves into the question, and back to the editor when it closes.
        confirmation_.open(query_tab_.editor().focused());
        query_tab_.editor().set_focused(false);
    }
    pending_destructive_ = std::move(sql);
    request_redraw();
}

void DbClientApp::close_confirmation() {
    pending_destructive_.reset();
    if (confirmation_.editor_had_focus() && session_.tab() == db::ResultTab::Query)
        query_tab_.editor().set_focused(true);
    request_redraw();
}

// The window's calls ---------------------------------------------------------------------------

void DbClientApp::connect(const db::Uuid& id) {
    if (guard_leave([this, id] { connect(id); })) {
        return;
    }
    (void)dispatch(db::op::Connect{id.to_string()});
}

// Running is a two-step affair for statements that need confirmation: the first call stores the
// text, the next one runs it. While a statement waits, the sql passed in is not looked at; the
// stored text is what runs.
void DbClientApp::run_editor_sql(std::string_view sql) {
    if (pending_destructive_) {
        confirm_pending();
        return;
    }
    if (db::needs_confirmation(sql)) {
        set_pending_destructive(std::string(sql));
        return;
    }
    run_sql(std::string(sql));
}

void DbClientApp::run_sql(std::string sql) {
    if (const db::ConnectionRecord* active = session_.active_record()) {
        // A dispatch error reaches the user only through the status, since this method returns
        // nothing.
        if (auto error = dispatch(db::op::RunQuery{active->id.to_string(), std::move(sql)})) {
            session_.set_status(db::Status::error(std::move(*error)));
        }
    } else {
        session_.set_status(db::Status::error(std::string(k_connect_before_running)));
    }
    request_redraw();
}

void DbClientApp::confirm_pending() {
    if (!pending_destructive_) {
        return;
    }
    std::string sql = std::move(*pending_destructive_);
    close_confirmation();
    if (table_editor_.apply_pending()) {
        table_editor_.set_apply_pending(false);
        table_editor_.apply_sent();
        session_.apply_edits(table_editor_.statements());
        request_redraw();
        return;
    }
    run_sql(std::move(sql));
}

void DbClientApp::drop_pending() {
    close_confirmation();
    table_editor_.cancel_apply();
}

void DbClientApp::save_connection(db::ConnectionRecord record) {
    if (sample_mode_) {
        session_.add_connection_local(std::move(record));
        request_redraw();
        return;
    }
    const db::Uuid id = record.id;
    session_.store_password(id, std::move(record.password));
    record.password.clear();
    session_.store_ssh_secret(id, std::move(record.ssh.secret));
    record.ssh.secret.clear();
    std::optional<db::SshProfile> ssh;
    if (record.ssh.enabled) {
        ssh = db::SshProfile{record.ssh.host, record.ssh.port, record.ssh.user, record.ssh.auth};
    }
    // The paths stay on this machine; a failure to keep them is said, the profile still goes.
    LocalConnectionSettings local = local_settings_.get(id);
    local.ssh_key_file = record.ssh.enabled ? record.ssh.key_file : std::string();
    local.tls_ca_file = record.tls.ca_file;
    local.tls_cert_file = record.tls.cert_file;
    local.tls_key_file = record.tls.key_file;
    if (auto error = local_settings_.set(id, local)) {
        session_.set_status(db::Status::error(std::move(*error)));
    }
    dispatch_action(db::AddConnection{id.to_string(), record.name,
                                      std::string(db::engine_id(record.engine)), record.host,
                                      record.port, record.database, record.user, record.file_path,
                                      std::move(ssh), record.tls.mode});
    pending_selection_ = id;
}

void DbClientApp::remove_connection(std::size_t index) {
    // A stale or out-of-range index is ignored, which also guards the element access below.
    if (index >= session_.connections().size()) {
        return;
    }
    if (sample_mode_) {
        session_.remove_connection_local(index);
        request_redraw();
        return;
    }
    // The session's list is not changed here; it follows when a later synchronisation rebuilds it
    // from the document. The action carries the id, which stays valid if positions shift
    // meanwhile.
    dispatch_action(db::RemoveConnection{session_.connections()[index].id.to_string()});
}

void DbClientApp::select_tab(db::ResultTab tab) {
    session_.select_tab(tab);
    // The layout depends on the active tab, so the regions must be recomputed before the next
    // frame.
    relayout();
    request_redraw();
}

void DbClientApp::select_relation(std::string_view schema, std::string_view relation) {
    session_.browse(schema, relation);
    mark_relation_selected(schema, relation);
    if (narrow_window()) {
        set_navigator_open(false);
    }
    request_redraw();
}

void DbClientApp::dispatch_action(const db::DbAction& action) {
    // Before the first synchronisation there is no document to write to. Actions wait in order,
    // and sync_document() replays them.
    if (document_ == nullptr) {
        queued_actions_.push_back(action);
        return;
    }
    db::dispatch(action_host_, *document_, action);
}

// Document sync --------------------------------------------------------------------------------

void DbClientApp::sync_document(velm_crdt::Document& doc) {
    document_ = &doc;
    for (const db::DbAction& action : std::exchange(queued_actions_, {})) {
        db::dispatch(action_host_, doc, action);
    }
    // Window requests taken before the state steps: the divider's, the empty state's.
    process_divider_requests();
    take_empty_state_action();
    if (!document_synced_) {
        if (sample_mode_ && db::read_editor_text(doc).empty()) {
            (void)db::replace_editor_text(doc, k_initial_query);
        }
        document_synced_ = true;
    }
    session_.poll();
    if (dialog_.poll_key_file()) {
        request_redraw();
    }
    schema_tree_.set_catalog(session_.catalog_handle());
    advance_save_dialog();  // also answers an export that no tracked operation polls
    if (!sample_mode_) {
        apply_document_connections(doc);
        apply_command_line_table();
    }
    // The editor is rebound to the document's text here, before publishing.
    rebind_editor(doc);
    if (query_tab_.sync_completion(session_)) {
        request_redraw();
    }
    if (auto error = publish_resources(doc)) {
        session_.set_status(db::Status::error(std::move(*error)));
    }
    request_redraw();
}

void DbClientApp::document_save_failed(const std::string& message) {
    session_.set_status(db::Status::error("The workspace could not be saved: " + message));
    request_redraw();
}

void DbClientApp::apply_document_connections(velm_crdt::Document& doc) {
    std::vector<db::ConnectionRecord> records;
    local_settings_.reload();
    for (const db::ProfileEntry& entry : db::read_connections(doc)) {
        records.push_back(record_from(entry, local_settings_));
    }
    session_.replace_connections(std::move(records));
    apply_command_line_file();
    if (!pending_selection_) {
        return;
    }
    const auto& list = session_.connections();
    for (std::size_t i = 0; i < list.size(); ++i) {
        if (list[i].id == *pending_selection_) {
            session_.set_active(i);
            session_.connect_active();
            pending_selection_.reset();
            request_redraw();
            return;
        }
    }
}

bool DbClientApp::has_pending_work() const {
    return session_.pending_replies() > 0 || tracked_.has_value() || save_dialog_open() ||
           dialog_.key_file_dialog_open() || tab_requests_pending() ||
           (publisher_ && publisher_->busy());
}

// Operation interface --------------------------------------------------------------------------

std::vector<std::string> DbClientApp::accepted_operation_kinds() const {
    return {std::string(db::k_operation_kind)};
}

std::vector<std::string> DbClientApp::accepted_kinds() const {
    return accepted_operation_kinds();
}

// A declined answer means the request is not for this application, decided before the payload is
// read. A bad payload or a dispatch error is a failure. Completed means that dispatch reported no
// error; worker replies are not awaited here.
OperationAnswer DbClientApp::run_now(operation::ExecutionMode mode, std::string_view kind,
                                     std::string_view payload) {
    if (mode == operation::k_mode_declined || kind != db::k_operation_kind) {
        return OperationAnswer::declined();
    }
    auto decoded = db::db_operation_from_json(payload);
    if (!decoded) {
        return OperationAnswer::failed(decoded.error());
    }
    if (auto error = dispatch(decoded.value())) {
        return OperationAnswer::failed(std::move(*error));
    }
    return OperationAnswer::completed();
}

OperationAnswer DbClientApp::start(operation::OperationId id, operation::ExecutionMode mode,
                                   std::string_view kind, std::string_view payload) {
    if (mode == operation::k_mode_declined || kind != db::k_operation_kind) {
        return OperationAnswer::declined();
    }
    // Immediate requests take the untracked path and therefore skip the busy check below.
    if (mode == operation::k_mode_immediate) {
        return run_now(mode, kind, payload);
    }
    // There is room for one tracked operation. A statement started from the window also blocks a
    // new one, since poll() judges the outcome by the session's shared state.
    if (tracked_ || session_.running()) {
        return OperationAnswer::failed(std::string(k_operation_busy));
    }
    auto decoded = db::db_operation_from_json(payload);
    if (!decoded) {
        return OperationAnswer::failed(decoded.error());
    }
    if (auto error = dispatch(decoded.value())) {
        return OperationAnswer::failed(std::move(*error));
    }
    // Recorded only after a successful dispatch, so a failed start leaves nothing tracked and the
    // next start is not refused as busy.
    tracked_ = TrackedOperation{id, reveals_window(decoded.value())};
    return OperationAnswer::running();
}

OperationAnswer DbClientApp::poll(operation::OperationId id, bool cancel) {
    if (!tracked_ || !(tracked_->id == id)) {
        return OperationAnswer::running();
    }
    if (cancel) {
        if (session_.cancel_running() || session_.cancel_export() || session_.cancel_connect()) {
            tracked_.reset();
            return OperationAnswer::cancellation_requested(std::string(k_cancel_requested), id);
        }
        return OperationAnswer::failed_with_code(std::string(k_cancel_not_active_code),
                                                 std::string(k_cancel_not_active));
    }
    const std::uint64_t before = session_.pending_replies();
    session_.poll();
    if (session_.pending_replies() != before) {
        request_redraw();
    }
    if (save_dialog_open()) {
        advance_save_dialog();
        request_redraw();
    }
    // A connection or a table page is not a running statement, but its outcome is only known
    // once the worker has answered: finishing earlier would report a failed connection as done.
    if (session_.running() || save_dialog_open() || session_.pending_replies() > 0) {
        return OperationAnswer::running();
    }
    const bool reveals = tracked_->reveals_window;
    tracked_.reset();
    if (session_.status().kind == db::StatusKind::Error) {
        return OperationAnswer::failed_with_code(std::string(k_operation_failed_code),
                                                 session_.status().text, reveals);
    }
    return OperationAnswer::completed(reveals);
}

// Resources and status ---------------------------------------------------------------------------

resource::ResourceDescription DbClientApp::workspace_resource() const {
    // Before the first synchronisation there is no document, and the editor text is reported as
    // empty.
    const std::string editor = document_ ? db::read_editor_text(*document_) : std::string();
    return catalog::workspace_resource(session_, editor);
}

std::vector<resource::ResourceDescription> DbClientApp::resources(
    resource::ResourceListing listing) {
    switch (listing) {
        case resource::ResourceListing::Own:
            return {workspace_resource()};
        case resource::ResourceListing::Presence:
            return {};
    }
    // Reached only for a value outside the listed enumerators, as both cases return.
    return {};
}

std::optional<resource::ResourceDescription> DbClientApp::lookup_resource(
    std::string_view identifier) {
    // The workspace is built from the current state at each lookup; other identifiers are left to
    // lookup_published().
    if (identifier == catalog::k_workspace_id) {
        return workspace_resource();
    }
    return lookup_published(identifier);
}

std::vector<std::shared_ptr<velm_ui::search::provider::SearchProvider>>
DbClientApp::search_providers() {
    return providers();
}

std::string DbClientApp::status_kind() const {
    switch (session_.status().kind) {
        case db::StatusKind::Ready:
            return "ready";
        case db::StatusKind::Working:
            return "working";
        case db::StatusKind::Success:
            return "success";
        case db::StatusKind::Error:
            return "error";
    }
    return "ready";
}

std::string DbClientApp::status_text() const {
    return session_.status().text;
}

// Each cast picks the matching base part of this object, whose address may differ from that of the
// object itself. A void pointer carries no type, so the caller must cast back to exactly the
// interface it named. An unknown name gives null; the pointer is borrowed and lasts no longer than
// this object.
void* DbClientApp::query_interface(std::string_view name) {
    if (name == operation::OperationInterface::k_interface_name) {
        return static_cast<operation::OperationInterface*>(this);
    }
    if (name == resource::ResourceInterface::k_interface_name) {
        return static_cast<resource::ResourceInterface*>(this);
    }
    if (name == velm_ui::widget::StatusSource::k_interface_name) {
        return static_cast<velm_ui::widget::StatusSource*>(this);
    }
    return nullptr;
}

}  // namespace db_client::app
