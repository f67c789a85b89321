#include "views/export_all_dialog.h"

namespace db::views {

void ExportAllDialog::open(Source source, std::string_view relation) {
    source_ = source;
    const bool query = source == Source::Query;
    auto request = velm_ui::portal::PickRequest::save(
        query ? std::string("Export all rows (the query runs again)")
              : "Export all rows of " + std::string(relation),
        "Export CSV", query ? std::string("query-results.csv") : std::string(relation) + ".csv");
    request.filter(
        velm_ui::portal::FileFilter::create("CSV (comma-separated values)").glob("*.csv"));
    request.thread_name("db-client-export-all");
    receiver_.emplace(request.send());
}

std::optional<ExportAllDialog::Answer> ExportAllDialog::poll() {
    using velm_ui::portal::PickAnswerKind;
    if (!receiver_) {
        return std::nullopt;
    }
    auto answer = receiver_->poll();
    Answer out{source_, std::nullopt, {}};
    switch (answer.kind) {
        case PickAnswerKind::Pending:
            return std::nullopt;
        case PickAnswerKind::Path:
            out.path = answer.text;
            break;
        case PickAnswerKind::Cancelled:
            break;
        case PickAnswerKind::Error:
            out.error = "Couldn't open the save dialog: " + answer.text;
            break;
        case PickAnswerKind::Closed:
            out.error = "CSV save dialog closed unexpectedly";
            break;
    }
    receiver_.reset();
    return out;
}

}  // namespace db::views
