#include "doc/db_action.h"

#include "doc/json_fields.h"

namespace db {

namespace {

using json_fields::FieldReader;
using json_fields::Json;

struct Writer {
    Json operator()(const AddConnection& a) const {
        Json body = Json::object();
        body["id"] = a.id;
        body["name"] = a.name;
        body["engine"] = a.engine;
        body["host"] = a.host;
        body["port"] = a.port;
        body["database"] = a.database;
        body["user"] = a.user;
        body["file_path"] = a.file_path;
        put_ssh_json(body, a.ssh);
        put_tls_json(body, a.tls_mode);
        return Json{{"AddConnection", std::move(body)}};
    }
    Json operator()(const RemoveConnection& a) const {
        return Json{{"RemoveConnection", Json{{"id", a.id}}}};
    }
    Json operator()(const RenameConnection& a) const {
        Json body = Json::object();
        body["id"] = a.id;
        body["name"] = a.name;
        return Json{{"RenameConnection", std::move(body)}};
    }
    Json operator()(const SaveQuery& a) const {
        Json body = Json::object();
        body["id"] = a.id;
        body["name"] = a.name;
        body["sql"] = a.sql;
        return Json{{"SaveQuery", std::move(body)}};
    }
    Json operator()(const RemoveQuery& a) const {
        return Json{{"RemoveQuery", Json{{"id", a.id}}}};
    }
};

// The branches do not check single reads; the reader's state is tested once here, so a failed read
// turns into an Error and the partly filled action is dropped.
Outcome<DbAction> finish(FieldReader& r, DbAction action) {
    if (!r.ok()) {
        return Error{r.error()};
    }
    return action;
}

}  // namespace

std::string to_json(const DbAction& action) {
    // std::visit needs a Writer overload for each alternative, so a new action without one fails
    // to compile, whereas a missing branch in the reader only shows up as an unknown variant at
    // run time.
    return std::visit(Writer{}, action).dump();
}

Outcome<DbAction> db_action_from_json(std::string_view payload) {
    std::string name;
    std::string error;
    Json body;
    if (!json_fields::split_variant(payload, name, body, error)) {
        return Error{error};
    }
    if (name == "AddConnection") {
        FieldReader r(body, name, 8);
        AddConnection a;
        r.text(0, "id", a.id);
        r.text(1, "name", a.name);
        r.text(2, "engine", a.engine);
        r.text(3, "host", a.host);
        r.u16(4, "port", a.port);
        r.text(5, "database", a.database);
        r.text(6, "user", a.user);
        r.text(7, "file_path", a.file_path);
        std::string ssh_error;
        a.ssh = ssh_from_json(body, ssh_error);
        if (!ssh_error.empty()) {
            return Error{ssh_error};
        }
        std::string tls_error;
        a.tls_mode = tls_from_json(body, tls_error);
        if (!tls_error.empty()) {
            return Error{tls_error};
        }
        return finish(r, std::move(a));
    }
    if (name == "RemoveConnection") {
        FieldReader r(body, name, 1);
        RemoveConnection a;
        r.text(0, "id", a.id);
        return finish(r, std::move(a));
    }
    if (name == "RenameConnection") {
        FieldReader r(body, name, 2);
        RenameConnection a;
        r.text(0, "id", a.id);
        r.text(1, "name", a.name);
        return finish(r, std::move(a));
    }
    if (name == "SaveQuery") {
        FieldReader r(body, name, 3);
        SaveQuery a;
        r.text(0, "id", a.id);
        r.text(1, "name", a.name);
        r.text(2, "sql", a.sql);
        return finish(r, std::move(a));
    }
    if (name == "RemoveQuery") {
        FieldReader r(body, name, 1);
        RemoveQuery a;
        r.text(0, "id", a.id);
        return finish(r, std::move(a));
    }
    return Error{"unknown variant `" + name +
                 "`, expected one of `AddConnection`, `RemoveConnection`, `RenameConnection`, "
                 "`SaveQuery`, `RemoveQuery`"};
}

}  // namespace db
