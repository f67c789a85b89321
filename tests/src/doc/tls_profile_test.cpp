// The TLS mode of a profile: its JSON in actions (absent when the profile does not say, so older
// payloads keep working), malformed modes refused, and the "tls_mode" key in the document that
// an unknown word or a profile without it never turns into a mode.
#include <gtest/gtest.h>

#include "doc/db_action.h"
#include "doc/db_action_apply.h"
#include "doc/workspace.h"

namespace db {
namespace {

using velm_crdt::Document;
using velm_crdt::Value;

const char* k_id = "1b7c2d3e-4f5a-4b6c-8d7e-9f0a1b2c3d4e";

AddConnection verified(TlsMode mode) {
    AddConnection a{k_id, "Shop", "postgres", "db.internal", 5432, "shop", "ana", ""};
    a.tls_mode = mode;
    return a;
}

TEST(TlsProfileJson, EveryModeRoundTripsAndNoneIsAbsent) {
    for (TlsMode mode : {TlsMode::Disable, TlsMode::Prefer, TlsMode::Require, TlsMode::VerifyCa,
                         TlsMode::VerifyFull}) {
        SCOPED_TRACE(std::string(tls_mode_id(mode)));
        const std::string json = to_json(verified(mode));
        EXPECT_NE(json.find("\"tls_mode\":\"" + std::string(tls_mode_id(mode)) + "\""),
                  std::string::npos)
            << json;
        Outcome<DbAction> back = db_action_from_json(json);
        ASSERT_TRUE(back.ok()) << back.error();
        EXPECT_EQ(std::get<AddConnection>(back.value()), verified(mode));
    }
    AddConnection plain = verified(TlsMode::Prefer);
    plain.tls_mode.reset();
    EXPECT_EQ(to_json(plain).find("tls"), std::string::npos);
    Outcome<DbAction> old =
        db_action_from_json(R"({"AddConnection":["i","n","postgres","h",5432,"d","u",""]})");
    ASSERT_TRUE(old.ok()) << old.error();
    EXPECT_FALSE(std::get<AddConnection>(old.value()).tls_mode.has_value());
}

TEST(TlsProfileJson, MalformedModesAreRefused) {
    for (const char* mode : {R"("allow")", "3", R"({"mode":"require"})"}) {
        SCOPED_TRACE(mode);
        const std::string payload =
            std::string(R"({"AddConnection":{"id":"i","name":"n","engine":"postgres","host":"h",)"
                        R"("port":5432,"database":"d","user":"u","file_path":"","tls_mode":)") +
            mode + "}}";
        Outcome<DbAction> read = db_action_from_json(payload);
        ASSERT_FALSE(read.ok());
        EXPECT_NE(read.error().find("tls_mode"), std::string::npos) << read.error();
    }
}

TEST(TlsProfileDocument, AppliedModesReadBackAndUnknownWordsReadAsAbsent) {
    Document doc;
    AddConnection with = verified(TlsMode::VerifyFull);
    with.ssh = SshProfile{"bastion", 22, "ops", SshAuth::Agent};
    ASSERT_TRUE(apply(with, doc).ok());
    AddConnection plain{
        "9b7c2d3e-4f5a-4b6c-8d7e-9f0a1b2c3d4e", "Plain", "mysql", "h", 3306, "", "", ""};
    ASSERT_TRUE(apply(plain, doc).ok());
    std::vector<ProfileEntry> read = read_connections(doc);
    ASSERT_EQ(read.size(), 2u);
    EXPECT_EQ(read[0].profile.tls_mode, std::optional<TlsMode>(TlsMode::VerifyFull));
    EXPECT_EQ(read[0].profile.ssh, with.ssh);
    EXPECT_FALSE(read[1].profile.tls_mode.has_value());
    EXPECT_EQ(doc.to_json().find("tls_mode"), doc.to_json().rfind("tls_mode"));

    const velm_crdt::ObjId map = doc.at(*root_list(doc, "connections"), 0)->obj;
    for (const Value& odd : {Value::string("allow"), Value::int64(2), Value::boolean(true)}) {
        ASSERT_TRUE(doc.put(map, "tls_mode", odd).ok());
        EXPECT_FALSE(read_connections(doc)[0].profile.tls_mode.has_value());
    }
}

}  // namespace
}  // namespace db
