#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "doc/db_action_apply.h"
#include "doc/workspace.h"

namespace db {
namespace {

using velm_crdt::Document;
using velm_crdt::k_root;
using velm_crdt::Kind;

const char* k_id = "0b7c2d3e-4f5a-4b6c-8d7e-9f0a1b2c3d4e";
const char* k_other = "9b7c2d3e-4f5a-4b6c-8d7e-9f0a1b2c3d4e";

AddConnection add(const char* id, const char* name) {
    return AddConnection{id, name, "postgres", "h", 5432, "d", "u", ""};
}

void must_apply(Document& doc, const DbAction& action) {
    auto s = apply(action, doc);
    ASSERT_TRUE(s.ok()) << s.error();
}

TEST(DbActionApply, AddConnectionWritesTheMapInOrder) {
    Document doc;
    ASSERT_TRUE(doc.put(k_root, "connections", velm_crdt::Value::string("junk")).ok());
    must_apply(doc, AddConnection{k_id, "Shop", "mysql", "db", 3306, "shop", "ana", ""});
    EXPECT_EQ(
        nlohmann::json::parse(doc.to_json()),
        nlohmann::json::parse(
            std::string(R"({"connections":[{"database":"shop","engine":"mysql","file_path":"",)"
                        R"("host":"db","id":")") +
            k_id + R"(","name":"Shop","port":3306,"removed":false,"user":"ana"}]})"));
    auto list = root_list(doc, "connections");
    ASSERT_TRUE(list);
    EXPECT_EQ(doc.get(doc.at(*list, 0)->obj, "port")->kind, Kind::Int);
}

TEST(DbActionApply, RemoveAndReAddKeepsTheStoredFields) {
    Document doc;
    must_apply(doc, add(k_id, "First"));
    must_apply(doc, RemoveConnection{k_id});
    EXPECT_TRUE(read_connections(doc).empty());
    must_apply(doc, add(k_id, "Second"));
    auto got = read_connections(doc);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].profile.name, "First");
    EXPECT_EQ(doc.length(*root_list(doc, "connections")), 1u);  // nothing was deleted or added
}

TEST(DbActionApply, ActionsOnUnknownIdsChangeNothing) {
    Document doc;
    const DbAction noops[] = {RemoveConnection{k_id}, RenameConnection{k_id, "x"},
                              RemoveQuery{k_id}};
    for (const DbAction& a : noops) {
        must_apply(doc, a);
    }
    EXPECT_EQ(doc.to_json(), "{}");
    must_apply(doc, add(k_id, "Only"));
    const std::string before = doc.to_json();
    for (const DbAction& a :
         {DbAction{RemoveConnection{k_other}}, DbAction{RenameConnection{k_other, "x"}},
          DbAction{RemoveQuery{k_id}}}) {
        must_apply(doc, a);
    }
    EXPECT_EQ(doc.to_json(), before);
}

TEST(DbActionApply, RenameAndSavedQueries) {
    Document doc;
    must_apply(doc, add(k_id, "Old"));
    must_apply(doc, RenameConnection{k_id, "New"});
    EXPECT_EQ(read_connections(doc)[0].profile.name, "New");

    must_apply(doc, SaveQuery{k_id, "Top", "SELECT 1"});
    must_apply(doc, RemoveQuery{k_id});
    EXPECT_TRUE(read_saved_queries(doc).empty());
    must_apply(doc, SaveQuery{k_id, "Top 2", "SELECT 2"});
    auto queries = read_saved_queries(doc);
    ASSERT_EQ(queries.size(), 1u);
    EXPECT_EQ(queries[0], (SavedQuery{*Uuid::parse(k_id), "Top 2", "SELECT 2"}));
    EXPECT_EQ(doc.length(*root_list(doc, "saved_queries")), 1u);
}

TEST(DbActionApply, ConcurrentReplicasConverge) {
    // Both replicas start from a shared list (the case of fresh replicas is below).
    Document a;
    must_apply(a, add(k_other, "Shared"));
    a.commit();
    Document b = Document::load(a.save()).value();

    // The same id added on both sides before they meet: both maps are kept and listed.
    must_apply(a, add(k_id, "From A"));
    a.commit();
    must_apply(b, add(k_id, "From B"));
    must_apply(b, SaveQuery{k_other, "Q", "SELECT 1"});
    b.commit();
    ASSERT_TRUE(a.apply_changes(b.changes_since({})).ok());
    ASSERT_TRUE(b.apply_changes(a.changes_since({})).ok());
    EXPECT_EQ(a.to_json(), b.to_json());
    EXPECT_EQ(a.heads(), b.heads());
    EXPECT_EQ(read_connections(a).size(), 3u);

    // Concurrent rename and remove of one entry both take effect.
    must_apply(a, RenameConnection{k_id, "Renamed"});
    a.commit();
    must_apply(b, RemoveQuery{k_other});
    b.commit();
    ASSERT_TRUE(a.apply_changes(b.changes_since(a.heads())).ok());
    ASSERT_TRUE(b.apply_changes(a.changes_since({})).ok());
    EXPECT_EQ(a.to_json(), b.to_json());
    EXPECT_TRUE(read_saved_queries(a).empty());
}

// Two fresh replicas each add a connection, save a query and type in the editor before they
// ever meet: after merging, every replica holds both connections, both queries and both texts,
// also when rebuilt from a save. A third replica that only hears of them agrees.
TEST(DbActionApply, FreshReplicasShareTheTopLevelObjects) {
    Document a, b;
    must_apply(a, add(k_id, "From A"));
    must_apply(a, SaveQuery{k_id, "QA", "SELECT 'a'"});
    ASSERT_TRUE(replace_editor_text(a, "typed on a").ok());
    a.commit();
    must_apply(b, add(k_other, "From B"));
    must_apply(b, SaveQuery{k_other, "QB", "SELECT 'b'"});
    ASSERT_TRUE(replace_editor_text(b, "typed on b").ok());
    b.commit();
    Document c;
    ASSERT_TRUE(c.apply_changes(b.changes_since({})).ok());
    ASSERT_TRUE(c.apply_changes(a.changes_since({})).ok());
    ASSERT_TRUE(a.apply_changes(b.changes_since(a.heads())).ok());
    ASSERT_TRUE(b.apply_changes(a.changes_since(b.heads())).ok());
    for (Document* d : {&a, &b, &c}) {
        EXPECT_EQ(d->to_json(), a.to_json());
        EXPECT_EQ(read_connections(*d).size(), 2u);
        EXPECT_EQ(read_saved_queries(*d).size(), 2u);
        auto text = read_editor_text(*d);
        EXPECT_TRUE(text == "typed on atyped on b" || text == "typed on btyped on a") << text;
        auto loaded = Document::load(d->save());
        ASSERT_TRUE(loaded.ok()) << loaded.error();
        EXPECT_EQ(loaded.value().to_json(), a.to_json());
    }
    // Typing after the merge lands in the one shared text on every side.
    ASSERT_TRUE(replace_editor_text(b, read_editor_text(b) + ";").ok());
    b.commit();
    ASSERT_TRUE(a.apply_changes(b.changes_since(a.heads())).ok());
    EXPECT_EQ(read_editor_text(a), read_editor_text(b));
}

// Documents written before the top-level objects were named keep theirs: actions and the editor
// use the lists and the editor text already there.
TEST(DbActionApply, EarlierDocumentsKeepTheirTopLevelObjects) {
    Document old;
    auto list = old.put_object(k_root, "connections", Kind::List).value();
    auto editor = old.put_object(k_root, "editor", Kind::Map).value();
    auto sql = old.put_object(editor, "sql", Kind::Text).value();
    ASSERT_TRUE(old.splice_text(sql, 0, 0, "SELECT 1").ok());
    old.commit();
    auto doc = Document::load(old.save());
    ASSERT_TRUE(doc.ok()) << doc.error();
    must_apply(doc.value(), add(k_id, "Later"));
    ASSERT_TRUE(replace_editor_text(doc.value(), "SELECT 12").ok());
    doc.value().commit();
    EXPECT_EQ(root_list(doc.value(), "connections"), list);
    EXPECT_EQ(editor_text_object(doc.value()).value(), sql);
    EXPECT_EQ(read_editor_text(doc.value()), "SELECT 12");
    ASSERT_TRUE(old.apply_changes(doc.value().changes_since(old.heads())).ok());
    EXPECT_EQ(read_connections(old).size(), 1u);
    EXPECT_EQ(read_editor_text(old), "SELECT 12");
}

}  // namespace
}  // namespace db
