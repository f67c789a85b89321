// Collaborative actions: every change to the shared connection list and saved queries is one of
// these values, encoded as compact JSON, carried to collaborators and applied to each replica.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "doc/ssh_profile.h"
#include "doc/tls_profile.h"
#include "engines/outcome.h"

namespace db {

inline constexpr std::string_view k_action_name = "db_client.action";

struct AddConnection {
    std::string id;
    std::string name;
    std::string engine;
    std::string host;
    std::uint16_t port = 0;
    std::string database;
    std::string user;
    std::string file_path;
    std::optional<SshProfile> ssh = std::nullopt;    // absent: no tunnel
    std::optional<TlsMode> tls_mode = std::nullopt;  // absent: the client library decides
    bool operator==(const AddConnection&) const = default;
};

struct RemoveConnection {
    std::string id;
    bool operator==(const RemoveConnection&) const = default;
};

struct RenameConnection {
    std::string id;
    std::string name;
    bool operator==(const RenameConnection&) const = default;
};

struct SaveQuery {
    std::string id;
    std::string name;
    std::string sql;
    bool operator==(const SaveQuery&) const = default;
};

struct RemoveQuery {
    std::string id;
    bool operator==(const RemoveQuery&) const = default;
};

using DbAction =
    std::variant<AddConnection, RemoveConnection, RenameConnection, SaveQuery, RemoveQuery>;

// Compact JSON: {"Variant":{fields in declaration order}}.
std::string to_json(const DbAction& action);
// Any field order, unknown members ignored, the array form accepted; errors carry the reader's
// message.
Outcome<DbAction> db_action_from_json(std::string_view payload);

}  // namespace db
