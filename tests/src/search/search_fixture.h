// A session on an in-memory SQLite database, the saved queries of a workspace document, and the
// snapshot they are published into, with the application's own action catalogue.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "app/action_catalog.h"
#include "engines/session.h"
#include "search/publishing.h"
#include "search/search_provider.h"

namespace db::search::test {

// The table is a function-local static, so the returned reference stays valid after the call. Its
// initialisers are positional: an entry put out of order would bind to the wrong kind of resource.
inline const ResourceActions& catalogue_actions() {
    namespace c = db_client::app::catalog;
    static const ResourceActions actions{
        &c::connection_actions,    &c::database_actions,    &c::schema_actions,
        &c::relation_actions,      &c::transaction_actions, &c::query_result_actions,
        &c::history_entry_actions, &c::saved_query_actions,
    };
    return actions;
}

// A fresh random id per call keeps two records with the same name apart as connections.
inline ConnectionRecord memory_record(std::string name, std::string database = {}) {
    ConnectionRecord record;
    record.id = Uuid::random_v4();
    record.name = std::move(name);
    record.engine = Engine::Sqlite;
    record.file_path = ":memory:";
    record.database = std::move(database);
    return record;
}

inline SavedQuery saved_query(std::string name, std::string sql) {
    return SavedQuery{Uuid::random_v4(), std::move(name), std::move(sql)};
}

// The session, saved queries and mutations flag are the inputs of a publication; the snapshot is
// its target. The snapshot is shared with the providers made here, so a provider created early
// sees later publications too.
struct PublishFixture {
    Session session;
    std::vector<SavedQuery> saved;
    bool mutations = true;
    std::shared_ptr<ResourceSnapshot> snapshot = std::make_shared<ResourceSnapshot>();

    Uuid connect_memory(std::string name = "Memory", std::string database = {}) {
        const Uuid id =
            session.add_connection_local(memory_record(std::move(name), std::move(database)));
        // Waits for the session before returning, so callers can run SQL or publish straight away.
        session.wait();
        return id;
    }
    void run(const std::string& sql) {
        session.run(sql);
        session.wait();
    }
    // The tests read an empty optional as success; a string means the publication failed.
    std::optional<std::string> publish() {
        return publish_resources({session, saved, mutations}, catalogue_actions(), *snapshot);
    }
    // Takes the same inputs as publish() but is not given the snapshot, so providers do not see
    // the result.
    Publication build() const {
        return build_publication({session, saved, mutations}, catalogue_actions());
    }
    DatabaseSearchProvider provider() const { return DatabaseSearchProvider(snapshot); }
};

}  // namespace db::search::test
