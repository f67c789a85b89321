/*
 * Pins the JSON form of database actions in both directions. The writer yields one exact compact
 * text per action, an object whose single key is the variant name, while the reader accepts looser
 * input and turns the rest down with an error message. Tables of cases drive the tests, so a new
 * variant or field needs rows in them.
 */
#include <gtest/gtest.h>

#include "doc/db_action.h"

namespace db {
namespace {

const char* k_id = "0b7c2d3e-4f5a-4b6c-8d7e-9f0a1b2c3d4e";

TEST(DbActionJson, CompactFormOfEachVariant) {
    struct Case {
        DbAction action;
        std::string json;
    };
    // The text is compared exactly, so field order and the lack of spaces count. Quotes and the
    // line break in the SQL must come out as escapes: the raw literal's \n is a backslash and an
    // n.
    const Case cases[] = {
        {AddConnection{k_id, "Local", "postgres", "db.example", 5432, "shop", "ana", ""},
         std::string(R"({"AddConnection":{"id":")") + k_id +
             R"(","name":"Local","engine":"postgres","host":"db.example","port":5432,)"
             R"("database":"shop","user":"ana","file_path":""}})"},
        {RemoveConnection{k_id}, std::string(R"({"RemoveConnection":{"id":")") + k_id + "\"}}"},
        {RenameConnection{k_id, "Prod \"main\""},
         std::string(R"({"RenameConnection":{"id":")") + k_id + R"(","name":"Prod \"main\""}})"},
        {SaveQuery{k_id, "Top", "SELECT 1;\n"},
         std::string(R"({"SaveQuery":{"id":")") + k_id + R"(","name":"Top","sql":"SELECT 1;\n"}})"},
        {RemoveQuery{k_id}, std::string(R"({"RemoveQuery":{"id":")") + k_id + "\"}}"},
    };
    // Reading the same text back must give an equal action, so a field lost on either side shows
    // up.
    for (const Case& c : cases) {
        EXPECT_EQ(to_json(c.action), c.json);
        auto back = db_action_from_json(c.json);
        ASSERT_TRUE(back.ok()) << back.error();
        EXPECT_EQ(back.value(), c.action) << c.json;
    }
}

TEST(DbActionJson, TolerantReader) {
    struct Case {
        const char* json;
        DbAction expected;
    };
    // Ids such as "x" are accepted, so this reader does not demand the UUID form. 65535 is the
    // largest port that fits 16 bits.
    const Case cases[] = {
        // Any field order, unknown members ignored.
        {R"({"RenameConnection":{"name":"B","extra":[1,2],"id":"x"}})", RenameConnection{"x", "B"}},
        // The array form, fields in declaration order.
        {R"({"SaveQuery":["q","Name","SELECT 2"]})", SaveQuery{"q", "Name", "SELECT 2"}},
        {R"({"AddConnection":["i","n","mysql","h",3306,"d","u","f"]})",
         AddConnection{"i", "n", "mysql", "h", 3306, "d", "u", "f"}},
        {R"( { "RemoveQuery" : { "id" : "z" } } )", RemoveQuery{"z"}},
        {R"({"AddConnection":{"id":"i","name":"n","engine":"sqlite","host":"","port":65535,)"
         R"("database":"","user":"","file_path":":memory:"}})",
         AddConnection{"i", "n", "sqlite", "", 65535, "", "", ":memory:"}},
    };
    for (const Case& c : cases) {
        auto got = db_action_from_json(c.json);
        ASSERT_TRUE(got.ok()) << c.json << ": " << got.error();
        EXPECT_EQ(got.value(), c.expected) << c.json;
    }
}

TEST(DbActionJson, RefusedPayloads) {
    struct Case {
        const char* json;
        // Only a part of the message is matched, which leaves the wording around it free to
        // change.
        const char* message_part;
    };
    // The ports 65536 and -1 lie just outside the 16-bit range, and a quoted "5432" is not
    // converted to a number. The array form needs all its fields: SaveQuery has three, so two are
    // refused. An unclosed object and empty input already fail as JSON.
    const Case cases[] = {
        {R"({"AddConnection":{"id":"i","name":"n","engine":"e","host":"h","database":"d",)"
         R"("user":"u","file_path":"f"}})",
         "missing field `port`"},
        {R"({"AddConnection":{"id":"i","name":"n","engine":"e","host":"h","port":65536,)"
         R"("database":"d","user":"u","file_path":"f"}})",
         "u16"},
        {R"({"AddConnection":{"id":"i","name":"n","engine":"e","host":"h","port":-1,)"
         R"("database":"d","user":"u","file_path":"f"}})",
         "u16"},
        {R"({"AddConnection":{"id":"i","name":"n","engine":"e","host":"h","port":"5432",)"
         R"("database":"d","user":"u","file_path":"f"}})",
         "invalid type"},
        {R"({"RemoveQuery":{"id":7}})", "invalid type"},
        {R"({"DropEverything":{"id":"x"}})", "unknown variant `DropEverything`"},
        {R"({"RemoveQuery":{"id":"a"},"SaveQuery":{"id":"b"}})", "single key"},
        {R"(["RemoveQuery"])", "invalid type"},
        {R"({"SaveQuery":["q","Name"]})", "invalid length 2"},
        {R"({"RemoveQuery":"x"})", "invalid type"},
        {R"({"RemoveQuery":{"id":"a"})", "parse error"},
        {"", "parse error"},
    };
    for (const Case& c : cases) {
        auto got = db_action_from_json(c.json);
        // The assertion must come before error() is read, as a payload accepted by mistake has no
        // message to search.
        ASSERT_FALSE(got.ok()) << c.json;
        EXPECT_NE(got.error().find(c.message_part), std::string::npos)
            << c.json << " gave: " << got.error();
    }
}

}  // namespace
}  // namespace db
