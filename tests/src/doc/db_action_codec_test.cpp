/*
 * Checks the path of a database action in encoded form: encode() wraps it as a name and a JSON
 * payload, the registry finds the decoder by that name, and the executor applies the decoded
 * action to a document. It also checks the label that action_context() derives from the payload
 * text. The decoder has to be registered before anything is dispatched.
 */
#include <gtest/gtest.h>

#include "actions/executor.h"
#include "doc/db_action_codec.h"
#include "doc/workspace.h"

namespace db {
namespace {

const char* k_id = "0b7c2d3e-4f5a-4b6c-8d7e-9f0a1b2c3d4e";

TEST(DbActionCodec, RegisteredDecoderAppliesThroughTheExecutor) {
    velm_actions::action::Registry registry;
    register_db_action_decoder(registry);
    ASSERT_TRUE(registry.contains("db_client.action"));

    auto encoded = encode(AddConnection{k_id, "Shop", "sqlite", "", 0, "", "", "/tmp/shop.db"});
    EXPECT_EQ(encoded.name, "db_client.action");
    velm_crdt::Document doc;
    auto status = velm_actions::executor::dispatch_by(registry, encoded, doc);
    ASSERT_TRUE(status.ok()) << status.error();
    auto got = read_connections(doc);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].profile.file_path, "/tmp/shop.db");
    EXPECT_EQ(got[0].profile.engine, Engine::Sqlite);

    // A payload that does not decode is refused with the reader's message and applies nothing.
    velm_actions::action::EncodedAction bad{"db_client.action", R"({"RemoveConnection":{}})"};
    // The first connection is still in the document, so a count of 1 shows that the refused action
    // neither added nor removed anything.
    auto refused = velm_actions::executor::dispatch_by(registry, bad, doc);
    ASSERT_FALSE(refused.ok());
    EXPECT_NE(refused.error().find("missing field `id`"), std::string::npos) << refused.error();
    EXPECT_EQ(read_connections(doc).size(), 1u);
}

TEST(DbActionCodec, ContextLabelAndSource) {
    struct Case {
        const char* payload;
        const char* label;
    };
    // The label comes from the variant name alone, split at capitals and lowercased after the
    // first word, so an empty body still gives "Add connection". Two keys, an array or unreadable
    // text name no single variant and fall back to "Update".
    const Case cases[] = {
        {R"({"AddConnection":{}})", "Add connection"},
        {R"({"RemoveQuery":{"id":"x"}})", "Remove query"},
        {R"("SaveQuery")", "Save query"},
        {R"({"A":1,"B":2})", "Update"},
        {R"([1,2])", "Update"},
        {"not json", "Update"},
    };
    for (const Case& c : cases) {
        auto context = action_context(c.payload);
        EXPECT_EQ(context.label, c.label) << c.payload;
        EXPECT_EQ(context.source_name, "Database");
        EXPECT_TRUE(context.source_id.ends_with(".Database"));
        EXPECT_FALSE(context.is_enriched());
    }
}

}  // namespace
}  // namespace db
