// Publishing as the window does it, at every document synchronisation of the sample window: what
// the search and the lookups find, the workspace resource that is never published, a refused
// refresh shown in the status line and retried, and a keystroke in the editor that rebuilds
// nothing.
#include <gtest/gtest.h>

#include <string>

#include "../app/core_fixture.h"
#include "app/db_client_app.h"
#include "crdt/document.h"
#include "doc/db_action_apply.h"
#include "doc/workspace.h"
#include "search/resource_id.h"
#include "ui/search/search_provider.h"

namespace db_client::app {
namespace {

using velm_crdt::Value;

struct Window {
    velm_crdt::Document doc;
    std::unique_ptr<DbClientApp> app = testing::sample_app();
    std::shared_ptr<velm_ui::search::provider::SearchProvider> provider;

    Window() {
        provider = app->search_providers().at(0);
        app->sync_document(doc);
    }
    std::uint64_t generation() { return provider->stats().value().generation; }
    std::string relation_id(std::string_view relation) const {
        const auto& active = *app->session().active_record();
        return db::search::part_resource_id("relation", active.id.to_string(), {"main", relation});
    }
};

TEST(PublishingWindow, TheFirstSynchronisationPublishes) {
    velm_crdt::Document doc;
    auto app = testing::sample_app();
    auto provider = app->search_providers().at(0);
    EXPECT_TRUE(provider->search("albums").empty());
    EXPECT_FALSE(provider->stats());
    EXPECT_TRUE(app->lookup_resource("database"));  // built on request, never published

    app->sync_document(doc);
    auto found = provider->search("albums");
    ASSERT_FALSE(found.empty());
    EXPECT_EQ(found[0].title, "albums");
    const auto& active = *app->session().active_record();
    const std::string albums =
        db::search::part_resource_id("relation", active.id.to_string(), {"main", "albums"});
    auto resource = app->lookup_resource(albums);
    ASSERT_TRUE(resource);
    EXPECT_EQ(resource->type, "database.table");
    // The history's own resource has no search document but is looked up like the others.
    auto history =
        app->lookup_resource(db::search::part_resource_id("query-history", active.id.to_string()));
    ASSERT_TRUE(history);
    EXPECT_TRUE(history->actions.empty());
    // Sample mode: connections offer connect only.
    auto sample = app->lookup_resource(db::search::connection_resource_id(active.id));
    ASSERT_TRUE(sample);
    ASSERT_EQ(sample->actions.size(), 1u);
    EXPECT_EQ(sample->actions[0].id, "connect");
    EXPECT_FALSE(app->lookup_resource("no-such-resource"));
}

TEST(PublishingWindow, EditorKeystrokesRebuildNothing) {
    Window w;
    const auto before = w.generation();
    auto text = db::editor_text_object(w.doc);
    ASSERT_TRUE(text);
    for (int i = 0; i < 5; ++i) {
        ASSERT_TRUE(w.doc.splice_text(text.value(), 0, 0, "x"));
        w.app->sync_document(w.doc);
    }
    EXPECT_EQ(w.generation(), before);
    // A saved query does.
    ASSERT_TRUE(
        db::apply(db::SaveQuery{db::Uuid::random_v4().to_string(), "Mine", "SELECT 1"}, w.doc));
    w.app->sync_document(w.doc);
    EXPECT_EQ(w.generation(), before + 1);
    EXPECT_FALSE(w.provider->search("Mine").empty());
}

TEST(PublishingWindow, ARefusedRefreshIsShownAndRetried) {
    Window w;
    const std::string id = db::Uuid::random_v4().to_string();
    ASSERT_TRUE(db::apply(db::SaveQuery{id, "First", "SELECT 1"}, w.doc));
    w.app->sync_document(w.doc);
    ASSERT_FALSE(w.provider->search("First").empty());
    const auto generation = w.generation();

    // A second entry with the same id, as two replicas saving one query at once would leave.
    auto list = db::root_list(w.doc, "saved_queries");
    ASSERT_TRUE(list);
    auto map = w.doc.insert_object(*list, w.doc.length(*list), velm_crdt::Kind::Map);
    ASSERT_TRUE(map);
    ASSERT_TRUE(w.doc.put(map.value(), "id", Value::string(id)));
    ASSERT_TRUE(w.doc.put(map.value(), "name", Value::string("Twin")));
    ASSERT_TRUE(w.doc.put(map.value(), "sql", Value::string("SELECT 2")));
    ASSERT_TRUE(w.doc.put(map.value(), "removed", Value::boolean(false)));
    for (int sync = 0; sync < 2; ++sync) {
        w.app->session().set_status(db::Status::ready());
        w.app->sync_document(w.doc);
        EXPECT_EQ(w.app->session().status().kind, db::StatusKind::Error) << sync;
        EXPECT_EQ(w.app->session().status().text.rfind("Database search index refresh failed: ", 0),
                  0u)
            << w.app->session().status().text;
        EXPECT_EQ(w.generation(), generation);
        EXPECT_FALSE(w.provider->search("First").empty());
        EXPECT_TRUE(w.provider->search("Twin").empty());
        EXPECT_TRUE(w.app->lookup_resource(w.relation_id("albums")));
    }
    // Without the twin the state is the one last published again: nothing to rebuild. A change
    // on top publishes.
    ASSERT_TRUE(w.doc.put(map.value(), "removed", Value::boolean(true)));
    w.app->session().set_status(db::Status::ready());
    w.app->sync_document(w.doc);
    EXPECT_NE(w.app->session().status().kind, db::StatusKind::Error);
    EXPECT_EQ(w.generation(), generation);
    ASSERT_TRUE(db::apply(db::SaveQuery{id, "Renamed", "SELECT 1"}, w.doc));
    w.app->sync_document(w.doc);
    EXPECT_NE(w.app->session().status().kind, db::StatusKind::Error);
    EXPECT_EQ(w.generation(), generation + 1);
    EXPECT_FALSE(w.provider->search("Renamed").empty());
}

}  // namespace
}  // namespace db_client::app
