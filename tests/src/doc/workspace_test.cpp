/*
 * Checks how the workspace is read from and written to a CRDT document whose contents may have the
 * wrong shape. The reader tests build lists of maps under root keys, malformed entries included,
 * and compare what read_connections and read_saved_queries make of them. The editor test follows
 * one text object from its creation over a wrong value, through a replacement, to a merge with a
 * peer's concurrent edit. The last test fixes which list position find_by_id returns.
 */
#include <gtest/gtest.h>

#include "doc/workspace.h"

namespace db {
namespace {

using velm_crdt::Document;
using velm_crdt::k_root;
using velm_crdt::Kind;
using velm_crdt::ObjId;
using velm_crdt::Value;

const char* k_id_a = "11111111-2222-4333-8444-555555555555";
const char* k_id_b = "aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee";

ObjId make_list(Document& doc, const char* key) {
    return doc.put_object(k_root, key, Kind::List).value();
}

// Appends at the end of the list, so entries keep the order of the calls, and the tests index
// their results by that order. EXPECT_TRUE records a failed put but does not stop the test.
ObjId add_map(Document& doc, ObjId list, std::initializer_list<std::pair<const char*, Value>> kv) {
    ObjId map = doc.insert_object(list, doc.length(list), Kind::Map).value();
    for (const auto& [k, v] : kv) {
        EXPECT_TRUE(doc.put(map, k, v).ok());
    }
    return map;
}

TEST(WorkspaceReaders, ConnectionsWithEveryFallback) {
    Document doc;
    ObjId list = make_list(doc, "connections");
    add_map(doc, list,
            {{"id", Value::string(k_id_a)},
             {"name", Value::string("Shop")},
             {"engine", Value::string("mysql")},
             {"host", Value::string("db")},
             {"port", Value::int64(3306)},
             {"database", Value::string("shop")},
             {"user", Value::string("ana")},
             {"file_path", Value::string("")},
             {"removed", Value::boolean(false)},
             {"is_sample", Value::boolean(true)}});
    ASSERT_TRUE(doc.insert(list, doc.length(list), Value::string("not a map")).ok());
    add_map(doc, list, {{"id", Value::string(k_id_b)}, {"removed", Value::boolean(true)}});
    add_map(doc, list,  // capital P, port as text, is_sample not a boolean
            {{"id", Value::string(k_id_b)},
             {"engine", Value::string("Postgres")},
             {"port", Value::string("5432")},
             {"name", Value::int64(4)},
             {"is_sample", Value::string("true")}});
    // The id here is just text that is no UUID. The entry is still listed, under a random id, and
    // the word "removed" in it does not act as the removed flag.
    add_map(doc, list,
            {{"id", Value::string("removed")},
             {"engine", Value::string("sqlite3")},
             {"port", Value::int64(70000)}});
    add_map(doc, list, {{"engine", Value::string("sqlite")}, {"port", Value::uint64(65537)}});
    add_map(doc, list, {{"id", Value::string(k_id_b)}, {"port", Value::int64(-1)}});

    auto got = read_connections(doc);
    // Seven entries went in. The bare string and the map with removed set to true drop out, which
    // leaves five in list order.
    ASSERT_EQ(got.size(), 5u);
    EXPECT_EQ(got[0].profile, (ConnectionProfile{*Uuid::parse(k_id_a), "Shop", Engine::Mysql, "db",
                                                 3306, "shop", "ana", ""}));
    EXPECT_TRUE(got[0].is_sample);

    EXPECT_EQ(got[1].profile.id, *Uuid::parse(k_id_b));
    EXPECT_EQ(got[1].profile.engine, Engine::Postgres);
    // Port text is not parsed: "5432" gives 0, just as the numeric name below gives an empty
    // string.
    EXPECT_EQ(got[1].profile.port, 0);
    EXPECT_EQ(got[1].profile.name, "");
    EXPECT_FALSE(got[1].is_sample);

    EXPECT_EQ(got[2].profile.engine, Engine::Postgres);  // "sqlite3" is not "sqlite"
    EXPECT_EQ(got[2].profile.port, 4464);                // 70000 & 0xffff
    EXPECT_EQ(got[3].profile.engine, Engine::Sqlite);
    // Ports keep their low 16 bits: 65537 & 0xffff is 1, and -1 in the next entry becomes 65535.
    EXPECT_EQ(got[3].profile.port, 1);
    EXPECT_EQ(got[4].profile.port, 65535);
    // Two entries sharing one id are both listed.
    EXPECT_EQ(got[4].profile.id, got[1].profile.id);

    // An unusable id gets a fresh random one at every reading.
    auto again = read_connections(doc);
    // Code that must recognise a connection across two readings can rely on its id only if the
    // stored one parses; got[0] has such an id and stays equal.
    EXPECT_NE(again[2].profile.id, got[2].profile.id);
    EXPECT_NE(again[3].profile.id, got[3].profile.id);
    EXPECT_EQ(again[0].profile.id, got[0].profile.id);
}

TEST(WorkspaceReaders, RootsOfTheWrongKindReadAsEmpty) {
    Document doc;
    EXPECT_TRUE(read_connections(doc).empty());
    EXPECT_TRUE(read_saved_queries(doc).empty());
    EXPECT_EQ(read_editor_text(doc), "");
    // The keys now exist but hold a map where a list belongs, and strings where a list and a map
    // belong. The readers must answer as they do for the missing keys above.
    ASSERT_TRUE(doc.put_object(k_root, "connections", Kind::Map).ok());
    ASSERT_TRUE(doc.put(k_root, "saved_queries", Value::string("x")).ok());
    ASSERT_TRUE(doc.put(k_root, "editor", Value::string("SELECT 1")).ok());
    EXPECT_TRUE(read_connections(doc).empty());
    EXPECT_TRUE(read_saved_queries(doc).empty());
    EXPECT_EQ(read_editor_text(doc), "");
    EXPECT_FALSE(doc.get(k_root, "editor")->kind == Kind::Map);  // reading created nothing
}

// Unlike connections, a saved query whose id is missing or does not parse is dropped, not given a
// random id.
TEST(WorkspaceReaders, SavedQueriesNeedAValidId) {
    Document doc;
    ObjId list = make_list(doc, "saved_queries");
    add_map(doc, list,
            {{"id", Value::string(k_id_a)},
             {"name", Value::string("Top")},
             {"sql", Value::string("SELECT 1")}});
    add_map(doc, list, {{"id", Value::string("removed")}, {"name", Value::string("bad id")}});
    add_map(doc, list, {{"name", Value::string("no id")}});
    add_map(doc, list, {{"id", Value::string(k_id_b)}, {"removed", Value::boolean(true)}});
    // The UUID parser accepts the braced form, so this entry is kept with the id k_id_b. The
    // removed entry before it has the same id and does not hide it. Its numeric sql and its
    // missing name both read as empty.
    add_map(doc, list,
            {{"id", Value::string(std::string("{") + k_id_b + "}")}, {"sql", Value::int64(1)}});
    auto got = read_saved_queries(doc);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0], (SavedQuery{*Uuid::parse(k_id_a), "Top", "SELECT 1"}));
    EXPECT_EQ(got[1], (SavedQuery{*Uuid::parse(k_id_b), "", ""}));
}

TEST(WorkspaceEditor, TextObjectIsCreatedOverAWrongKindAndSplicedMinimally) {
    Document doc;
    ASSERT_TRUE(doc.put(k_root, "editor", Value::string("stale")).ok());
    auto text = editor_text_object(doc);
    ASSERT_TRUE(text.ok()) << text.error();
    EXPECT_EQ(doc.get(k_root, "editor")->kind, Kind::Map);
    EXPECT_EQ(read_editor_text(doc), "");

    ASSERT_TRUE(replace_editor_text(doc, "SELECT * FROM t;").ok());
    EXPECT_EQ(read_editor_text(doc), "SELECT * FROM t;");
    doc.commit();

    // A collaborator edits the start while we change the end: both edits survive.
    Document peer = Document::load(doc.save()).value();
    // The old and new text share the first 15 characters and the final semicolon, so a minimal
    // splice only inserts " WHERE a = 1" between them. Rewriting the whole text would also delete
    // and retype the SELECT that the peer is changing, and the merge could not give the line
    // expected below.
    ASSERT_TRUE(replace_editor_text(doc, "SELECT * FROM t WHERE a = 1;").ok());
    doc.commit();
    // The peer was loaded from the saved document, so this finds the text object that both sides
    // share. The splice then replaces the six characters of SELECT at position 0.
    auto peer_text = editor_text_object(peer).value();
    ASSERT_TRUE(peer.splice_text(peer_text, 0, 6, "select").ok());
    peer.commit();
    ASSERT_TRUE(doc.apply_changes(peer.changes_since({})).ok());
    EXPECT_EQ(read_editor_text(doc), "select * FROM t WHERE a = 1;");
    // Once the text object exists, further calls return that same object instead of making a new
    // one.
    EXPECT_EQ(editor_text_object(doc).value(), editor_text_object(doc).value());
}

TEST(WorkspaceFind, FirstMapWithTheIdRemovedOnesIncluded) {
    Document doc;
    ObjId list = make_list(doc, "connections");
    ASSERT_TRUE(doc.insert(list, 0, Value::string(k_id_a)).ok());
    add_map(doc, list, {{"id", Value::string(k_id_a)}, {"removed", Value::boolean(true)}});
    add_map(doc, list, {{"id", Value::string(k_id_a)}});
    // Position 0 holds the id as a plain string, not a map, and is passed over. The map at 1 wins
    // over the live one at 2 although it is marked removed, so a caller that wants only live
    // entries must check the flag itself.
    EXPECT_EQ(find_by_id(doc, list, k_id_a), std::optional<std::size_t>(1));
    EXPECT_EQ(find_by_id(doc, list, k_id_b), std::nullopt);
    // Identifiers compare as text, exactly.
    EXPECT_EQ(find_by_id(doc, list, "11111111-2222-4333-8444-555555555555 "), std::nullopt);
}

}  // namespace
}  // namespace db
