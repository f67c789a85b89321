#include "doc/workspace.h"

#include "crdt/text_diff.h"

namespace db {

namespace {

using velm_crdt::Document;
using velm_crdt::Kind;
using velm_crdt::ObjId;
using velm_crdt::Value;

// Only a plain string counts: a text object is another kind and reads as empty here, which is why
// the editor text has its own reader.
std::string string_at(const Document& doc, ObjId map, std::string_view key) {
    auto v = doc.get(map, key);
    return v && v->kind == Kind::String ? v->str : std::string();
}

// Needs a real Bool: a missing "removed" or a number 1 reads as false, so such an entry stays
// live.
bool is_true(const Document& doc, ObjId map, std::string_view key) {
    auto v = doc.get(map, key);
    return v && v->kind == Kind::Bool && v->b;
}

// Both integer kinds are accepted, and only the low 16 bits are kept: 5432 stays 5432, 65537
// becomes 1. Zero also stands for a missing port or one of another kind.
std::uint16_t port_at(const Document& doc, ObjId map) {
    auto v = doc.get(map, "port");
    if (!v) {
        return 0;
    }
    if (v->kind == Kind::Int) {
        return static_cast<std::uint16_t>(static_cast<std::uint64_t>(v->i) & 0xffffu);
    }
    if (v->kind == Kind::Uint) {
        return static_cast<std::uint16_t>(v->u & 0xffffu);
    }
    return 0;
}

// No value covers a missing id, one that is not a string and one that does not parse. The two list
// readers treat that differently: a connection gets a random id, a saved query is left out.
std::optional<Uuid> id_at(const Document& doc, ObjId map) {
    auto v = doc.get(map, "id");
    if (!v || v->kind != Kind::String) {
        return std::nullopt;
    }
    return Uuid::parse(v->str);
}

// The live (not removed) maps of a root list, in list order.
template <class Fn>
void for_each_live_map(const Document& doc, std::string_view key, Fn&& fn) {
    auto list = root_list(doc, key);
    if (!list) {
        return;
    }
    // The length is taken once, so `fn` must not add or remove elements of this list during the
    // walk.
    const std::size_t n = doc.length(*list);
    for (std::size_t i = 0; i < n; ++i) {
        auto element = doc.at(*list, i);
        if (!element || element->kind != Kind::Map) {
            continue;
        }
        if (is_true(doc, element->obj, "removed")) {
            continue;
        }
        fn(element->obj);
    }
}

}  // namespace

// The match is exact and case-sensitive, so "MySQL" gives Postgres.
Engine engine_from_text(std::string_view text) {
    if (text == "sqlite") {
        return Engine::Sqlite;
    }
    if (text == "mysql") {
        return Engine::Mysql;
    }
    return Engine::Postgres;
}

std::optional<ObjId> root_list(const Document& doc, std::string_view key) {
    auto v = doc.get(velm_crdt::k_root, key);
    if (!v || v->kind != Kind::List) {
        return std::nullopt;
    }
    return v->obj;
}

std::vector<ProfileEntry> read_connections(const Document& doc) {
    std::vector<ProfileEntry> out;
    for_each_live_map(doc, "connections", [&](ObjId map) {
        ProfileEntry entry;
        ConnectionProfile& p = entry.profile;
        // A connection without a usable id is still shown; it just cannot be named later.
        p.id = id_at(doc, map).value_or(Uuid::random_v4());
        p.name = string_at(doc, map, "name");
        auto engine = doc.get(map, "engine");
        p.engine = engine_from_text(engine && engine->kind == Kind::String ? engine->str : "");
        p.host = string_at(doc, map, "host");
        p.port = port_at(doc, map);
        p.database = string_at(doc, map, "database");
        p.user = string_at(doc, map, "user");
        p.file_path = string_at(doc, map, "file_path");
        p.ssh = read_ssh_profile(doc, map);
        p.tls_mode = read_tls_mode(doc, map);
        entry.is_sample = is_true(doc, map, "is_sample");
        out.push_back(std::move(entry));
    });
    return out;
}

std::vector<SavedQuery> read_saved_queries(const Document& doc) {
    std::vector<SavedQuery> out;
    for_each_live_map(doc, "saved_queries", [&](ObjId map) {
        auto id = id_at(doc, map);
        // This return ends only the call for this entry; the walk goes on with the next one.
        if (!id) {
            return;
        }
        out.push_back(SavedQuery{*id, string_at(doc, map, "name"), string_at(doc, map, "sql")});
    });
    return out;
}

std::string read_editor_text(const Document& doc) {
    auto editor = doc.get(velm_crdt::k_root, "editor");
    if (!editor || editor->kind != Kind::Map) {
        return {};
    }
    auto sql = doc.get(editor->obj, "sql");
    if (!sql || sql->kind != Kind::Text) {
        return {};
    }
    return doc.text(sql->obj);
}

// Each level is reused when it already has the right kind, so once both exist further calls change
// nothing and return the same object.
velm_crdt::Result<ObjId> editor_text_object(Document& doc) {
    ObjId editor;
    auto existing = doc.get(velm_crdt::k_root, "editor");
    if (existing && existing->kind == Kind::Map) {
        editor = existing->obj;
    } else {
        // Named, so that replicas which first type before they meet share one editor text.
        auto made = doc.put_named(velm_crdt::k_root, "editor", Kind::Map);
        if (!made) {
            return velm_crdt::Error{"put_object editor on root never fails"};
        }
        editor = made.value();
    }
    auto sql = doc.get(editor, "sql");
    if (sql && sql->kind == Kind::Text) {
        return sql->obj;
    }
    // Named like the map above it: if only the map were shared, replicas could still end up with
    // separate texts inside it.
    auto made = doc.put_named(editor, "sql", Kind::Text);
    if (!made) {
        return velm_crdt::Error{"put_object sql text never fails"};
    }
    return made.value();
}

velm_crdt::Status replace_editor_text(Document& doc, std::string_view text) {
    auto object = editor_text_object(doc);
    if (!object) {
        return velm_crdt::Error{object.error()};
    }
    return velm_ui::doc::splice_text_diffed(doc, object.value(), text);
}

// Ids are compared as stored text, not parsed, so the same id in another letter case is not found.
// Elements that are not maps are skipped but still counted, so the index fits doc.at on the same
// list.
std::optional<std::size_t> find_by_id(const Document& doc, ObjId list, std::string_view id) {
    const std::size_t n = doc.length(list);
    for (std::size_t i = 0; i < n; ++i) {
        auto element = doc.at(list, i);
        if (!element || element->kind != Kind::Map) {
            continue;
        }
        auto v = doc.get(element->obj, "id");
        if (v && v->kind == Kind::String && v->str == id) {
            return i;
        }
    }
    return std::nullopt;
}

}  // namespace db
