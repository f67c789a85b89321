#include <gtest/gtest.h>

#include "doc/db_operation.h"

namespace db {
namespace {

using namespace op;

TEST(DbOperationJson, CompactFormOfEachVariant) {
    struct Case {
        DbClientOperation operation;
        const char* json;
    };
    const Case cases[] = {
        {FocusCatalog{"c", std::nullopt},
         R"({"FocusCatalog":{"connection_id":"c","schema":null}})"},
        {FocusCatalog{"c", "public"},
         R"({"FocusCatalog":{"connection_id":"c","schema":"public"}})"},
        {ShowResult{"c", 7}, R"({"ShowResult":{"connection_id":"c","result_generation":7}})"},
        {RunHistory{"c", 18446744073709551615ull},
         R"({"RunHistory":{"connection_id":"c","generation":18446744073709551615}})"},
        {RunQuery{"c", "SELECT 'a'"}, R"({"RunQuery":{"connection_id":"c","sql":"SELECT 'a'"}})"},
        {Connect{"c"}, R"({"Connect":{"connection_id":"c"}})"},
        {BrowseTable{"c", "main", "t"},
         R"({"BrowseTable":{"connection_id":"c","schema":"main","table":"t"}})"},
        {ExportCsv{"c", 2}, R"({"ExportCsv":{"connection_id":"c","result_generation":2}})"},
        {ForgetPinnedCertificate{"c"}, R"({"ForgetPinnedCertificate":{"connection_id":"c"}})"},
        {ExportAllCsv{"c", 0, "main", "t"},
         R"({"ExportAllCsv":{"connection_id":"c","result_generation":0,"schema":"main","table":"t"}})"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(to_json(c.operation), c.json);
        auto back = db_operation_from_json(c.json);
        ASSERT_TRUE(back.ok()) << back.error();
        EXPECT_EQ(back.value(), c.operation) << c.json;
        EXPECT_EQ(connection_id_of(back.value()), "c");
    }
}

TEST(DbOperationJson, TolerantReaderAndRefusals) {
    auto missing_schema = db_operation_from_json(R"({"FocusCatalog":{"connection_id":"c"}})");
    ASSERT_TRUE(missing_schema.ok()) << missing_schema.error();
    EXPECT_EQ(missing_schema.value(), (DbClientOperation{FocusCatalog{"c", std::nullopt}}));

    // Array fields go by position, in the order connection_id, schema, table.
    auto array_form = db_operation_from_json(R"({"BrowseTable":["c","s","t"]})");
    ASSERT_TRUE(array_form.ok()) << array_form.error();
    EXPECT_EQ(array_form.value(), (DbClientOperation{BrowseTable{"c", "s", "t"}}));

    // Key order does not matter, and the unknown key "x" is skipped.
    auto reordered = db_operation_from_json(
        R"({"ShowResult":{"x":1,"result_generation":3,"connection_id":"c"}})");
    ASSERT_TRUE(reordered.ok()) << reordered.error();
    EXPECT_EQ(reordered.value(), (DbClientOperation{ShowResult{"c", 3}}));

    // In turn: a negative and a fractional generation, a missing sql, a schema that is neither
    // text nor null, a variant name the reader does not know, and a bare null. Schema may be left
    // out, as above; sql may not.
    const char* refused[] = {
        R"({"ShowResult":{"connection_id":"c","result_generation":-1}})",
        R"({"ShowResult":{"connection_id":"c","result_generation":1.5}})",
        R"({"RunQuery":{"connection_id":"c"}})",
        R"({"FocusCatalog":{"connection_id":"c","schema":3}})",
        R"({"Disconnect":{"connection_id":"c"}})",
        R"(null)",
    };
    for (const char* json : refused) {
        EXPECT_FALSE(db_operation_from_json(json).ok()) << json;
    }
}

}  // namespace
}  // namespace db
