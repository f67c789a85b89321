#include "doc/ssh_profile.h"

#include "doc/json_fields.h"

namespace db {

namespace {

using velm_crdt::Kind;
using velm_crdt::Value;

std::string text_at(const velm_crdt::Document& doc, velm_crdt::ObjId map, std::string_view key) {
    auto v = doc.get(map, key);
    return v && v->kind == Kind::String ? v->str : std::string();
}

}  // namespace

std::optional<SshProfile> read_ssh_profile(const velm_crdt::Document& doc, velm_crdt::ObjId map) {
    auto enabled = doc.get(map, "ssh_enabled");
    if (!enabled || enabled->kind != Kind::Bool || !enabled->b) {
        return std::nullopt;
    }
    SshProfile ssh;
    ssh.host = text_at(doc, map, "ssh_host");
    ssh.user = text_at(doc, map, "ssh_user");
    ssh.auth = ssh_auth_from_text(text_at(doc, map, "ssh_auth"));
    if (auto port = doc.get(map, "ssh_port")) {
        if (port->kind == Kind::Int && port->i > 0 && port->i <= 0xffff) {
            ssh.port = static_cast<std::uint16_t>(port->i);
        } else if (port->kind == Kind::Uint && port->u > 0 && port->u <= 0xffff) {
            ssh.port = static_cast<std::uint16_t>(port->u);
        }
    }
    return ssh;
}

velm_crdt::Status write_ssh_profile(velm_crdt::Document& doc, velm_crdt::ObjId map,
                                    const SshProfile& ssh) {
    for (const auto& [key, value] :
         {std::pair<std::string_view, Value>{"ssh_enabled", Value::boolean(true)},
          {"ssh_host", Value::string(ssh.host)},
          {"ssh_port", Value::int64(ssh.port)},
          {"ssh_user", Value::string(ssh.user)},
          {"ssh_auth", Value::string(std::string(ssh_auth_id(ssh.auth)))}}) {
        if (velm_crdt::Status s = doc.put(map, key, value); !s) {
            return s;
        }
    }
    return velm_crdt::Done{};
}

void put_ssh_json(nlohmann::ordered_json& body, const std::optional<SshProfile>& ssh) {
    if (!ssh) {
        return;
    }
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    out["host"] = ssh->host;
    out["port"] = ssh->port;
    out["user"] = ssh->user;
    out["auth"] = ssh_auth_id(ssh->auth);
    body["ssh"] = std::move(out);
}

std::optional<SshProfile> ssh_from_json(const nlohmann::ordered_json& body, std::string& error) {
    if (!body.is_object()) {
        return std::nullopt;
    }
    auto it = body.find("ssh");
    if (it == body.end() || it->is_null()) {
        return std::nullopt;
    }
    json_fields::FieldReader r(*it, "ssh", 4);
    SshProfile ssh;
    std::string auth;
    r.text(0, "host", ssh.host);
    r.u16(1, "port", ssh.port);
    r.text(2, "user", ssh.user);
    r.text(3, "auth", auth);
    if (!r.ok()) {
        error = r.error();
        return std::nullopt;
    }
    ssh.auth = ssh_auth_from_text(auth);
    return ssh;
}

}  // namespace db
