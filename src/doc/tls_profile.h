// The TLS mode of a shared connection profile: the key "tls_mode" of the profile's map and the
// member "tls_mode" of an AddConnection action, both absent when the profile does not say (the
// client library's defaults then apply, as for profiles made before it could). The CA, client
// certificate and key paths and a pinned certificate stay on this machine.
#pragma once

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "crdt/document.h"
#include "engines/tls_settings.h"

namespace db {

// An unknown word reads as absent.
std::optional<TlsMode> read_tls_mode(const velm_crdt::Document& doc, velm_crdt::ObjId map);
velm_crdt::Status write_tls_mode(velm_crdt::Document& doc, velm_crdt::ObjId map, TlsMode mode);

void put_tls_json(nlohmann::ordered_json& body, const std::optional<TlsMode>& mode);
// The "tls_mode" member of an action's object body; an error message when it is malformed.
std::optional<TlsMode> tls_from_json(const nlohmann::ordered_json& body, std::string& error);

}  // namespace db
