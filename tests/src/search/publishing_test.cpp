#include "search/publishing.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "search/resource_id.h"
#include "search_fixture.h"

namespace db::search {
namespace {

using test::PublishFixture;
using velm_actions::resource::ResourceDescription;

// Keeps the order of the actions, so comparing against a list also checks the order in which they
// are offered.
std::vector<std::string> action_ids(const ResourceDescription& r) {
    std::vector<std::string> ids;
    for (const auto& a : r.actions)
        ids.push_back(a.id);
    return ids;
}

// As the snapshot answers a lookup: a column with its relation's actions.
std::optional<ResourceDescription> find(const Publication& p, const std::string& id) {
    return lookup_resource(p.resources, id);
}

// The bytes C2 B7 are the UTF-8 form of the middle dot, set between two spaces. This is how column
// subtitles join the qualified relation name and the column type.
std::string dot(const std::string& a, const std::string& b) {
    return a + " \xC2\xB7 " + b;
}

TEST(ResourceId, HexEncodesEveryPart) {
    struct Case {
        std::string part;
        std::string hex;
    };
    const Case cases[] = {
        {"main", "6d61696e"},
        {"a/b", "612f62"},
        {"\xC3\x9Cn\xC3\xAF", "c39c6ec3af"},
        {"", ""},
        {std::string("\x00\xff", 2), "00ff"},
        {"Connected database",
         "436f6e6e65637465642064617461626173"
         "65"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(hex_part(c.part), c.hex) << c.part;

    const auto conn = *Uuid::parse("0f8fad5b-d9cb-469f-a165-70867728950e");
    const std::string conn_hex = hex_part(conn.to_string());
    EXPECT_EQ(conn_hex.size(), 72u);
    EXPECT_EQ(part_resource_id("relation", conn.to_string(), {"main", "a/b"}),
              "relation/" + conn_hex + "/6d61696e/612f62");
    EXPECT_EQ(part_resource_id("transaction", conn.to_string()), "transaction/" + conn_hex);
    // A "/" inside a name cannot be mistaken for the separator.
    EXPECT_NE(part_resource_id("column", conn.to_string(), {"a/b", "c"}),
              part_resource_id("column", conn.to_string(), {"a", "b/c"}));
    // A column runs the actions of the relation its identifier names; nothing else has an owner.
    EXPECT_EQ(column_owner_id(part_resource_id("column", conn.to_string(), {"a/b", "c", "d/e"})),
              part_resource_id("relation", conn.to_string(), {"a/b", "c"}));
    EXPECT_EQ(column_owner_id(part_resource_id("relation", conn.to_string(), {"a", "b"})), "");
    EXPECT_EQ(column_owner_id("column/"), "");
    EXPECT_EQ(connection_resource_id(conn), "connection:0f8fad5b-d9cb-469f-a165-70867728950e");
    EXPECT_EQ(saved_query_resource_id(conn), "saved-query:0f8fad5b-d9cb-469f-a165-70867728950e");
}

class PublishingTest : public ::testing::Test, protected PublishFixture {
  protected:
    // The three statements become history entries 1 to 3, and the last one leaves a result with a
    // row, which is why export_csv is offered later. The table name holds a slash and needs
    // quoting, so names that could clash with the id separator run through all the tests.
    void SetUp() override {
        conn_ = connect_memory("Memory");
        run("CREATE TABLE \"a/b\" (id INTEGER, name TEXT)");
        run("CREATE VIEW v AS SELECT id FROM \"a/b\"");
        run("SELECT 1 AS x");
        saved = {test::saved_query("Albums", "SELECT * FROM albums")};
    }
    // Ids made here belong to the connection opened in SetUp, even after another becomes active.
    // Tests with a second connection call part_resource_id themselves.
    std::string id(std::string_view kind, std::initializer_list<std::string_view> parts = {}) {
        return part_resource_id(kind, conn_.to_string(), parts);
    }

    Uuid conn_;
};

TEST_F(PublishingTest, DescribesEveryResourceOfTheConnectedDatabase) {
    const Publication p = build();
    const std::string result_summary = summary_line(*session.query_result());
    const std::string memory_subtitle = connection_subtitle(session.connections()[0]);
    const auto& history = session.history().entries();
    ASSERT_EQ(history.size(), 3u);
    const std::string saved_id = saved_query_resource_id(saved[0].id);

    struct Resource {
        std::string id;
        std::string type;
        std::string title;
        std::vector<std::string> actions;
    };
    const std::vector<Resource> resources = {
        {connection_resource_id(conn_),
         "database.connection",
         "Memory",
         {"connect", "remove", "rename"}},
        {id("database", {"Connected database"}),
         "database.database",
         "Connected database",
         {"focus"}},
        {id("schema", {"main"}), "database.schema", "main", {"focus"}},
        {id("relation", {"main", "v"}), "database.view", "v", {"browse", "export_all_csv"}},
        {id("column", {"main", "v", "id"}), "database.column", "id", {"browse", "export_all_csv"}},
        {id("relation", {"main", "a/b"}), "database.table", "a/b", {"browse", "export_all_csv"}},
        {id("column", {"main", "a/b", "id"}),
         "database.column",
         "id",
         {"browse", "export_all_csv"}},
        {id("column", {"main", "a/b", "name"}),
         "database.column",
         "name",
         {"browse", "export_all_csv"}},
        {id("query-result", {std::to_string(session.result_generation())}),
         "database.query-result",
         result_summary,
         {"show", "export_csv", "export_all_csv"}},
        // The result's export is a hit of its own.
        {id("query-result-action", {std::to_string(session.result_generation()), "export_csv"}),
         "database.query-result",
         "Export CSV",
         {"export_csv"}},
        {id("query-result-action", {std::to_string(session.result_generation()), "export_all_csv"}),
         "database.query-result",
         "Export all rows to CSV",
         {"export_all_csv"}},
        {id("transaction"), "database.transaction", "Transaction", {"begin", "commit", "rollback"}},
        {id("query-history"), "database.query-history", "Local query history", {}},
        {id("query-history-entry", {"1"}),
         "database.query-history-entry",
         "Query 1 \xC2\xB7 " + history[0].summary,
         {"run"}},
        {id("query-history-entry", {"2"}),
         "database.query-history-entry",
         "Query 2 \xC2\xB7 " + history[1].summary,
         {"run"}},
        {id("query-history-entry", {"3"}),
         "database.query-history-entry",
         "Query 3 \xC2\xB7 " + history[2].summary,
         {"run"}},
        {saved_id, "database.saved-query", "Albums", {"run", "remove"}},
    };
    EXPECT_EQ(p.resources.size(), resources.size());
    for (const auto& want : resources) {
        const auto got = find(p, want.id);
        ASSERT_TRUE(got) << want.id;
        EXPECT_EQ(got->identifier, want.id);
        EXPECT_EQ(got->type, want.type) << want.id;
        EXPECT_EQ(got->title, want.title) << want.id;
        EXPECT_EQ(action_ids(*got), want.actions) << want.id;
    }

    struct Document {
        std::string id;
        std::string title;
        std::string subtitle;
        std::string search_text;
        std::string action;
    };
    const std::vector<Document> documents = {
        // Action labels and verbs are searchable ("connect", "export"), except on columns.
        {connection_resource_id(conn_), "Memory", memory_subtitle,
         "Memory " + memory_subtitle +
             " Connect connect Remove saved connection remove Rename rename",
         "connect"},
        {id("database", {"Connected database"}), "Connected database", "Active database",
         "Connected database Show database focus", "focus"},
        {id("schema", {"main"}), "main", "Schema in Connected database", "main Show schema focus",
         "focus"},
        {id("relation", {"main", "v"}), "v", "main.v",
         "main v View Browse rows browse Export all rows to CSV export all csv", "browse"},
        {id("column", {"main", "v", "id"}), "id", dot("main.v", "INTEGER"), "main v id INTEGER",
         "browse"},
        {id("relation", {"main", "a/b"}), "a/b", "main.a/b",
         "main a/b Table Browse rows browse Export all rows to CSV export all csv", "browse"},
        {id("column", {"main", "a/b", "id"}), "id", dot("main.a/b", "INTEGER"),
         "main a/b id INTEGER", "browse"},
        {id("column", {"main", "a/b", "name"}), "name", dot("main.a/b", "TEXT"),
         "main a/b name TEXT", "browse"},
        {id("query-result", {std::to_string(session.result_generation())}), "Current query result",
         result_summary, "query result show " + result_summary, "show"},
        {id("query-result-action", {std::to_string(session.result_generation()), "export_csv"}),
         "Export CSV", dot("Current query result", result_summary),
         "query result " + result_summary + " Export CSV export csv", "export_csv"},
        {id("query-result-action", {std::to_string(session.result_generation()), "export_all_csv"}),
         "Export all rows to CSV", dot("Current query result", result_summary),
         "query result " + result_summary + " Export all rows to CSV export all csv",
         "export_all_csv"},
        {id("transaction"), "Transaction", "Active database",
         "transaction begin commit rollback Begin transaction begin Commit transaction commit "
         "Roll back transaction rollback",
         "begin"},
        {id("query-history-entry", {"1"}), "Query 1 \xC2\xB7 " + history[0].summary,
         "Local only \xE2\x80\x94 never shared with collaborators",
         "query 1 " + history[0].summary + " Run historical query run", "run"},
        {id("query-history-entry", {"2"}), "Query 2 \xC2\xB7 " + history[1].summary,
         "Local only \xE2\x80\x94 never shared with collaborators",
         "query 2 " + history[1].summary + " Run historical query run", "run"},
        {id("query-history-entry", {"3"}), "Query 3 \xC2\xB7 " + history[2].summary,
         "Local only \xE2\x80\x94 never shared with collaborators",
         "query 3 " + history[2].summary + " Run historical query run", "run"},
        {saved_id, "Albums", "Collaborative saved query",
         "Albums Run saved query run Remove saved query remove", "run"},
    };
    ASSERT_EQ(p.documents.size(), documents.size());
    for (std::size_t i = 0; i < documents.size(); ++i) {
        const auto& want = documents[i];
        const auto& got = p.documents[i];
        EXPECT_EQ(got.resource_id, want.id) << i;
        EXPECT_EQ(got.result.title, want.title) << i;
        EXPECT_EQ(got.result.subtitle, want.subtitle) << i;
        EXPECT_EQ(got.result.category, "Database") << i;
        // The detail names the action the hit runs, as its resource labels it.
        const auto resource = find(p, want.id);
        ASSERT_TRUE(resource) << i;
        std::optional<std::string> label;
        for (const auto& a : resource->actions) {
            if (a.id == want.action)
                label = a.label;
        }
        EXPECT_EQ(got.result.detail, label) << i;
        EXPECT_TRUE(label.has_value()) << i;
        EXPECT_EQ(got.search_text, want.search_text) << i;
        EXPECT_EQ(got.result.action.substr(0, 8),
                  "\x01"
                  "action\x1f")
            << i;
        auto address = got.result.action_address();
        ASSERT_TRUE(address) << i;
        EXPECT_EQ(address->resource_id, want.id) << i;
        EXPECT_EQ(address->action_id, want.action) << i;
    }
}

TEST_F(PublishingTest, WhatIsPublishedFollowsTheState) {
    // Not connected: only connections and saved queries.
    {
        PublishFixture idle;
        idle.session.replace_connections({test::memory_record("Listed")});
        idle.saved = saved;
        const Publication p = idle.build();
        ASSERT_EQ(p.resources.size(), 2u);
        EXPECT_TRUE(find(p, connection_resource_id(idle.session.connections()[0].id)));
        const auto q = find(p, saved_query_resource_id(saved[0].id));
        ASSERT_TRUE(q);
        // The saved query's run captures the active connection, connected or not.
        EXPECT_NE(q->actions[0].payload_for({}).value().payload.find(
                      idle.session.connections()[0].id.to_string()),
                  std::string::npos);
    }
    // Sample mode: connections only connect; saved queries still remove.
    {
        mutations = false;
        const Publication p = build();
        EXPECT_EQ(action_ids(*find(p, connection_resource_id(conn_))),
                  std::vector<std::string>{"connect"});
        EXPECT_EQ(action_ids(*find(p, saved_query_resource_id(saved[0].id))),
                  (std::vector<std::string>{"run", "remove"}));
        mutations = true;
    }
    // A result without rows offers show only.
    {
        run("INSERT INTO \"a/b\" VALUES (1, 'x')");
        const Publication p = build();
        const auto r = find(p, id("query-result", {std::to_string(session.result_generation())}));
        ASSERT_TRUE(r);
        EXPECT_EQ(action_ids(*r), std::vector<std::string>{"show"});
    }
    // A named database titles the database resource and the schemas' subtitles.
    {
        PublishFixture named;
        const Uuid named_conn = named.connect_memory("Named", "music");
        const Publication p = named.build();
        const auto d = find(p, part_resource_id("database", named_conn.to_string(), {"music"}));
        ASSERT_TRUE(d);
        EXPECT_EQ(d->title, "music");
        for (const auto& doc : p.documents) {
            if (doc.resource_id == part_resource_id("schema", named_conn.to_string(), {"main"})) {
                EXPECT_EQ(doc.result.subtitle, "Schema in music");
            }
        }
    }
}

TEST_F(PublishingTest, OnlyTheActiveConnectionsHistoryIsPublished) {
    const std::string first_entry = id("query-history-entry", {"1"});
    ASSERT_EQ(publish(), std::nullopt);
    ASSERT_TRUE(snapshot->find(first_entry));
    // Taken as a copy so it can still be compared after the next publish changes the snapshot.
    const std::string before = snapshot->fingerprint();

    // Connecting also makes the new connection active, so the entries of the first one drop out of
    // the next publication.
    const Uuid other = connect_memory("Other");
    run("SELECT 2");
    ASSERT_EQ(publish(), std::nullopt);
    EXPECT_FALSE(snapshot->find(first_entry));
    // The entry's number comes from the session's history, which holds the entries of both
    // connections, so it is read rather than assumed to be 1.
    const auto newest = session.history().entries().back().generation;
    EXPECT_TRUE(snapshot->find(
        part_resource_id("query-history-entry", other.to_string(), {std::to_string(newest)})));
    // The hidden entries still count: they show again once their connection is active.
    EXPECT_NE(snapshot->fingerprint().find("history:" + conn_.to_string()), std::string::npos);
    EXPECT_NE(snapshot->fingerprint(), before);
}

TEST_F(PublishingTest, AnUnchangedStateRebuildsNothing) {
    ASSERT_EQ(publish(), std::nullopt);
    // The local variable hides the fixture's method of the same name, so this-> is needed to reach
    // the method.
    auto provider = this->provider();
    const auto generation = provider.stats()->generation;
    ASSERT_EQ(publish(), std::nullopt);
    EXPECT_EQ(provider.stats()->generation, generation);

    struct Change {
        const char* what;
        std::function<void()> apply;
    };
    // The changes pile up in this order on one fixture and none is undone: from "sample mode" on,
    // mutations stays false. "A new table" also adds a history entry, since it is a statement run
    // like the others.
    const Change changes[] = {
        {"a saved query's text", [&] { saved[0].sql = "SELECT * FROM tracks"; }},
        {"a saved query's name", [&] { saved[0].name = "Tracks"; }},
        {"a new saved query", [&] { saved.push_back(test::saved_query("New", "SELECT 3")); }},
        {"sample mode", [&] { mutations = !mutations; }},
        {"a new result", [&] { run("SELECT 4"); }},
        {"a new table", [&] { run("CREATE TABLE t2 (x INTEGER)"); }},
        {"a renamed connection",
         [&] {
             // Works on a copy of the records and hands the whole list back. The id is kept, so
             // just the name differs.
             auto records = session.connections();
             records[0].name = "Renamed";
             session.replace_connections(records);
         }},
    };
    for (const auto& change : changes) {
        const auto before = provider.stats()->generation;
        change.apply();
        ASSERT_EQ(publish(), std::nullopt) << change.what;
        // Exactly one step: zero would mean the fingerprint misses this kind of change, and two
        // that one publish rebuilt twice.
        EXPECT_EQ(provider.stats()->generation, before + 1) << change.what;
        // The stored fingerprint must equal one computed afresh from the current state, otherwise
        // the next publish could not recognise the state as unchanged.
        EXPECT_EQ(snapshot->fingerprint(), publication_fingerprint({session, saved, mutations}))
            << change.what;
    }
}

// What a builder sets on a resource, field by field (actions have no equality of their own).
void expect_same_resources(const ResourceMap& got, const ResourceMap& want) {
    // A failed ASSERT leaves this helper but not the calling test. The size check comes first
    // because the loop tests just one iterator for the end, and the walk relies on both maps
    // giving their ids in the same order.
    ASSERT_EQ(got.size(), want.size());
    for (auto g = got.begin(), w = want.begin(); w != want.end(); ++g, ++w) {
        ASSERT_EQ(g->first, w->first);
        const ResourceDescription& a = g->second;
        const ResourceDescription& b = w->second;
        EXPECT_EQ(a.identifier, b.identifier);
        EXPECT_EQ(a.type, b.type) << w->first;
        EXPECT_EQ(a.title, b.title) << w->first;
        EXPECT_EQ(a.subtitle, b.subtitle) << w->first;
        EXPECT_EQ(a.icon, b.icon) << w->first;
        EXPECT_EQ(a.keywords, b.keywords) << w->first;
        ASSERT_EQ(a.actions.size(), b.actions.size()) << w->first;
        for (std::size_t i = 0; i < a.actions.size(); ++i) {
            const auto& x = a.actions[i];
            const auto& y = b.actions[i];
            EXPECT_EQ(x.id, y.id) << w->first;
            EXPECT_EQ(x.label, y.label) << w->first;
            EXPECT_EQ(x.is_destructive(), y.is_destructive()) << w->first;
            EXPECT_EQ(x.has_builder(), y.has_builder()) << w->first;
            EXPECT_EQ(x.param(), y.param()) << w->first;
            // Payloads are compared when neither action has a builder; otherwise has_builder and
            // param above are the whole comparison. Both sides are tested because a mismatch above
            // is an EXPECT and does not stop the loop.
            if (!x.has_builder() && !y.has_builder()) {
                EXPECT_EQ(x.payload_for({}).value(), y.payload_for({}).value()) << w->first;
            }
        }
    }
}

TEST_F(PublishingTest, BuildingOverReplacedResourcesGivesTheSamePublication) {
    const Publication fresh = build();
    // Replaced resources of other shapes, every optional field filled, so that anything a reused
    // resource kept would show.
    auto spent = [&](int tables) {
        PublishFixture other;
        other.connect_memory("Other", "elsewhere");
        for (int t = 0; t < tables; ++t)
            other.run("CREATE TABLE t" + std::to_string(t) + " (a TEXT, b INTEGER, c BLOB)");
        other.saved = {test::saved_query("Old", "SELECT 2")};
        ResourceMap map = other.build().resources;
        for (auto& [id, r] : map) {
            r.title += " (old)";
            r.subtitle = "old subtitle";
            r.icon = "old-icon";
            r.keywords = {"old", "keywords"};
        }
        return map;
    };
    for (int tables : {0, 1, 12}) {
        ResourceMap recycled = spent(tables);
        SCOPED_TRACE(std::to_string(recycled.size()) + " replaced resources");
        const Publication again =
            build_publication({session, saved, mutations}, test::catalogue_actions(), recycled);
        expect_same_resources(again.resources, fresh.resources);
        ASSERT_EQ(again.documents.size(), fresh.documents.size());
        for (std::size_t i = 0; i < fresh.documents.size(); ++i) {
            EXPECT_EQ(again.documents[i].resource_id, fresh.documents[i].resource_id);
            EXPECT_EQ(again.documents[i].search_text, fresh.documents[i].search_text);
            EXPECT_EQ(again.documents[i].result, fresh.documents[i].result);
        }
    }
    // Through the snapshot: every publication after the first builds over the one it replaces.
    ASSERT_EQ(publish(), std::nullopt);
    run("SELECT 7");
    ASSERT_EQ(publish(), std::nullopt);
    const Publication now = build();
    for (const auto& [id, r] : now.resources) {
        auto stored = snapshot->find(id);
        ASSERT_TRUE(stored) << id;
        expect_same_resources(ResourceMap{{id, *stored}}, ResourceMap{{id, *find(now, id)}});
    }
    EXPECT_EQ(snapshot->resource_count(), now.resources.size());
}

TEST_F(PublishingTest, ANewResultReplacesThePreviousOne) {
    ASSERT_EQ(publish(), std::nullopt);
    // The generation is part of the id, so the old id must be made before the next statement moves
    // the generation on.
    const std::string old_id = id("query-result", {std::to_string(session.result_generation())});
    ASSERT_TRUE(snapshot->find(old_id));
    run("SELECT 5");
    ASSERT_EQ(publish(), std::nullopt);
    EXPECT_FALSE(snapshot->find(old_id));
    EXPECT_TRUE(snapshot->find(id("query-result", {std::to_string(session.result_generation())})));
}

TEST_F(PublishingTest, ARefusedRefreshKeepsThePreviousPublication) {
    ASSERT_EQ(publish(), std::nullopt);
    auto provider = this->provider();
    const auto results = provider.search("Albums");
    ASSERT_FALSE(results.empty());
    const std::string fingerprint = snapshot->fingerprint();
    const std::size_t count = snapshot->resource_count();

    // Two saved queries with one id: the catalogue refuses every refresh until one goes.
    auto twin = test::saved_query("Twin", "SELECT 6");
    twin.id = saved[0].id;
    saved.push_back(twin);
    // The second attempt shows that a refused state is not recorded as published: if its
    // fingerprint were kept, this publish would see no change and return no error.
    for (int attempt = 0; attempt < 2; ++attempt) {
        auto error = publish();
        ASSERT_TRUE(error) << attempt;
        EXPECT_EQ(error->rfind("Database search index refresh failed: ", 0), 0u) << *error;
        // The message must carry a reason after the fixed prefix, not just the prefix.
        EXPECT_GT(error->size(), std::string("Database search index refresh failed: ").size());
        EXPECT_EQ(snapshot->fingerprint(), fingerprint);
        EXPECT_EQ(snapshot->resource_count(), count);
        EXPECT_EQ(provider.search("Albums"), results);
        EXPECT_TRUE(provider.search("Twin").empty());
    }
    saved.pop_back();
    // Removing the twin alone would bring back the state last published, and nothing would be
    // rebuilt. The new name makes the fingerprint differ, so this publish shows that refreshing
    // works again after a refusal.
    saved[0].name = "Renamed";
    EXPECT_EQ(publish(), std::nullopt);
    EXPECT_FALSE(provider.search("Renamed").empty());
}

}  // namespace
}  // namespace db::search
