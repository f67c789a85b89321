// The SSH tunnel fields of a shared connection profile: host, port, user and method. The key
// file path and every secret stay out of the document. In the document they are keys of the
// profile's map prefixed "ssh_"; in actions an "ssh" object, absent when there is no tunnel, so
// profiles and actions without it read as before.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "crdt/document.h"
#include "engines/ssh_settings.h"

namespace db {

struct SshProfile {
    std::string host;
    std::uint16_t port = k_default_ssh_port;
    std::string user;
    SshAuth auth = SshAuth::Agent;
    bool operator==(const SshProfile&) const = default;
};

// Present when the map says "ssh_enabled": true.
std::optional<SshProfile> read_ssh_profile(const velm_crdt::Document& doc, velm_crdt::ObjId map);
velm_crdt::Status write_ssh_profile(velm_crdt::Document& doc, velm_crdt::ObjId map,
                                    const SshProfile& ssh);

void put_ssh_json(nlohmann::ordered_json& body, const std::optional<SshProfile>& ssh);
// The "ssh" member of an action's object body; an error message when it is malformed.
std::optional<SshProfile> ssh_from_json(const nlohmann::ordered_json& body, std::string& error);

}  // namespace db
