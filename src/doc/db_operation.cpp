#include "doc/db_operation.h"

#include "doc/json_fields.h"

namespace db {

namespace {

using namespace op;
using json_fields::FieldReader;
using json_fields::Json;

// Wraps the fields under the operation's name: "Connect" with connection_id "c1" becomes
// {"Connect":{"connection_id":"c1"}}.
Json variant(const char* name, Json body) {
    return Json{{name, std::move(body)}};
}

struct Writer {
    Json operator()(const FocusCatalog& o) const {
        Json body = Json::object();
        body["connection_id"] = o.connection_id;
        body["schema"] = o.schema ? Json(*o.schema) : Json(nullptr);
        return variant("FocusCatalog", std::move(body));
    }
    Json operator()(const ShowResult& o) const {
        Json body = Json::object();
        body["connection_id"] = o.connection_id;
        body["result_generation"] = o.result_generation;
        return variant("ShowResult", std::move(body));
    }
    Json operator()(const RunHistory& o) const {
        Json body = Json::object();
        body["connection_id"] = o.connection_id;
        body["generation"] = o.generation;
        return variant("RunHistory", std::move(body));
    }
    Json operator()(const RunQuery& o) const {
        Json body = Json::object();
        body["connection_id"] = o.connection_id;
        body["sql"] = o.sql;
        return variant("RunQuery", std::move(body));
    }
    Json operator()(const Connect& o) const {
        return variant("Connect", Json{{"connection_id", o.connection_id}});
    }
    Json operator()(const ForgetPinnedCertificate& o) const {
        return variant("ForgetPinnedCertificate", Json{{"connection_id", o.connection_id}});
    }
    Json operator()(const BrowseTable& o) const {
        Json body = Json::object();
        body["connection_id"] = o.connection_id;
        body["schema"] = o.schema;
        body["table"] = o.table;
        return variant("BrowseTable", std::move(body));
    }
    Json operator()(const ExportCsv& o) const {
        Json body = Json::object();
        body["connection_id"] = o.connection_id;
        body["result_generation"] = o.result_generation;
        return variant("ExportCsv", std::move(body));
    }
    Json operator()(const ExportAllCsv& o) const {
        Json body = Json::object();
        body["connection_id"] = o.connection_id;
        body["result_generation"] = o.result_generation;
        body["schema"] = o.schema;
        body["table"] = o.table;
        return variant("ExportAllCsv", std::move(body));
    }
};

Outcome<DbClientOperation> finish(FieldReader& r, DbClientOperation operation) {
    // The one place where a failed read is noticed; the operation filled so far is then discarded.
    if (!r.ok()) {
        return Error{r.error()};
    }
    return operation;
}

}  // namespace

using namespace op;

std::string to_json(const DbClientOperation& operation) {
    return std::visit(Writer{}, operation).dump();
}

const std::string& connection_id_of(const DbClientOperation& operation) {
    // The spelled-out return type keeps the lambda from returning a copy, which would leave the
    // caller a reference to a dead temporary. The result refers into the operation and is valid
    // only while that lives and keeps its current alternative.
    return std::visit([](const auto& o) -> const std::string& { return o.connection_id; },
                      operation);
}

Outcome<DbClientOperation> db_operation_from_json(std::string_view payload) {
    std::string name;
    std::string error;
    Json body;
    if (!json_fields::split_variant(payload, name, body, error)) {
        return Error{error};
    }
    if (name == "FocusCatalog") {
        FieldReader r(body, name, 2);
        FocusCatalog o;
        r.text(0, "connection_id", o.connection_id);
        r.optional_text(1, "schema", o.schema);
        return finish(r, std::move(o));
    }
    if (name == "ShowResult") {
        FieldReader r(body, name, 2);
        ShowResult o;
        r.text(0, "connection_id", o.connection_id);
        r.u64(1, "result_generation", o.result_generation);
        return finish(r, std::move(o));
    }
    if (name == "RunHistory") {
        FieldReader r(body, name, 2);
        RunHistory o;
        r.text(0, "connection_id", o.connection_id);
        r.u64(1, "generation", o.generation);
        return finish(r, std::move(o));
    }
    if (name == "RunQuery") {
        FieldReader r(body, name, 2);
        RunQuery o;
        r.text(0, "connection_id", o.connection_id);
        r.text(1, "sql", o.sql);
        return finish(r, std::move(o));
    }
    if (name == "Connect") {
        FieldReader r(body, name, 1);
        Connect o;
        r.text(0, "connection_id", o.connection_id);
        return finish(r, std::move(o));
    }
    if (name == "ForgetPinnedCertificate") {
        FieldReader r(body, name, 1);
        ForgetPinnedCertificate o;
        r.text(0, "connection_id", o.connection_id);
        return finish(r, std::move(o));
    }
    if (name == "BrowseTable") {
        FieldReader r(body, name, 3);
        BrowseTable o;
        r.text(0, "connection_id", o.connection_id);
        r.text(1, "schema", o.schema);
        r.text(2, "table", o.table);
        return finish(r, std::move(o));
    }
    if (name == "ExportCsv") {
        FieldReader r(body, name, 2);
        ExportCsv o;
        r.text(0, "connection_id", o.connection_id);
        r.u64(1, "result_generation", o.result_generation);
        return finish(r, std::move(o));
    }
    if (name == "ExportAllCsv") {
        FieldReader r(body, name, 4);
        ExportAllCsv o;
        r.text(0, "connection_id", o.connection_id);
        r.u64(1, "result_generation", o.result_generation);
        r.text(2, "schema", o.schema);
        r.text(3, "table", o.table);
        return finish(r, std::move(o));
    }
    return Error{
        "unknown variant `" + name +
        "`, expected one of `FocusCatalog`, `ShowResult`, `RunHistory`, `RunQuery`, "
        "`Connect`, `BrowseTable`, `ExportCsv`, `ExportAllCsv`, `ForgetPinnedCertificate`"};
}

}  // namespace db
