#include "sync/conninfo_text.h"

#include <libpq-fe.h>

#include <cstring>
#include <vector>

namespace db::sync {
namespace {

// The parsed options of a connection string; empty when it does not parse.
std::vector<std::pair<std::string, std::string>> options_of(const std::string& conninfo) {
    std::vector<std::pair<std::string, std::string>> out;
    char* error = nullptr;
    PQconninfoOption* opts = PQconninfoParse(conninfo.c_str(), &error);
    if (error != nullptr) {
        PQfreemem(error);  // it may quote the string
    }
    if (opts == nullptr) {
        return out;
    }
    for (PQconninfoOption* o = opts; o->keyword != nullptr; ++o) {
        if (o->val != nullptr && *o->val != '\0') {
            out.emplace_back(o->keyword, o->val);
        }
    }
    PQconninfoFree(opts);
    return out;
}

void erase_all(std::string& text, const std::string& part, const char* instead) {
    if (part.empty()) {
        return;
    }
    for (auto at = text.find(part); at != std::string::npos;
         at = text.find(part, at + std::strlen(instead))) {
        text.replace(at, part.size(), instead);
    }
}

}  // namespace

bool describe_conninfo(const std::string& conninfo, std::string& description) {
    char* error = nullptr;
    PQconninfoOption* parsed = PQconninfoParse(conninfo.c_str(), &error);
    if (error != nullptr) {
        PQfreemem(error);
    }
    if (parsed == nullptr) {
        description = "the server (the connection string is malformed)";
        return false;
    }
    PQconninfoFree(parsed);
    std::string host = "localhost", port, db, user;
    for (const auto& [key, val] : options_of(conninfo)) {
        if (key == "host" || (key == "hostaddr" && host == "localhost")) {
            host = val;
        } else if (key == "port") {
            port = val;
        } else if (key == "dbname") {
            db = val;
        } else if (key == "user") {
            user = val;
        }
    }
    description = host + (port.empty() ? "" : ":" + port) + (db.empty() ? "" : "/" + db) +
                  (user.empty() ? "" : " as " + user);
    return true;
}

std::string scrub_conninfo(std::string message, const std::string& conninfo) {
    erase_all(message, conninfo, "<connection string>");
    for (const auto& [key, val] : options_of(conninfo)) {
        if (key == "password") {
            erase_all(message, val, "<password>");
        }
    }
    // A string that does not parse may still hold a password in URI form: user:secret@host.
    if (auto scheme = conninfo.find("://"); scheme != std::string::npos) {
        auto at = conninfo.find('@', scheme + 3);
        auto colon = conninfo.find(':', scheme + 3);
        if (at != std::string::npos && colon != std::string::npos && colon < at) {
            erase_all(message, conninfo.substr(colon + 1, at - colon - 1), "<password>");
        }
    }
    // Or in key=value form.
    for (auto at = conninfo.find("password="); at != std::string::npos;
         at = conninfo.find("password=", at + 1)) {
        auto from = at + 9;
        auto to = conninfo.find(' ', from);
        erase_all(message, conninfo.substr(from, to == std::string::npos ? to : to - from),
                  "<password>");
    }
    return message;
}

std::string trimmed(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) {
        text.pop_back();
    }
    return text;
}

}  // namespace db::sync
