// The export and search part of DbClientApp: the CSV save dialog, publishing the window's
// resources and the search providers.
#include "app/db_client_app.h"

#include "app/action_catalog.h"
#include "search/publishing.h"
#include "search/search_provider.h"

namespace db_client::app {

namespace {

// Filled by position, so the order must follow the fields of ResourceActions. publish_resources
// passes the table on with the session's data.
const db::search::ResourceActions k_actions{
    &catalog::connection_actions,    &catalog::database_actions,    &catalog::schema_actions,
    &catalog::relation_actions,      &catalog::transaction_actions, &catalog::query_result_actions,
    &catalog::history_entry_actions, &catalog::saved_query_actions,
};

// Only Success and Error carry the text of the ending. The last return covers a value outside the
// enumerators.
db::Status status_of(const db::views::CsvExportEnd& end) {
    switch (end.kind) {
        case db::views::CsvExportEnd::Kind::Ready:
            return db::Status::ready();
        case db::views::CsvExportEnd::Kind::Success:
            return db::Status::success(end.text);
        case db::views::CsvExportEnd::Kind::Error:
            return db::Status::error(end.text);
    }
    return db::Status::ready();
}

}  // namespace

bool DbClientApp::save_dialog_open() const {
    return csv_export_.dialog_open() || export_all_.is_open();
}

void DbClientApp::start_full_export(bool relation) {
    const auto& target = session_.browse_target();
    if (relation && target) {
        export_all_.open(db::views::ExportAllDialog::Source::Relation, target->relation);
    } else {
        export_all_.open(db::views::ExportAllDialog::Source::Query);
    }
    session_.set_status(db::Status::working(std::string(db::views::k_csv_progress_message)));
    request_redraw();
}

void DbClientApp::start_csv_export() {
    const db::ConnectionRecord* active = session_.active_record();
    const auto& result = session_.query_result();
    // Holds pointers into the session, null when there is no active record or result, so it is
    // built just before start() and not kept.
    db::views::CsvExportCurrent current{active ? &active->id : nullptr,
                                        session_.result_generation(), result ? &*result : nullptr};
    // The dispatcher has made the same checks; a refusal here still ends in the status line.
    auto error = csv_export_.start(active ? active->id.to_string() : std::string(),
                                   session_.result_generation(), current);
    // A returned error means that the export did not start. Otherwise the progress message stays
    // until advance_save_dialog replaces it with the ending.
    if (error) {
        session_.set_status(db::Status::error(std::move(*error)));
    } else {
        session_.set_status(db::Status::working(std::string(db::views::k_csv_progress_message)));
    }
    request_redraw();
}

void DbClientApp::advance_save_dialog() {
    if (auto end = csv_export_.poll()) {
        session_.set_status(status_of(*end));
        request_redraw();
    }
    if (auto answer = export_all_.poll()) {
        using Source = db::views::ExportAllDialog::Source;
        if (answer->path) {
            if (answer->source == Source::Relation) {
                session_.export_relation(*answer->path);
            } else {
                session_.export_query(*answer->path);
            }
        } else {
            session_.set_status(answer->error.empty() ? db::Status::ready()
                                                      : db::Status::error(answer->error));
        }
        request_redraw();
    }
}

std::optional<std::string> DbClientApp::publish_resources(velm_crdt::Document& doc) {
    if (!publisher_) {
        publisher_ = std::make_unique<db::search::Publisher>(resource_snapshot_, k_actions);
    }
    if (auto error = publisher_->take_error()) {
        return error;
    }
    return publisher_->publish({session_, db::read_saved_queries(doc), !sample_mode_});
}

std::optional<velm_actions::resource::ResourceDescription> DbClientApp::lookup_published(
    std::string_view identifier) const {
    // Answers from the last published snapshot, so later session changes appear only after
    // publish_resources runs again.
    return resource_snapshot_->find(identifier);
}

std::vector<std::shared_ptr<velm_ui::search::provider::SearchProvider>> DbClientApp::providers() {
    // Each call makes a new provider over the same snapshot.
    return {std::make_shared<db::search::DatabaseSearchProvider>(resource_snapshot_)};
}

}  // namespace db_client::app
