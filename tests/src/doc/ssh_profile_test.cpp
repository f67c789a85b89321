// The SSH tunnel fields of a profile: their JSON in actions (absent without a tunnel, so older
// readers and payloads keep working), the reader's messages, and the "ssh_" keys in the
// document that a profile without them never grows.
#include <gtest/gtest.h>

#include "doc/db_action.h"
#include "doc/db_action_apply.h"
#include "doc/workspace.h"

namespace db {
namespace {

using velm_crdt::Document;
using velm_crdt::Value;

const char* k_id = "0b7c2d3e-4f5a-4b6c-8d7e-9f0a1b2c3d4e";

AddConnection tunneled() {
    AddConnection a{k_id, "Shop", "postgres", "db.internal", 5432, "shop", "ana", ""};
    a.ssh = SshProfile{"bastion.example", 2222, "ops", SshAuth::KeyFile};
    return a;
}

TEST(SshProfileJson, RoundTripsAndIsAbsentWithoutATunnel) {
    const std::string with = to_json(tunneled());
    EXPECT_NE(
        with.find(R"("ssh":{"host":"bastion.example","port":2222,"user":"ops","auth":"key_file"})"),
        std::string::npos)
        << with;
    Outcome<DbAction> back = db_action_from_json(with);
    ASSERT_TRUE(back.ok()) << back.error();
    EXPECT_EQ(std::get<AddConnection>(back.value()), tunneled());

    AddConnection plain = tunneled();
    plain.ssh.reset();
    EXPECT_EQ(to_json(plain).find("ssh"), std::string::npos);
    // The array form of older writers has no place for it and stays valid.
    Outcome<DbAction> old =
        db_action_from_json(R"({"AddConnection":["i","n","postgres","h",5432,"d","u",""]})");
    ASSERT_TRUE(old.ok()) << old.error();
    EXPECT_FALSE(std::get<AddConnection>(old.value()).ssh.has_value());
}

TEST(SshProfileJson, MalformedTunnelsAreRefusedWithTheReadersMessage) {
    struct Case {
        const char* ssh;
        const char* message;
    };
    const Case cases[] = {
        {R"({"host":"b","port":70000,"user":"u","auth":"agent"})",
         "invalid value: integer `70000`, expected u16 for `port`"},
        {R"({"host":1,"port":22,"user":"u","auth":"agent"})", "`host`"},
        {R"({"port":22,"user":"u","auth":"agent"})", "missing field `host`"},
        {R"("bastion")", "expected struct variant ssh"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ssh);
        const std::string payload =
            std::string(R"({"AddConnection":{"id":"i","name":"n","engine":"postgres","host":"h",)"
                        R"("port":5432,"database":"d","user":"u","file_path":"","ssh":)") +
            c.ssh + "}}";
        Outcome<DbAction> read = db_action_from_json(payload);
        ASSERT_FALSE(read.ok());
        EXPECT_NE(read.error().find(c.message), std::string::npos) << read.error();
    }
    // An unknown method reads as the agent rather than failing the whole profile.
    Outcome<DbAction> read = db_action_from_json(
        R"({"AddConnection":{"id":"i","name":"n","engine":"postgres","host":"h","port":5432,)"
        R"("database":"d","user":"u","file_path":"","ssh":{"host":"b","port":22,"user":"u",)"
        R"("auth":"kerberos"}}})");
    ASSERT_TRUE(read.ok()) << read.error();
    EXPECT_EQ(std::get<AddConnection>(read.value()).ssh->auth, SshAuth::Agent);
}

TEST(SshProfileDocument, AppliedProfilesReadBackAndOthersHaveNone) {
    Document doc;
    ASSERT_TRUE(apply(tunneled(), doc).ok());
    AddConnection plain{
        "9b7c2d3e-4f5a-4b6c-8d7e-9f0a1b2c3d4e", "Plain", "mysql", "h", 3306, "", "", ""};
    ASSERT_TRUE(apply(plain, doc).ok());
    const std::vector<ProfileEntry> read = read_connections(doc);
    ASSERT_EQ(read.size(), 2u);
    EXPECT_EQ(read[0].profile.ssh, tunneled().ssh);
    EXPECT_FALSE(read[1].profile.ssh.has_value());
    const std::string json = doc.to_json();
    EXPECT_NE(json.find("ssh_host"), std::string::npos);

    // Turned off (or written by hand as something else), the tunnel is not read.
    const velm_crdt::ObjId map = doc.at(*root_list(doc, "connections"), 0)->obj;
    for (const Value& off : {Value::boolean(false), Value::string("true"), Value::int64(1)}) {
        ASSERT_TRUE(doc.put(map, "ssh_enabled", off).ok());
        EXPECT_FALSE(read_connections(doc)[0].profile.ssh.has_value());
    }
    // A port out of range keeps the default.
    ASSERT_TRUE(doc.put(map, "ssh_enabled", Value::boolean(true)).ok());
    ASSERT_TRUE(doc.put(map, "ssh_port", Value::int64(-5)).ok());
    EXPECT_EQ(read_connections(doc)[0].profile.ssh->port, k_default_ssh_port);
}

}  // namespace
}  // namespace db
