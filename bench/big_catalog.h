// A SQLite file with 1,000 tables of 10 columns (more than 11,000 names), the big catalogue the
// publishing, search and completion benchmarks share. Table t is `<noun>_<t>`, its column c
// `<noun>_id<c>`, with nouns and types cycling so that names share prefixes as real ones do.
#pragma once

#include <sqlite3.h>

#include <string>

#include "engines/connection_record.h"
#include "engines/uuid.h"

namespace bench {

inline const char* const k_big_nouns[] = {
    "album",    "artist", "track",   "invoice",  "customer", "employee", "genre", "media",
    "playlist", "order",  "product", "supplier", "payment",  "region",   "store", "shipment"};
inline const char* const k_big_types[] = {"INTEGER", "TEXT", "NUMERIC(10,2)", "TIMESTAMP",
                                          "BOOLEAN"};

inline bool make_big_database(const std::string& path) {
    sqlite3* db = nullptr;
    if (sqlite3_open(path.c_str(), &db) != SQLITE_OK)
        return false;
    std::string sql = "BEGIN;";
    for (int t = 0; t < 1000; ++t) {
        sql += "CREATE TABLE " + std::string(k_big_nouns[t % 16]) + "_" + std::to_string(t) + " (";
        for (int c = 0; c < 10; ++c) {
            if (c > 0)
                sql += ", ";
            sql += std::string(k_big_nouns[(t + c * 7) % 16]) + "_id" + std::to_string(c) + " " +
                   k_big_types[c % 5];
        }
        sql += ");";
    }
    sql += "COMMIT;";
    bool ok = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
    sqlite3_close(db);
    return ok;
}

inline db::ConnectionRecord big_record(const std::string& path) {
    db::ConnectionRecord r;
    r.id = db::Uuid::random_v4();
    r.name = "Big catalogue";
    r.engine = db::Engine::Sqlite;
    r.file_path = path;
    return r;
}

}  // namespace bench
