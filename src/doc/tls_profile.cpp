#include "doc/tls_profile.h"

namespace db {

std::optional<TlsMode> read_tls_mode(const velm_crdt::Document& doc, velm_crdt::ObjId map) {
    auto v = doc.get(map, "tls_mode");
    if (!v || v->kind != velm_crdt::Kind::String) {
        return std::nullopt;
    }
    return tls_mode_from_id(v->str);
}

velm_crdt::Status write_tls_mode(velm_crdt::Document& doc, velm_crdt::ObjId map, TlsMode mode) {
    return doc.put(map, "tls_mode", velm_crdt::Value::string(std::string(tls_mode_id(mode))));
}

void put_tls_json(nlohmann::ordered_json& body, const std::optional<TlsMode>& mode) {
    if (mode) {
        body["tls_mode"] = tls_mode_id(*mode);
    }
}

std::optional<TlsMode> tls_from_json(const nlohmann::ordered_json& body, std::string& error) {
    if (!body.is_object()) {
        return std::nullopt;
    }
    auto it = body.find("tls_mode");
    if (it == body.end() || it->is_null()) {
        return std::nullopt;
    }
    if (!it->is_string()) {
        error = "tls_mode is not a string";
        return std::nullopt;
    }
    std::optional<TlsMode> mode = tls_mode_from_id(it->get<std::string>());
    if (!mode) {
        error = "tls_mode is not one of disable, prefer, require, verify-ca, verify-full";
    }
    return mode;
}

}  // namespace db
