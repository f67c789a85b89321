/*
 * Sends typed actions through dispatch() and checks both ends: the document they change and the
 * reports a listener receives. Each dispatch must leave one committed change and produce one
 * report, and the reports link up through the document heads.
 */
#include <gtest/gtest.h>

#include "actions/registry.h"
#include "doc/db_action_codec.h"
#include "doc/db_action_dispatch.h"
#include "doc/workspace.h"
#include "ui/services/bound_dispatch.h"

namespace db {
namespace {

const char* k_id = "0b7c2d3e-4f5a-4b6c-8d7e-9f0a1b2c3d4e";

TEST(DbActionDispatch, AppliedAsOneReportedChange) {
    velm_actions::action::Registry registry;
    register_db_action_decoder(registry);
    velm_ui::action_host::ActionHost host(&registry);

    // The listener holds a reference to this vector, so it is removed before the first assertion
    // that could return early and destroy the vector.
    std::vector<velm_ui::bound_dispatch::TypedActionReport> reports;
    auto token = velm_ui::bound_dispatch::add_listener(
        {nullptr,
         [&](const velm_ui::bound_dispatch::TypedActionReport& r) { reports.push_back(r); }});

    velm_crdt::Document doc;
    dispatch(host, doc, AddConnection{k_id, "Shop", "postgres", "h", 5432, "d", "u", ""});
    dispatch(host, doc, RenameConnection{k_id, "Shop 2"});
    velm_ui::bound_dispatch::remove_listener(token);

    EXPECT_FALSE(doc.in_transaction());
    EXPECT_EQ(doc.change_count(), 2u);
    ASSERT_EQ(read_connections(doc).size(), 1u);
    EXPECT_EQ(read_connections(doc)[0].profile.name, "Shop 2");

    ASSERT_EQ(reports.size(), 2u);
    EXPECT_TRUE(reports[0].ok) << reports[0].error;
    EXPECT_EQ(reports[0].action.name, "db_client.action");
    EXPECT_EQ(reports[0].context.label, "Add connection");
    EXPECT_EQ(reports[1].context.label, "Rename connection");
    EXPECT_TRUE(reports[1].context.is_enriched());
    // The second action's context carries the heads from before it ran, which are those the first
    // action left behind.
    EXPECT_EQ(reports[1].context.heads, reports[0].heads_after);
    EXPECT_NE(reports[1].heads_after, reports[0].heads_after);
}

}  // namespace
}  // namespace db
