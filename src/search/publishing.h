// The publishing pass: at the end of every document synchronisation the window describes what it
// holds as resources with actions and search documents. The fingerprint of the state skips the
// rebuild when nothing a resource shows or captures has changed; otherwise everything is rebuilt,
// handed to the catalogue all at once and stored in the snapshot only when the catalogue took it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "actions/resource.h"
#include "doc/workspace.h"
#include "engines/session.h"
#include "search/resource_snapshot.h"
#include "ui/search/search_result.h"

namespace db::search {

using velm_actions::resource::ActionSpec;

// The actions each resource type carries, from the application's action catalogue. Every action
// captures the values it is built with.
struct ResourceActions {
    std::vector<ActionSpec> (*connection)(const ConnectionRecord& record, bool sample_mode);
    std::vector<ActionSpec> (*database)(std::string_view conn);
    std::vector<ActionSpec> (*schema)(std::string_view conn, std::string_view schema);
    std::vector<ActionSpec> (*relation)(std::string_view conn, std::string_view schema,
                                        std::string_view relation);
    std::vector<ActionSpec> (*transaction)(std::string_view conn);
    std::vector<ActionSpec> (*query_result)(std::string_view conn, std::uint64_t generation,
                                            bool returns_rows);
    std::vector<ActionSpec> (*history_entry)(std::string_view conn, std::uint64_t generation);
    std::vector<ActionSpec> (*saved_query)(std::string_view active_conn, const SavedQuery& query);
};

// What a publication is built from, copied out of the session so that a publication can be built
// on another thread: the connections, the history (at most 20 entries) and the result's summary
// are small; the catalogue is the session's shared read-only copy, not a copy of it.
struct PublishInput {
    PublishInput(const Session& session, std::vector<SavedQuery> saved_queries,
                 bool connection_mutations = true);

    std::vector<ConnectionRecord> connections;
    std::optional<std::size_t> active;  // index into connections
    bool connected = false;
    CatalogPtr catalog;
    struct Result {
        std::uint64_t generation = 0;
        std::string summary;
        bool returns_rows = false;
    };
    std::optional<Result> query_result;
    History history;
    // As read from the workspace document, in list order.
    std::vector<SavedQuery> saved_queries;
    // Off in sample mode: connections then carry only "connect".
    bool connection_mutations = true;

    const ConnectionRecord* active_record() const;
    // Documents of the catalogue's schemas, relations and columns.
    std::size_t catalog_documents() const;
};

struct Publication {
    ResourceMap resources;
    std::vector<velm_ui::search::provider::SearchDocument> documents;
};

inline constexpr std::string_view k_refresh_failed = "Database search index refresh failed: ";

// Everything the published resources show or capture, as one text. The saved queries' texts stand
// in for the document's heads, which change on every keystroke in the shared editor.
std::string publication_fingerprint(const PublishInput& input);

// The resources and their search documents, in building order. The nodes of `recycled` (the
// resources of a replaced publication) are reused for the new resources.
Publication build_publication(const PublishInput& input, const ResourceActions& actions,
                              ResourceMap recycled = {});

// Publishes unless the fingerprint is unchanged; the error message when the catalogue refused the
// documents (the snapshot then keeps the previous publication and the next call retries).
std::optional<std::string> publish_resources(const PublishInput& input,
                                             const ResourceActions& actions,
                                             ResourceSnapshot& snapshot);

}  // namespace db::search
