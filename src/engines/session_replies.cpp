// How the session applies the worker's replies. A reply is compared with what the session shows
// now; one for another connection or an older request changes neither the status nor the results.
#include "engines/session.h"

#include <type_traits>
#include <utility>
#include <variant>

#include "engines/live_connection.h"

namespace db {

void Session::apply(WorkerReply reply) {
    std::visit(
        [this](auto&& r) {
            using T = std::decay_t<decltype(r)>;
            if constexpr (std::is_same_v<T, Connected>) {
                apply_connected(std::move(r));
            } else if constexpr (std::is_same_v<T, ConnectFailed>) {
                apply_connect_failed(std::move(r));
            } else if constexpr (std::is_same_v<T, QueryFinished>) {
                apply_query_finished(std::move(r));
            } else if constexpr (std::is_same_v<T, Page>) {
                apply_page(std::move(r));
            } else if constexpr (std::is_same_v<T, EditsApplied>) {
                apply_edits_applied(std::move(r));
            } else if constexpr (std::is_same_v<T, MoreRows>) {
                apply_more_rows(std::move(r));
            } else if constexpr (std::is_same_v<T, RowsCounted>) {
                apply_rows_counted(std::move(r));
            } else {
                apply_export_finished(std::move(r));
            }
        },
        std::move(reply));
}

void Session::apply_connected(Connected reply) {
    if (connecting_ == reply.connection_id) {
        connecting_.reset();
    }
    if (!matches_active(reply.connection_id)) {
        return;
    }
    ConnectionRecord& record = connections_[active_];
    open_id_ = reply.connection_id;
    record.connected = true;
    install_catalog(std::move(reply.catalog));
    status_ = record.is_sample ? Status::ready() : Status::success("Connected to " + reply.name);
}

void Session::apply_rows_counted(RowsCounted reply) {
    // Only onto the catalogue it counted, of the connection still open.
    if (!matches_active(reply.connection_id) || open_id_ != reply.connection_id ||
        catalog_->names_digest() != reply.catalog->names_digest()) {
        return;
    }
    // Like a refresh, it keeps the relation shown in the data tab.
    replace_catalog(std::move(reply.catalog));
}

void Session::apply_connect_failed(ConnectFailed reply) {
    if (connecting_ == reply.connection_id) {
        connecting_.reset();
    }
    if (!matches_active(reply.connection_id)) {
        return;
    }
    open_id_.reset();
    connections_[active_].connected = false;
    empty_catalog();
    ssh_host_key_question_ =
        connections_[active_].ssh.enabled ? unknown_host_key_in(reply.error) : std::nullopt;
    if (ssh_host_key_question_) {
        ++ssh_host_key_serial_;
    }
    tls_certificate_question_ = unknown_certificate_in(reply.error);
    if (tls_certificate_question_) {
        ++tls_certificate_serial_;
    }
    // Stopped by the user: nothing went wrong.
    status_ = reply.error == k_connect_cancelled ? Status::success(std::move(reply.error))
                                                 : Status::error(std::move(reply.error));
}

void Session::apply_query_finished(QueryFinished reply) {
    const RunId id{reply.connection_id, reply.serial};
    const bool matches = matches_active(reply.connection_id);
    const bool in_flight = running_ == id;
    const bool superseded = in_flight && running_superseded_;
    if (in_flight) {
        running_.reset();
        running_superseded_ = false;
    }
    if (cancel_requested_ == id) {
        // A cancelled statement shows nothing, not even its interrupt error.
        cancel_requested_.reset();
        if (in_flight && matches && !superseded) {
            status_ = Status::ready();
        }
        return;
    }
    // Only the run in flight may install its result, and not once a connect followed it (even
    // to the same connection): the status now speaks of that connect.
    if (!in_flight || superseded || !matches) {
        return;
    }
    if (!reply.outcome) {
        status_ = Status::error(reply.outcome.error());
        if (is_tunnel_lost_message(reply.outcome.error())) {
            // The worker's connection is gone with its tunnel; Connect opens a new one.
            open_id_.reset();
            connections_[active_].connected = false;
        }
        return;
    }
    ResultSet result = std::move(reply.outcome).value();
    export_sql_ = running_sql_;
    more_.start(reply.connection_id, reply.serial, reply.rest_open, run_sent_ns_);
    std::string summary = more_.summary(result);
    status_ = Status::success(summary);
    query_result_ = std::move(result);
    result_generation_ += 1;
    history_.record(HistoryEntry{std::exchange(running_sql_, std::string()), std::move(summary),
                                 result_generation_, reply.connection_id});
    if (reply.catalog) {
        // Unlike connecting, a refresh keeps the relation shown in the data tab.
        replace_catalog(std::move(reply.catalog));
    }
}

void Session::apply_page(Page reply) {
    if (!matches_active(reply.connection_id) || !browse_target_ ||
        browse_target_->schema != reply.schema || browse_target_->relation != reply.relation ||
        !pager_.take(reply)) {
        return;
    }
    if (!reply.outcome) {
        status_ = Status::error(reply.outcome.error());
        return;
    }
    page_offset_ = pager_.first_row();
    page_result_ = std::move(reply.outcome).value();
    page_row_keys_ = std::move(reply.row_keys);
    page_generation_ += 1;
}

}  // namespace db

namespace db {

void Session::apply_more_rows(MoreRows reply) {
    const RunId id{reply.connection_id, reply.serial};
    // A connect that followed the request dropped the result the rows were for.
    bool superseded = false;
    if (running_ == id) {
        running_.reset();
        superseded = std::exchange(running_superseded_, false);
    }
    if (cancel_requested_ == id) {
        cancel_requested_.reset();
        more_.lost();
        if (query_result_) {
            status_ = Status::success(more_.summary(*query_result_));
        }
        return;
    }
    if (superseded || !matches_active(reply.connection_id) || !query_result_) {
        more_.lost();
        return;
    }
    std::string error;
    if (!more_.take(std::move(reply), *query_result_, error)) {
        return;
    }
    result_rows_generation_ += 1;
    status_ = error.empty() ? Status::success(more_.summary(*query_result_)) : Status::error(error);
}

void Session::apply_export_finished(ExportFinished reply) {
    if (!export_ || export_->serial() != reply.serial ||
        export_->connection_id() != reply.connection_id) {
        return;
    }
    export_.reset();
    status_ = reply.rows ? Status::success(ExportJob::finished_line(reply))
                         : Status::error(ExportJob::finished_line(reply));
}

}  // namespace db
