// Local operations: requests to this window (connect, run, re-run history, browse, show or export
// a result, focus a schema). Never shared and never written to the workspace document.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "engines/outcome.h"

namespace db {

inline constexpr std::string_view k_operation_kind = "db_client.operation";

// The variants live in their own namespace: "Connect" is also a worker request.
namespace op {

struct FocusCatalog {
    std::string connection_id;
    std::optional<std::string> schema;
    bool operator==(const FocusCatalog&) const = default;
};

struct ShowResult {
    std::string connection_id;
    std::uint64_t result_generation = 0;
    bool operator==(const ShowResult&) const = default;
};

struct RunHistory {
    std::string connection_id;
    std::uint64_t generation = 0;
    bool operator==(const RunHistory&) const = default;
};

struct RunQuery {
    std::string connection_id;
    std::string sql;
    bool operator==(const RunQuery&) const = default;
};

struct Connect {
    std::string connection_id;
    bool operator==(const Connect&) const = default;
};

struct BrowseTable {
    std::string connection_id;
    std::string schema;
    std::string table;
    bool operator==(const BrowseTable&) const = default;
};

struct ExportCsv {
    std::string connection_id;
    std::uint64_t result_generation = 0;
    bool operator==(const ExportCsv&) const = default;
};

// Every row to a CSV file: the query result of that generation run again, or (with a table) the
// whole relation.
struct ExportAllCsv {
    std::string connection_id;
    std::uint64_t result_generation = 0;
    std::string schema;
    std::string table;
    bool operator==(const ExportAllCsv&) const = default;
};

// Removes the server certificate pinned for the connection on this machine.
struct ForgetPinnedCertificate {
    std::string connection_id;
    bool operator==(const ForgetPinnedCertificate&) const = default;
};

}  // namespace op

using DbClientOperation =
    std::variant<op::FocusCatalog, op::ShowResult, op::RunHistory, op::RunQuery, op::Connect,
                 op::BrowseTable, op::ExportCsv, op::ExportAllCsv, op::ForgetPinnedCertificate>;

// Compact JSON: {"Variant":{fields in declaration order}}, an absent schema written as null.
std::string to_json(const DbClientOperation& operation);
// Any field order, unknown members ignored, the array form accepted.
Outcome<DbClientOperation> db_operation_from_json(std::string_view payload);

// The connection every operation names.
const std::string& connection_id_of(const DbClientOperation& operation);

}  // namespace db
