// Local operations as this window runs them: the messages the dispatcher and the operation
// interface answer with. DbClientApp::dispatch runs one operation.
#pragma once

#include <string_view>

#include "doc/db_operation.h"

namespace db_client::app {

inline constexpr std::string_view k_invalid_connection_id = "invalid database connection id";
inline constexpr std::string_view k_operation_busy =
    "another database operation is already running";
inline constexpr std::string_view k_cancel_requested = "Cancellation requested for this query";
inline constexpr std::string_view k_cancel_not_active_code = "db_client.cancel_not_active";
inline constexpr std::string_view k_cancel_not_active =
    "The requested query already completed; no newer query was cancelled";
inline constexpr std::string_view k_operation_failed_code = "db_client.operation_failed";
inline constexpr std::string_view k_connect_before_running =
    "Connect to a database before running SQL";

// True for Connect and BrowseTable: their final report says the window changed what it shows.
bool reveals_window(const db::DbClientOperation& operation);

}  // namespace db_client::app
