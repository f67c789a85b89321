#include "doc/db_action_apply.h"

#include "doc/workspace.h"

namespace db {

namespace {

using velm_crdt::Document;
using velm_crdt::Kind;
using velm_crdt::ObjId;
using velm_crdt::Status;
using velm_crdt::Value;

// The list under a root key, replacing whatever else is there with the named list, which is
// the same list on every replica: two that add their first connection before they meet keep both.
velm_crdt::Result<ObjId> list_or_create(Document& doc, std::string_view key) {
    if (auto list = root_list(doc, key)) {
        return *list;
    }
    return doc.put_named(velm_crdt::k_root, key, Kind::List);
}

// The map of the entry with that id, if the list exists and holds one.
std::optional<ObjId> entry_map(Document& doc, std::optional<ObjId> list, std::string_view id) {
    if (!list) {
        return std::nullopt;
    }
    auto index = find_by_id(doc, *list, id);
    if (!index) {
        return std::nullopt;
    }
    return doc.at(*list, *index)->obj;
}

// Sets every (key, value) in order; the first failure stops the sequence.
Status put_all(Document& doc, ObjId map,
               std::initializer_list<std::pair<std::string_view, Value>> values) {
    for (const auto& [key, value] : values) {
        if (Status s = doc.put(map, key, value); !s) {
            return s;
        }
    }
    return velm_crdt::Done{};
}

Status new_entry(Document& doc, ObjId list,
                 std::initializer_list<std::pair<std::string_view, Value>> values) {
    auto map = doc.insert_object(list, doc.length(list), Kind::Map);
    if (!map) {
        return velm_crdt::Error{map.error()};
    }
    return put_all(doc, map.value(), values);
}

struct Applier {
    Document& doc;

    Status operator()(const AddConnection& a) const {
        auto list = list_or_create(doc, "connections");
        if (!list) {
            return velm_crdt::Error{list.error()};
        }
        if (auto map = entry_map(doc, list.value(), a.id)) {
            // A known id only comes back; its stored fields stay as they were.
            return doc.put(*map, "removed", Value::boolean(false));
        }
        Status added = new_entry(doc, list.value(),
                                 {{"id", Value::string(a.id)},
                                  {"name", Value::string(a.name)},
                                  {"engine", Value::string(a.engine)},
                                  {"host", Value::string(a.host)},
                                  {"port", Value::int64(a.port)},
                                  {"database", Value::string(a.database)},
                                  {"user", Value::string(a.user)},
                                  {"file_path", Value::string(a.file_path)},
                                  {"removed", Value::boolean(false)}});
        if (!added || (!a.ssh && !a.tls_mode)) {
            return added;
        }
        auto map = entry_map(doc, list.value(), a.id);
        if (!map) {
            return added;
        }
        if (a.ssh) {
            if (Status s = write_ssh_profile(doc, *map, *a.ssh); !s) {
                return s;
            }
        }
        return a.tls_mode ? write_tls_mode(doc, *map, *a.tls_mode) : added;
    }
    Status operator()(const RemoveConnection& a) const {
        if (auto map = entry_map(doc, root_list(doc, "connections"), a.id)) {
            return doc.put(*map, "removed", Value::boolean(true));
        }
        return velm_crdt::Done{};
    }
    Status operator()(const RenameConnection& a) const {
        if (auto map = entry_map(doc, root_list(doc, "connections"), a.id)) {
            return doc.put(*map, "name", Value::string(a.name));
        }
        return velm_crdt::Done{};
    }
    Status operator()(const SaveQuery& a) const {
        auto list = list_or_create(doc, "saved_queries");
        if (!list) {
            return velm_crdt::Error{list.error()};
        }
        if (auto map = entry_map(doc, list.value(), a.id)) {
            return put_all(doc, *map,
                           {{"removed", Value::boolean(false)},
                            {"name", Value::string(a.name)},
                            {"sql", Value::string(a.sql)}});
        }
        return new_entry(doc, list.value(),
                         {{"id", Value::string(a.id)},
                          {"name", Value::string(a.name)},
                          {"sql", Value::string(a.sql)},
                          {"removed", Value::boolean(false)}});
    }
    Status operator()(const RemoveQuery& a) const {
        if (auto map = entry_map(doc, root_list(doc, "saved_queries"), a.id)) {
            return doc.put(*map, "removed", Value::boolean(true));
        }
        return velm_crdt::Done{};
    }
};

}  // namespace

Status apply(const DbAction& action, Document& doc) {
    return std::visit(Applier{doc}, action);
}

}  // namespace db
