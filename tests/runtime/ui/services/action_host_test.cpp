/*
 * Runs encoded actions through an action host against a real document and checks the order of
 * events, the transaction boundaries and the reports. The fixture registers a decoder and a
 * listener; the decoded action and the listener both append to one trace, so the sequence of
 * notice, apply and report can be compared as a list. The decoder reaches that trace through a
 * global pointer, which has to be set before a dispatch and is cleared after each test. Change
 * counts and heads then show what was committed, also when an action fails halfway.
 */
#include "ui/services/action_host.h"

#include "actions/json_payload.h"
#include "actions/registry.h"
#include "crdt/document.h"
#include "ui/services/bound_dispatch.h"

#include <gtest/gtest.h>

namespace {

using velm_actions::Error;
using velm_actions::Status;
using velm_actions::action::EncodedAction;
using velm_actions::context::ActionContext;
namespace bd = velm_ui::bound_dispatch;

// Events in the order the host produced them, with what the document looked like at each.
struct Trace {
    std::vector<std::string> events;
    // Sampled inside the action, after its write and before the host regains control.
    bool open_transaction_at_apply = false;
    ActionContext context_at_apply;
};

// The decoder is a free function with no access to the fixture, so its actions find the current
// test's trace here. Applying an action outside SetUp and TearDown would dereference null.
Trace* g_trace = nullptr;

// {"Put":{"key":k,"value":v}} writes one key; {"PutThenFail":{...}} writes and then fails.
velm_actions::action::Decoded decode(std::string_view payload) {
    auto json = velm_actions::action::parse_json_payload(payload);
    // Malformed JSON is passed on as an error value, which keeps the parser's own text available
    // for the failure message checked below.
    if (!json)
        return Error{json.error()};
    const auto& j = json.value();
    bool fail = j.contains("PutThenFail");
    const auto& body = fail ? j["PutThenFail"] : j.at("Put");
    std::string key = body.at("key");
    std::string value = body.at("value");
    struct Put final : velm_actions::action::ApplicableAction {
        std::string key, value;
        bool fail;
        // The plain entry point fails on purpose: a host that called it and dropped the context
        // would make the success tests fail.
        Status apply(velm_crdt::Document&) override { return Error{"unused"}; }
        Status apply_with_context(velm_crdt::Document& doc, const ActionContext& ctx) override {
            g_trace->events.push_back("apply");
            g_trace->context_at_apply = ctx;
            auto put = doc.put(velm_crdt::k_root, key, velm_crdt::Value::string(value));
            // Read after the put, because it is the write that opens a transaction on a document
            // that has none.
            g_trace->open_transaction_at_apply = doc.in_transaction();
            if (!put)
                return Error{put.error()};
            // The key has already been written when this error is returned, which gives the host a
            // partial change to deal with.
            if (fail)
                return Error{"second write refused"};
            return velm_actions::Done{};
        }
    };
    auto action = std::make_unique<Put>();
    action->key = key;
    action->value = value;
    action->fail = fail;
    // The conversion to the base pointer is spelled out so that the return value needs just one
    // more conversion to become a Decoded.
    return std::unique_ptr<velm_actions::action::ApplicableAction>(std::move(action));
}

class ActionHostTest : public ::testing::Test {
  protected:
    void SetUp() override {
        g_trace = &trace;
        registry.register_decoder("test.action", decode);
        // The listener list lives outside the fixture and these callbacks capture this, so the
        // token is kept for TearDown to remove them before the fixture is destroyed.
        token = bd::add_listener(bd::Listener{
            [this](const EncodedAction& a, const ActionContext&) {
                trace.events.push_back("before " + a.name);
            },
            [this](const bd::TypedActionReport& r) {
                trace.events.push_back(r.ok ? "report ok" : "report error: " + r.error);
                reports.push_back(r);
            }});
    }
    void TearDown() override {
        bd::remove_listener(token);
        g_trace = nullptr;
    }

    std::size_t changes() const { return doc.change_count(); }

    velm_crdt::Document doc;
    velm_actions::action::Registry registry;
    // The host is given the registry's address. Declaring the registry first means it is built
    // before the host and destroyed after it.
    velm_ui::action_host::ActionHost host{&registry};
    Trace trace;
    std::vector<bd::TypedActionReport> reports;
    std::size_t token = 0;
    ActionContext context{"Put value", "org.example.Test", "Test", {}, {}};
};

TEST_F(ActionHostTest, NotesEnrichesAppliesCommitsAndReportsInOrder) {
    // A committed seed gives the document a head, so the comparison of heads before and after the
    // action starts from a document with history.
    ASSERT_TRUE(doc.put(velm_crdt::k_root, "seed", velm_crdt::Value::int64(1)).ok());
    doc.commit();
    auto heads_before = doc.heads();
    host.dispatch_with_context(doc, {"test.action", R"({"Put":{"key":"a","value":"b"}})"}, context);

    EXPECT_EQ(trace.events, (std::vector<std::string>{"before test.action", "apply", "report ok"}));
    EXPECT_TRUE(trace.open_transaction_at_apply);
    EXPECT_FALSE(doc.in_transaction());
    ASSERT_EQ(reports.size(), 1u);
    const auto& r = reports[0];
    EXPECT_EQ(r.context.label, "Put value");
    EXPECT_EQ(r.context.heads.size(), heads_before.size());
    EXPECT_EQ(r.context.actor.size(), 32u);
    EXPECT_EQ(trace.context_at_apply, r.context);  // the action saw the enriched context
    EXPECT_NE(r.heads_after, r.context.heads);
    // The new change builds on the seed, so it replaces the old head and a single one remains.
    EXPECT_EQ(r.heads_after.size(), 1u);
    EXPECT_EQ(doc.get(velm_crdt::k_root, "a")->str, "b");
}

TEST_F(ActionHostTest, EditsLeftOpenBecomeTheirOwnChangeFirst) {
    ASSERT_TRUE(doc.put(velm_crdt::k_root, "editor", velm_crdt::Value::string("x")).ok());
    ASSERT_TRUE(doc.in_transaction());
    auto before = changes();
    host.dispatch_with_context(doc, {"test.action", R"({"Put":{"key":"a","value":"b"}})"}, context);
    // The open "editor" write is committed as one change and the action's write as another, so an
    // unfinished edit is not attributed to the action.
    EXPECT_EQ(changes(), before + 2);
}

TEST_F(ActionHostTest, FailuresAreReportedAndNothingStaysOpen) {
    auto before = changes();
    ::testing::internal::CaptureStderr();
    // Three different failures follow: a payload that does not parse, a name with no decoder, and
    // an action that fails after writing. The first two stop before anything is applied.
    host.dispatch_with_context(doc, {"test.action", "{\"Put\":"}, context);
    host.dispatch_with_context(doc, {"unknown.action", "{}"}, context);
    // This call uses execute because the test also needs the returned status, which must carry the
    // same error text as the report.
    auto status =
        host.execute(doc, {"test.action", R"({"PutThenFail":{"key":"p","value":"q"}})"}, context);
    std::string err = ::testing::internal::GetCapturedStderr();

    EXPECT_FALSE(status.ok());
    EXPECT_EQ(status.error(), "second write refused");
    EXPECT_NE(err.find("action \"Put value\" (test.action) failed: [json.exception.parse_error"),
              std::string::npos)
        << err;
    EXPECT_NE(err.find("\"unknown.action\""), std::string::npos) << err;
    EXPECT_NE(err.find("partial changes were committed"), std::string::npos) << err;
    ASSERT_EQ(reports.size(), 3u);
    for (const auto& r : reports)
        EXPECT_FALSE(r.ok);
    EXPECT_EQ(reports[0].heads_after, reports[0].context.heads);  // nothing written
    EXPECT_FALSE(doc.in_transaction());
    EXPECT_EQ(changes(), before + 1);  // only the partial write of the third action
    // The recent reports are kept outside the fixture, so the test looks at the newest entry and
    // not at their number.
    EXPECT_EQ(bd::recent_reports().back().error, "second write refused");
}

TEST_F(ActionHostTest, CollaboratorActionsTakeTheSamePath) {
    // A collaborator's encoded action arrives as bytes and is run like a local one.
    EncodedAction remote{"test.action", R"({"Put":{"value":"v","key":"k"}})"};
    host.dispatch_with_context(doc, remote,
                               ActionContext{"Remote", "org.example.Peer", "Peer", {}, {}});
    EXPECT_EQ(trace.events, (std::vector<std::string>{"before test.action", "apply", "report ok"}));
    EXPECT_EQ(doc.get(velm_crdt::k_root, "k")->str, "v");
}

}  // namespace
