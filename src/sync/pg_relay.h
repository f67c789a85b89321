// The workspace relay through a PostgreSQL database: see README.md for the table and protocol.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "crdt/relay.h"

namespace db::sync {

struct RelaySettings {
    std::string conninfo;  // a libpq connection string; the password comes from libpq's sources
    std::string workspace = "default";
};

// VELM_WORKSPACE_SYNC and VELM_WORKSPACE_NAME; nullopt when sharing is not asked for.
std::optional<RelaySettings> settings_from_environment();

// Starts the relay's thread; the relay connects (and reconnects) on its own.
std::unique_ptr<velm_crdt::Relay> start_pg_relay(RelaySettings settings);

}  // namespace db::sync
