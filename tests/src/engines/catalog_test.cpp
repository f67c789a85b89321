#include "engines/catalog.h"

#include <gtest/gtest.h>

namespace db {
namespace {

TEST(TypeClass, FirstMatchingRuleWins) {
    struct Case {
        const char* type;
        TypeClass expected;
    };
    // Rules match parts of a name, so "point" and "interval" class as Integer through the INT
    // inside them. An empty type is Blob, while a single space matches no rule and falls to Other.
    const Case cases[] = {
        {"integer", TypeClass::Integer},
        {"BIGINT", TypeClass::Integer},
        {"point", TypeClass::Integer},
        {"interval", TypeClass::Integer},
        {"boolean", TypeClass::Boolean},
        {"character varying(20)", TypeClass::Text},
        {"tinytext", TypeClass::Text},
        {"CLOB", TypeClass::Text},
        {"blob", TypeClass::Blob},
        {"", TypeClass::Blob},
        {"double precision", TypeClass::Real},
        {"Float", TypeClass::Real},
        {"REAL", TypeClass::Real},
        {"timestamp with time zone", TypeClass::Temporal},
        {"date", TypeClass::Temporal},
        {"numeric(10,2)", TypeClass::Decimal},
        {"decimal", TypeClass::Decimal},
        {"money", TypeClass::Decimal},
        {"bytea", TypeClass::Other},
        {"ARRAY", TypeClass::Other},
        {"USER-DEFINED", TypeClass::Other},
        {" ", TypeClass::Other},
        {"t\xC3\xA9xt", TypeClass::Other},  // only ASCII letters are upper-cased
    };
    for (const Case& c : cases) {
        EXPECT_EQ(type_class_of(c.type), c.expected) << c.type;
    }
}

Relation table(std::string name, bool is_view = false) {
    Relation r;
    r.name = std::move(name);
    r.is_view = is_view;
    return r;
}

TEST(Catalog, LooksUpRelations) {
    Catalog plain;
    plain.schemas.push_back({"public", {table("v", true), table("a"), table("b")}});
    plain.schemas.push_back({"sales", {table("orders"), table("b")}});
    plain.schemas.push_back({"public", {table("late")}});
    Catalog prepared = plain;
    prepared.prepare();

    // The sorted lookups answer exactly as the scans do.
    for (const Catalog* catalog : {&plain, &prepared}) {
        SCOPED_TRACE(catalog == &plain ? "scanned" : "prepared");
        ASSERT_NE(catalog->find("public", "a"), nullptr);
        EXPECT_EQ(catalog->find("public", "a")->name, "a");
        EXPECT_EQ(catalog->find("sales", "b"), &catalog->schemas[1].relations[1]);
        EXPECT_EQ(catalog->position("sales", "b"), (RelationPosition{1, 1}));
        // Only the first schema of a name is searched.
        EXPECT_EQ(catalog->find("public", "late"), nullptr);
        EXPECT_EQ(catalog->find("nowhere", "a"), nullptr);
        EXPECT_EQ(catalog->find("public", "c"), nullptr);
        EXPECT_EQ(catalog->find("public", ""), nullptr);

        EXPECT_EQ(catalog->find_by_relation_name("b"), (RelationRef{"public", "b"}));
        EXPECT_EQ(catalog->find_by_relation_name("orders"), (RelationRef{"sales", "orders"}));
        EXPECT_EQ(catalog->find_by_relation_name("late"), (RelationRef{"public", "late"}));
        EXPECT_FALSE(catalog->find_by_relation_name("missing"));
        EXPECT_FALSE(catalog->find_by_relation_name("0"));

        EXPECT_EQ(catalog->table_count(), 6u);
        EXPECT_EQ(catalog->default_relation(), (RelationRef{"public", "a"}));
    }
    // A prepared copy changed afterwards scans again rather than trust stale lookups.
    prepared.schemas[1].relations.push_back(table("added"));
    EXPECT_EQ(prepared.find("sales", "added"), &prepared.schemas[1].relations[2]);
    EXPECT_EQ(prepared.find_by_relation_name("added"), (RelationRef{"sales", "added"}));
}

TEST(Catalog, DigestFollowsWhatIsPublished) {
    Catalog base;
    base.schemas.push_back({"main", {table("a"), table("b")}});
    base.schemas[0].relations[0].columns.push_back(Column{"x", "INTEGER", {}, false, false, {}});
    Catalog prepared = base;
    prepared.prepare();
    EXPECT_EQ(prepared.names_digest(), base.names_digest());
    const auto changed = [&base](auto change) {
        Catalog c = base;
        change(c);
        return c.names_digest() != base.names_digest();
    };
    EXPECT_TRUE(
        changed([](Catalog& c) { c.schemas[0].relations[0].columns[0].data_type = "TEXT"; }));
    EXPECT_TRUE(changed([](Catalog& c) { c.schemas[0].relations[1].is_view = true; }));
    EXPECT_TRUE(changed([](Catalog& c) { c.schemas[0].relations[1].name = "c"; }));
    // Pieces are length-prefixed: moving a letter between names is a change.
    EXPECT_TRUE(changed([](Catalog& c) {
        c.schemas[0].relations[0].name = "ab";
        c.schemas[0].relations[1].name = "";
    }));
    // Row counts and keys are not published: no change.
    EXPECT_FALSE(changed([](Catalog& c) { c.schemas[0].relations[0].row_count = 5; }));
}

TEST(Catalog, DefaultRelationNeedsATableInTheFirstSchema) {
    Catalog empty;
    EXPECT_FALSE(empty.default_relation());
    EXPECT_EQ(empty.table_count(), 0u);

    Catalog views_only;
    views_only.schemas.push_back({"main", {table("v", true)}});
    views_only.schemas.push_back({"other", {table("t")}});
    EXPECT_FALSE(views_only.default_relation());

    Catalog empty_first;
    empty_first.schemas.push_back({"main", {}});
    empty_first.schemas.push_back({"other", {table("t")}});
    EXPECT_FALSE(empty_first.default_relation());
}

TEST(Catalog, GroupsIndexRowsByName) {
    std::vector<Index> indexes;
    add_index_row(indexes, "PRIMARY", true, "a");
    add_index_row(indexes, "by_name", false, "name");
    // This row joins the PRIMARY entry although another index came between, so rows need not
    // arrive grouped.
    add_index_row(indexes, "PRIMARY", true, "b");
    add_index_row(indexes, "by_name", true, "city");  // the first row's flag stays

    ASSERT_EQ(indexes.size(), 2u);
    EXPECT_EQ(indexes[0].name, "PRIMARY");
    EXPECT_TRUE(indexes[0].unique);
    EXPECT_EQ(indexes[0].columns, (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(indexes[1].name, "by_name");
    EXPECT_FALSE(indexes[1].unique);
    EXPECT_EQ(indexes[1].columns, (std::vector<std::string>{"name", "city"}));
}

}  // namespace
}  // namespace db
