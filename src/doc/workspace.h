// The workspace document's layout: connection profiles (never passwords) under "connections",
// saved queries under "saved_queries" and the shared editor text under "editor"/"sql". Readers
// never write; malformed entries are skipped or read as absent, never reported.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "crdt/document.h"
#include "doc/ssh_profile.h"
#include "doc/tls_profile.h"
#include "engines/connection_record.h"
#include "engines/uuid.h"

namespace db {

struct ConnectionProfile {
    Uuid id;
    std::string name;
    Engine engine = Engine::Postgres;
    std::string host;
    std::uint16_t port = 0;
    std::string database;
    std::string user;
    std::string file_path;
    std::optional<SshProfile> ssh = std::nullopt;    // the tunnel's shared fields, if any
    std::optional<TlsMode> tls_mode = std::nullopt;  // absent: the client library decides
    bool operator==(const ConnectionProfile&) const = default;
};

struct ProfileEntry {
    ConnectionProfile profile;
    bool is_sample = false;
};

struct SavedQuery {
    Uuid id;
    std::string name;
    std::string sql;
    bool operator==(const SavedQuery&) const = default;
};

// "sqlite" and "mysql" name their engines; every other text, "postgres" included, is PostgreSQL.
Engine engine_from_text(std::string_view text);

std::vector<ProfileEntry> read_connections(const velm_crdt::Document& doc);
std::vector<SavedQuery> read_saved_queries(const velm_crdt::Document& doc);
// Empty unless "editor" is a map whose "sql" is a text object. Creates nothing.
std::string read_editor_text(const velm_crdt::Document& doc);
// The editor's text object, creating the map and the text object when missing or of another kind.
velm_crdt::Result<velm_crdt::ObjId> editor_text_object(velm_crdt::Document& doc);
// Makes the editor text equal to `text`, splicing only the span that differs.
velm_crdt::Status replace_editor_text(velm_crdt::Document& doc, std::string_view text);

// The first map in `list` whose "id" string equals `id`; removed entries are found too.
std::optional<std::size_t> find_by_id(const velm_crdt::Document& doc, velm_crdt::ObjId list,
                                      std::string_view id);

// The list under a root key, if it is one.
std::optional<velm_crdt::ObjId> root_list(const velm_crdt::Document& doc, std::string_view key);

}  // namespace db
