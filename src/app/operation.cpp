// The dispatcher: every operation's checks in order, each with its own message, then its effect.
#include "app/operation.h"

#include <variant>

#include "app/db_client_app.h"
#include "engines/uuid.h"

namespace db_client::app {

namespace op = db::op;

bool reveals_window(const db::DbClientOperation& operation) {
    return std::holds_alternative<op::Connect>(operation) ||
           std::holds_alternative<op::BrowseTable>(operation);
}

namespace {

using Answer = std::optional<std::string>;

Answer fail(std::string_view message) {
    return std::string(message);
}

bool is_active(const db::Session& session, const db::Uuid& id) {
    const db::ConnectionRecord* active = session.active_record();
    // With no active connection the pointer is null and no id counts as active.
    return active != nullptr && active->id == id;
}

bool current_result(const db::Session& session, std::uint64_t generation) {
    // A request made for an earlier result carries an older number and fails here, so it cannot
    // act on a result that has since replaced it.
    return session.result_generation() == generation;
}

}  // namespace

std::optional<std::string> DbClientApp::dispatch(const db::DbClientOperation& operation) {
    const std::optional<db::Uuid> id = db::Uuid::parse(db::connection_id_of(operation));
    if (!id) {
        return fail(k_invalid_connection_id);
    }
    db::Session& s = session_;
    Answer answer = std::visit(
        [&](const auto& o) -> Answer {
            using T = std::decay_t<decltype(o)>;
            if constexpr (std::is_same_v<T, op::FocusCatalog>) {
                if (!is_active(s, *id)) {
                    return fail("the catalog connection is no longer active");
                }
                if (o.schema) {
                    bool found = false;
                    for (const db::Schema& schema : s.catalog().schemas) {
                        found = found || schema.name == *o.schema;
                    }
                    if (!found) {
                        return fail("schema is no longer available in the active catalog");
                    }
                    expand_schema(*o.schema);
                }
                set_navigator_open(true);
            } else if constexpr (std::is_same_v<T, op::ShowResult>) {
                if (!is_active(s, *id) || !current_result(s, o.result_generation) ||
                    !s.query_result()) {
                    return fail("the query result is no longer current");
                }
                select_tab(db::ResultTab::Query);
            } else if constexpr (std::is_same_v<T, op::RunHistory>) {
                const db::HistoryEntry* entry = s.history().find(*id, o.generation);
                if (entry == nullptr) {
                    return fail("the local history entry is no longer available");
                }
                if (!is_active(s, *id) || !s.connected()) {
                    return fail("the history entry's connection is no longer open");
                }
                s.run(entry->statement);
            } else if constexpr (std::is_same_v<T, op::RunQuery>) {
                if (!is_active(s, *id)) {
                    return fail("the requested connection is no longer active");
                }
                if (!s.connected()) {
                    return fail("connect to this database before running SQL");
                }
                s.run(o.sql);
            } else if constexpr (std::is_same_v<T, op::Connect>) {
                const auto& list = s.connections();
                std::size_t index = list.size();
                for (std::size_t i = 0; i < list.size() && index == list.size(); ++i) {
                    if (list[i].id == *id) {
                        index = i;
                    }
                }
                if (index == list.size()) {
                    return fail("connection is no longer available");
                }
                s.set_active(index);
                s.connect_active();
            } else if constexpr (std::is_same_v<T, op::ForgetPinnedCertificate>) {
                bool pinned = false;
                for (const db::ConnectionRecord& record : s.connections()) {
                    pinned = pinned || (record.id == *id && !record.tls.pinned_sha256.empty());
                }
                if (!pinned) {
                    return fail("the connection has no pinned certificate");
                }
                if (Answer error = forget_pinned_certificate(*id)) {
                    return error;
                }
                s.set_status(db::Status::success(
                    "The pinned certificate was forgotten; the next connect asks again"));
            } else if constexpr (std::is_same_v<T, op::BrowseTable>) {
                if (!is_active(s, *id) || !s.connected()) {
                    return fail("the table's connection is no longer open");
                }
                if (!s.browse(o.schema, o.table)) {
                    return fail("table is no longer available in the active schema");
                }
                // Browsing a relation, from the tree or the palette, shows its rows.
                mark_relation_selected(o.schema, o.table);
                if (s.tab() != db::ResultTab::Data) {
                    select_tab(db::ResultTab::Data);
                    leave_query_tab();
                }
            } else if constexpr (std::is_same_v<T, op::ExportAllCsv>) {
                if (!is_active(s, *id) || !s.connected()) {
                    return fail("the connection is no longer open");
                }
                if (save_dialog_open() || s.exporting()) {
                    return fail("an export is already under way");
                }
                if (o.table.empty()) {
                    if (!current_result(s, o.result_generation) || !s.query_result() ||
                        !s.query_result()->returns_rows) {
                        return fail("the query result is no longer current");
                    }
                } else {
                    const auto& target = s.browse_target();
                    const bool browsed =
                        target && target->schema == o.schema && target->relation == o.table;
                    if (!browsed && !s.browse(o.schema, o.table)) {
                        return fail("table is no longer available in the active schema");
                    }
                }
                start_full_export(!o.table.empty());
            } else {
                static_assert(std::is_same_v<T, op::ExportCsv>);
                if (!is_active(s, *id) || !current_result(s, o.result_generation)) {
                    return fail("the query result is no longer current");
                }
                if (!s.query_result()) {
                    return fail("there is no query result to export");
                }
                if (!s.query_result()->returns_rows) {
                    return fail("only row-returning query results can be exported as CSV");
                }
                if (save_dialog_open()) {
                    return fail("an export destination is already being selected");
                }
                start_csv_export();
            }
            return std::nullopt;
        },
        operation);
    if (!answer) {
        request_redraw();
    }
    return answer;
}

}  // namespace db_client::app
