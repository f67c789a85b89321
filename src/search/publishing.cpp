#include "search/publishing.h"

#include <algorithm>

#include <utility>

#include "search/resource_id.h"
#include "search/search_provider.h"

namespace db::search {
namespace {

using velm_actions::resource::ResourceDescription;
using velm_ui::search::provider::SearchCatalog;
using velm_ui::search::provider::SearchDocument;
using velm_ui::search::provider::SearchResult;

constexpr std::string_view k_dot = "\xC2\xB7";  // U+00B7 MIDDLE DOT

std::string_view bool_text(bool value) {
    return value ? "true" : "false";
}

// The fallback title also enters the database resource's identifier, so an unnamed database still
// gets a non-empty part there.
std::string database_title(const ConnectionRecord& record) {
    return record.database.empty() ? std::string("Connected database") : record.database;
}

std::string history_title(const HistoryEntry& entry) {
    std::string title = "Query " + std::to_string(entry.generation) + " ";
    title += k_dot;
    title += " ";
    title += entry.summary;
    return title;
}

// Callers pass views of temporaries made in the braces, which live until the call returns, so the
// pieces are copied here and must not be kept. None may view `out`, whose buffer can move as it
// grows.
void append_pieces(std::string& out, std::initializer_list<std::string_view> pieces) {
    for (auto p : pieces)
        out += p;
}

// Fills the resource map and the document list in building order.
class Builder {
  public:
    // Keeps a reference to `out`, which must outlive the builder. Recycled nodes still unused at
    // the end are freed with the builder.
    Builder(Publication& out, ResourceMap recycled) : out_(out), spare_(std::move(recycled)) {}

    // Enters the resource; an identifier already in the map is replaced. A node of the recycled
    // map is reused when there is one: assigning into its strings and action list keeps their
    // buffers, which saves most of a resource's allocations and frees on every publication.
    const ResourceDescription& add(std::string id, std::string_view type, std::string title,
                                   const std::vector<ActionSpec>& actions) {
        if (spare_.empty()) {
            ResourceDescription r;
            r.identifier = id;
            r.type = std::string(type);
            r.title = std::move(title);
            r.actions = actions;
            auto [it, inserted] = out_.resources.insert_or_assign(std::move(id), std::move(r));
            (void)inserted;
            return it->second;
        }
        // A key can be changed only while its node is outside the map, so the node is extracted,
        // rewritten and inserted again.
        auto node = spare_.extract(spare_.begin());
        // Every field is set, so nothing of the recycled resource shows through.
        ResourceDescription& r = node.mapped();
        r.identifier.assign(id);
        r.type.assign(type);
        r.title.assign(title);
        r.actions = actions;
        r.subtitle.reset();
        r.icon.reset();
        r.keywords.clear();
        node.key() = std::move(id);
        auto result = out_.resources.insert(std::move(node));
        // Inserting a node whose key is already present leaves the map's element alone and hands
        // the node back, so the new contents are moved over by hand, matching insert_or_assign
        // above. `r` then belongs to the returned node, which dies with this call, so the result
        // is taken from the position.
        if (!result.inserted)
            result.position->second = std::move(result.node.mapped());
        return result.position->second;
    }

    // The resource's action labels and verbs are searchable too ("export", "browse") unless
    // `verbs` is false (a column shares its table's actions; they would only repeat the table).
    // `shared` are the actions a resource stored without its own runs (a column its relation's).
    void document(const ResourceDescription& resource, std::string title, std::string subtitle,
                  std::string search_text, std::string_view action, bool verbs = true,
                  const std::vector<ActionSpec>* shared = nullptr) {
        const auto& resource_actions = shared != nullptr ? *shared : resource.actions;
        SearchDocument d;
        d.resource_id = resource.identifier;
        d.search_text = std::move(search_text);
        if (verbs) {
            for (const auto& a : resource_actions) {
                d.search_text.append(" ").append(a.label).append(" ").append(a.id);
                std::replace(d.search_text.end() - static_cast<std::ptrdiff_t>(a.id.size()),
                             d.search_text.end(), '_', ' ');
            }
        }
        d.result.title = std::move(title);
        d.result.subtitle = std::move(subtitle);
        d.result.category = std::string(k_catalog_name);
        d.result.action = SearchResult::address_text({resource.identifier, std::string(action)});
        // What the hit runs, by its label: assistive technology reads it with the hit.
        for (const auto& a : resource_actions) {
            if (a.id == action)
                d.result.detail = a.label;
        }
        out_.documents.push_back(std::move(d));
    }

  private:
    Publication& out_;
    ResourceMap spare_;
};

void build_catalog(Builder& b, const Catalog& catalog, const std::string& conn,
                   const std::string& title, const ResourceActions& actions) {
    for (const auto& schema : catalog.schemas) {
        const auto& s = b.add(part_resource_id("schema", conn, {schema.name}), "database.schema",
                              schema.name, actions.schema(conn, schema.name));
        b.document(s, schema.name, "Schema in " + title, schema.name, "focus");
        for (const auto& relation : schema.relations) {
            const std::string_view kind = relation.is_view ? "View" : "Table";
            auto relation_actions = actions.relation(conn, schema.name, relation.name);
            const auto& r = b.add(part_resource_id("relation", conn, {schema.name, relation.name}),
                                  relation.is_view ? "database.view" : "database.table",
                                  relation.name, relation_actions);
            b.document(r, relation.name, schema.name + "." + relation.name,
                       schema.name + " " + relation.name + " " + std::string(kind), "browse");
            // Every column's texts share the relation's prefixes.
            const std::string column_id =
                part_resource_id("column", conn, {schema.name, relation.name});
            const std::string subtitle_prefix =
                schema.name + "." + relation.name + " " + std::string(k_dot) + " ";
            const std::string text_prefix = schema.name + " " + relation.name + " ";
            for (const auto& column : relation.columns) {
                const auto& c =
                    b.add(append_part(column_id, column.name), k_column_type, column.name, {});
                std::string text = text_prefix;
                text.append(column.name).append(" ").append(column.data_type);
                b.document(c, column.name, subtitle_prefix + column.data_type, std::move(text),
                           "browse", false, &r.actions);
            }
        }
    }
}

// Rows 2 to 9: the active, connected database and what hangs off it.
void build_active(Builder& b, const PublishInput& input, const ConnectionRecord& active,
                  const ResourceActions& actions) {
    const std::string conn = active.id.to_string();
    const std::string title = database_title(active);
    const auto& database = b.add(part_resource_id("database", conn, {title}), "database.database",
                                 title, actions.database(conn));
    b.document(database, title, "Active database", title, "focus");

    build_catalog(b, *input.catalog, conn, title, actions);

    if (const auto& result = input.query_result) {
        const std::uint64_t generation = result->generation;
        const std::string& summary = result->summary;
        const auto& r = b.add(part_resource_id("query-result", conn, {std::to_string(generation)}),
                              "database.query-result", summary,
                              actions.query_result(conn, generation, result->returns_rows));
        // Its other actions have hits of their own (below), which rank first for their words.
        b.document(r, "Current query result", summary, "query result show " + summary, "show",
                   false);
        // Each of the result's other actions is a resource and a hit of its own, so "export"
        // lands on it.
        const std::vector<velm_actions::resource::ActionSpec> result_actions = r.actions;
        for (const auto& a : result_actions) {
            if (a.id == "show")
                continue;
            const auto& ra = b.add(
                part_resource_id("query-result-action", conn, {std::to_string(generation), a.id}),
                "database.query-result", a.label, {a});
            b.document(ra, a.label, "Current query result " + std::string(k_dot) + " " + summary,
                       "query result " + summary, a.id);
        }
    }

    const auto& t = b.add(part_resource_id("transaction", conn), "database.transaction",
                          "Transaction", actions.transaction(conn));
    b.document(t, "Transaction", "Active database", "transaction begin commit rollback", "begin");

    b.add(part_resource_id("query-history", conn), "database.query-history", "Local query history",
          {});

    for (const HistoryEntry* entry : input.history.entries_of(active.id)) {
        const std::string generation = std::to_string(entry->generation);
        std::string title = history_title(*entry);
        const auto& h = b.add(part_resource_id("query-history-entry", conn, {generation}),
                              "database.query-history-entry", title,
                              actions.history_entry(conn, entry->generation));
        b.document(h, std::move(title), "Local only \xE2\x80\x94 never shared with collaborators",
                   "query " + generation + " " + entry->summary, "run");
    }
}

}  // namespace

PublishInput::PublishInput(const Session& session, std::vector<SavedQuery> saved, bool mutations)
    : connections(session.connections()),
      connected(session.connected()),
      catalog(session.catalog_handle()),
      history(session.history()),
      saved_queries(std::move(saved)),
      connection_mutations(mutations) {
    if (session.active_record() != nullptr) {
        active = session.active_index();
    }
    if (const auto& result = session.query_result()) {
        query_result =
            Result{session.result_generation(), summary_line(*result), result->returns_rows};
    }
}

const ConnectionRecord* PublishInput::active_record() const {
    return active && *active < connections.size() ? &connections[*active] : nullptr;
}

std::size_t PublishInput::catalog_documents() const {
    std::size_t documents = 0;
    for (const auto& schema : catalog->schemas) {
        documents += 1 + schema.relations.size();
        for (const auto& relation : schema.relations)
            documents += relation.columns.size();
    }
    return documents;
}

std::string publication_fingerprint(const PublishInput& input) {
    std::string out;
    out.reserve(4096);
    const ConnectionRecord* active = input.active_record();
    append_pieces(out, {"active:", active ? std::string_view(active->id.to_string()) : "none",
                        ":connected:", bool_text(input.connected)});
    for (const auto& record : input.connections) {
        append_pieces(out, {"connection:", record.id.to_string(), ":", record.name, ":",
                            connection_subtitle(record), ":", bool_text(record.connected)});
    }
    // The digest the worker took of the names and types: the catalogue stays off this text.
    append_pieces(out, {"catalog:", std::to_string(input.catalog->names_digest())});
    for (const auto& query : input.saved_queries) {
        // The statement text is what a saved query's "run" action captures; its length keeps it
        // apart from the next piece whatever it holds.
        append_pieces(out, {"saved-query:", query.id.to_string(), ":", query.name, ":",
                            std::to_string(query.sql.size()), ":", query.sql});
    }
    if (const auto& result = input.query_result) {
        append_pieces(out,
                      {"query-result:", std::to_string(result->generation), ":", result->summary});
    }
    for (const auto& entry : input.history.entries()) {
        append_pieces(out, {"history:", entry.connection_id.to_string(), ":",
                            std::to_string(entry.generation), ":", entry.summary});
    }
    append_pieces(out, {"connection-mutations:", bool_text(input.connection_mutations)});
    return out;
}

Publication build_publication(const PublishInput& input, const ResourceActions& actions,
                              ResourceMap recycled) {
    Publication out;
    out.documents.reserve(input.connections.size() + input.saved_queries.size() +
                          input.history.size() + 3 + input.catalog_documents());
    Builder b(out, std::move(recycled));
    for (const auto& record : input.connections) {
        const auto& c = b.add(connection_resource_id(record.id), "database.connection", record.name,
                              actions.connection(record, !input.connection_mutations));
        const std::string subtitle = connection_subtitle(record);
        b.document(c, record.name, subtitle, record.name + " " + subtitle, "connect");
    }
    const ConnectionRecord* active = input.active_record();
    if (active != nullptr && input.connected)
        build_active(b, input, *active, actions);
    const std::string active_conn = active ? active->id.to_string() : std::string();
    for (const auto& query : input.saved_queries) {
        const auto& q = b.add(saved_query_resource_id(query.id), "database.saved-query", query.name,
                              actions.saved_query(active_conn, query));
        b.document(q, query.name, "Collaborative saved query", query.name, "run");
    }
    return out;
}

std::optional<std::string> publish_resources(const PublishInput& input,
                                             const ResourceActions& actions,
                                             ResourceSnapshot& snapshot) {
    std::string fingerprint = publication_fingerprint(input);
    if (snapshot.is_current(fingerprint))
        return std::nullopt;
    // A handle created here is kept only if the catalogue takes the documents.
    auto existing = snapshot.catalog();
    SearchCatalog catalog = existing ? *existing : SearchCatalog(std::string(k_catalog_name));
    // Taking the spare empties it in the snapshot. If the catalogue then refuses the documents,
    // those nodes are freed on return and the next attempt allocates afresh.
    Publication publication = build_publication(input, actions, snapshot.take_spare());
    if (auto error = refresh_search_index(catalog, publication.documents))
        return std::string(k_refresh_failed) + error->message;
    // Must follow the successful refresh: the stored fingerprint is what makes later passes return
    // early, so storing it before a refusal would suppress the retry until the state changed.
    snapshot.store(std::move(fingerprint), std::move(publication.resources), std::move(catalog));
    return std::nullopt;
}

}  // namespace db::search
