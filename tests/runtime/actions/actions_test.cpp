/*
 * Checks the rules of the actions layer one part at a time: address text, readable labels,
 * contexts, operation ids and answers, action payloads, the decoder registry and argument lookup.
 * Each test builds its own values, so they share no state and can run in any order. Expected
 * failures come back as values to inspect; the registry test uses decode_rename(), which turns
 * JSON exceptions into such errors, and Recorded, which lets the decoded result be read back.
 */
#include "actions/context.h"
#include "actions/door.h"
#include "actions/json_payload.h"
#include "actions/operation.h"
#include "actions/registry.h"
#include "actions/resource.h"

#include <gtest/gtest.h>

#include <set>

namespace {

using velm_actions::Error;
using velm_actions::Outcome;
using velm_actions::Status;
using velm_actions::action::EncodedAction;
using velm_actions::door::ActionAddress;
using velm_actions::operation::AnswerKind;
using velm_actions::operation::OperationAnswer;
using velm_actions::operation::OperationId;
using velm_actions::params::ActionArgs;
using velm_actions::resource::ActionSpec;

TEST(ActionAddress, EncodedFormDecodesToTheSamePair) {
    // The parts hold what could upset the encoding: the separator, the percent sign, control
    // bytes, a NUL, non-ASCII text and nothing at all. The length 8 is given because a plain
    // literal would end at the NUL, and the first literal is split after \x01 because the hex
    // escape would otherwise swallow the letters "ac".
    const std::vector<ActionAddress> cases = {
        {"relation/abc/6d61696e", "browse"},
        {"", ""},
        {"x#y", "%"},
        {"%23", "#%"},
        {std::string("\x01"
                     "action\x1f",
                     8),
         "a\nb"},
        {"Ünï ·—", "export_csv"},
        {std::string("nul\0byte", 8), "#"},
    };
    for (const auto& a : cases) {
        auto text = a.encode();
        EXPECT_EQ(text.find('\x01'), std::string::npos);
        // One '#' must remain, the separator. Any '#' inside a part has to be escaped, or decoding
        // would split at the wrong place.
        EXPECT_EQ(std::count(text.begin(), text.end(), '#'), 1) << text;
        auto back = ActionAddress::decode(text);
        ASSERT_TRUE(back.has_value()) << text;
        EXPECT_EQ(*back, a) << text;
    }
}

// The decoder takes more than the encoder writes: lower-case hex digits, escapes of plain letters,
// and a raw '#' after the first one, which belongs to the second part.
TEST(ActionAddress, OtherEscapingsOfTheSameBytesDecodeAndBrokenOnesDoNot) {
    EXPECT_EQ(ActionAddress::decode("a%2fb#c"), (ActionAddress{"a/b", "c"}));
    EXPECT_EQ(ActionAddress::decode("%61#%62"), (ActionAddress{"a", "b"}));
    EXPECT_EQ(ActionAddress::decode("a#b#c"), (ActionAddress{"a", "b#c"}));
    // These lack a separator, cut an escape short or use digits that are not hex. Empty text fails
    // for want of a separator, while a pair of empty parts encodes to text that has one.
    for (const char* bad : {"no separator", "a%2#b", "a%zz#b", "a#%", "a#%4", ""}) {
        EXPECT_FALSE(ActionAddress::decode(bad).has_value()) << bad;
    }
}

TEST(Context, HumanizeIdentifier) {
    // Words break at '_', '-' and at a capital after a small letter. A run of capitals stays
    // together up to the one that begins the next word, so "CSVExport" splits into "CSV" and
    // "Export". A digit does not break a word, and separators alone leave nothing.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"AddConnection", "Add connection"},
        {"RemoveQuery", "Remove query"},
        {"save_query", "Save query"},
        {"export-csv", "Export csv"},
        {"CSVExport", "CSV export"},
        {"runSQL", "Run SQL"},
        {"Update", "Update"},
        {"", ""},
        {"__", ""},
        {"v2Table", "V2 table"},
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(velm_actions::context::humanize_identifier(in), out) << in;
}

// Enriching returns a new context. The last check shows that the one it was called on still has no
// heads.
TEST(Context, EnrichedByKeepsTheCallerFieldsAndAddsHeadsAndActor) {
    velm_actions::context::ActionContext c{
        "Add connection", "org.example.Database", "Database", {}, {}};
    EXPECT_FALSE(c.is_enriched());
    auto e = c.enriched_by({"aa", "bb"}, "0123");
    EXPECT_TRUE(e.is_enriched());
    EXPECT_EQ(e.label, c.label);
    EXPECT_EQ(e.source_id, c.source_id);
    EXPECT_EQ(e.heads, (std::vector<std::string>{"aa", "bb"}));
    EXPECT_EQ(e.actor, "0123");
    EXPECT_TRUE(c.heads.empty());
}

TEST(Operation, IdsAreVersionFourAndRoundTrip) {
    std::set<std::string> seen;
    for (int i = 0; i < 100; ++i) {
        auto id = OperationId::random();
        auto text = id.to_string();
        ASSERT_EQ(text.size(), 36u);
        // In the 8-4-4-4-12 layout, index 14 opens the third group and holds the version digit.
        EXPECT_EQ(text[14], '4');
        // Index 19 opens the fourth group. Its top two bits are fixed at binary 10, which leaves
        // 8, 9, a and b as possible digits.
        EXPECT_NE(std::string("89ab").find(text[19]), std::string::npos) << text;
        EXPECT_EQ(OperationId::parse(text), id);
        seen.insert(text);
    }
    EXPECT_EQ(seen.size(), 100u);
    // Parsing accepts capitals and does not insist on version four: the third group here starts
    // with C. Printing gives small letters, and `high` holds the first sixteen hex digits.
    auto upper = OperationId::parse("01234567-89AB-CDEF-0123-456789ABCDEF");
    ASSERT_TRUE(upper);
    EXPECT_EQ(upper->to_string(), "01234567-89ab-cdef-0123-456789abcdef");
    EXPECT_EQ(upper->high, 0x0123456789abcdefULL);
    // In turn: empty, one digit short, no hyphens, a digit outside hex, and a wrong separator in a
    // text of the right length.
    for (const char* bad :
         {"", "01234567-89ab-cdef-0123-456789abcde", "0123456789abcdef0123456789abcdef",
          "01234567-89ab-cdef-0123-456789abcdeg", "01234567+89ab-cdef-0123-456789abcdef"}) {
        EXPECT_FALSE(OperationId::parse(bad)) << bad;
    }
}

TEST(Operation, AnswersPrintAsTheAutomationShowsThem) {
    auto id = OperationId::random();
    EXPECT_EQ(OperationAnswer::declined().to_text(), "declined");
    EXPECT_EQ(OperationAnswer::running().to_text(), "running");
    EXPECT_EQ(OperationAnswer::completed().to_text(), "completed");
    EXPECT_EQ(OperationAnswer::failed("no").to_text(), "failed: no");
    EXPECT_EQ(OperationAnswer::failed_with_code("x.y", "bad").to_text(), "failed x.y: bad");
    // The answer carries the operation's id as a field, but its text shows just the message.
    auto c = OperationAnswer::cancellation_requested("stop", id);
    EXPECT_EQ(c.to_text(), "cancellation requested: stop");
    EXPECT_EQ(c.id, id);
    EXPECT_FALSE(OperationAnswer::running().is_finished());
    // A declined operation counts as finished too, since nothing more will come of it.
    EXPECT_TRUE(OperationAnswer::declined().is_finished());
    EXPECT_TRUE(OperationAnswer::completed(true).reveals_window);
}

TEST(ActionSpec, FixedPayloadsAndBuildersWithTheirChecks) {
    auto fixed = ActionSpec::operation("connect", "Connect", {"app.operation", "{\"Connect\":{}}"},
                                       velm_actions::operation::k_mode_tracked);
    EXPECT_FALSE(fixed.is_typed());
    EXPECT_FALSE(fixed.is_destructive());
    // A fixed payload needs no arguments and comes back as it was given.
    auto p = fixed.payload_for({});
    ASSERT_TRUE(p.ok());
    EXPECT_EQ(p.value().payload, "{\"Connect\":{}}");

    // The builder's text depends on its argument, so the checks below can see what reached it. The
    // parameter's name is not given here, yet it must come out as "value", the key the builder
    // reads.
    auto built = ActionSpec::operation_with(
                     "query", "Run SQL", "app.operation", velm_actions::operation::k_mode_tracked,
                     [](const ActionArgs& a) -> Outcome<EncodedAction> {
                         return EncodedAction{"app.operation", "[" + a.text("value") + "]"};
                     })
                     .parameter("SQL query", "SELECT …")
                     .destructive()
                     .disabled("not_connected", "Open a connection first")
                     .execution(velm_actions::resource::Execution::RevealWindow);
    EXPECT_TRUE(built.is_destructive());
    ASSERT_TRUE(built.param());
    EXPECT_EQ(built.param()->name, "value");
    EXPECT_EQ(built.param()->second_text, "SELECT …");
    EXPECT_EQ(built.disabled_reason()->code, "not_connected");
    EXPECT_EQ(built.execution_value(), velm_actions::resource::Execution::RevealWindow);
    // The spec is marked disabled and still builds its payload: payload_for() does not enforce the
    // disabled reason, so a caller has to look at it separately.
    EXPECT_EQ(built.payload_for(ActionArgs::with_text("value", "SELECT 1")).value().payload,
              "[SELECT 1]");
    EXPECT_EQ(built.payload_for({}).value().payload, "[]");  // a missing argument is empty text

    // The spec declares "app.action" but its builder answers with another type. payload_for() must
    // refuse that and name the type it got.
    auto wrong = ActionSpec::typed_with("rename", "Rename", "app.action",
                                        [](const ActionArgs&) -> Outcome<EncodedAction> {
                                            return EncodedAction{"other.action", "{}"};
                                        });
    auto w = wrong.payload_for({});
    ASSERT_FALSE(w.ok());
    EXPECT_NE(w.error().find("other.action"), std::string::npos);

    auto failing = ActionSpec::typed_with(
        "x", "X", "app.action",
        [](const ActionArgs&) -> Outcome<EncodedAction> { return Error{"cannot build"}; });
    // The builder's own error passes through unchanged.
    EXPECT_EQ(failing.payload_for({}).error(), "cannot build");

    // The same type check called directly: the payload comes first, the required type second.
    EXPECT_FALSE(velm_actions::resource::enforce_operation_type({"a", "{}"}, "b").ok());
    EXPECT_TRUE(velm_actions::resource::enforce_operation_type({"b", "{}"}, "b").ok());
}

// Two actions may share an id, and the one added first wins. An unknown id gives a null pointer,
// hence the ASSERT before the label is read.
TEST(ResourceDescription, FindsTheFirstActionWithTheId) {
    velm_actions::resource::ResourceDescription r{"id", "t", "T", {}, {}, {}, {}};
    r.actions.push_back(ActionSpec::typed("a", "first", {"n", "1"}));
    r.actions.push_back(ActionSpec::typed("a", "second", {"n", "2"}));
    ASSERT_NE(r.find_action("a"), nullptr);
    EXPECT_EQ(r.find_action("a")->label, "first");
    EXPECT_EQ(r.find_action("b"), nullptr);
}

// A decoded action that only remembers what it decoded, so round trips need no document.
struct Recorded final : velm_actions::action::ApplicableAction {
    explicit Recorded(std::string n) : name(std::move(n)) {}
    Status apply(velm_crdt::Document&) override { return velm_actions::Done{}; }
    std::string name;
};

// Failures come from two places: malformed JSON is reported by parse_json_payload(), while a
// missing key or a wrong type throws from at() or get() and is caught here. Both end as an Error,
// so no JSON exception leaves the decoder.
velm_actions::action::Decoded decode_rename(std::string_view payload) {
    auto json = velm_actions::action::parse_json_payload(payload);
    if (!json)
        return Error{json.error()};
    try {
        return std::unique_ptr<velm_actions::action::ApplicableAction>(
            std::make_unique<Recorded>(json.value().at("Rename").at("name").get<std::string>()));
    } catch (const nlohmann::json::exception& e) {
        return Error{e.what()};
    }
}

TEST(Registry, RoundTripsAndReportsDecodingErrors) {
    velm_actions::action::Registry registry;
    registry.register_decoder("app.action", decode_rename);
    EXPECT_TRUE(registry.contains("app.action"));
    EXPECT_EQ(registry.names(), std::vector<std::string>{"app.action"});

    // The name holds quotes and a non-ASCII letter, so dump() has to escape and the decoder has to
    // undo it.
    nlohmann::ordered_json payload = {{"Rename", {{"name", "Ünï \"x\""}}}};
    auto decoded = registry.decode({"app.action", payload.dump()});
    ASSERT_TRUE(decoded.ok()) << decoded.error();
    auto* rec = dynamic_cast<Recorded*>(decoded.value().get());
    ASSERT_NE(rec, nullptr);
    EXPECT_EQ(rec->name, "Ünï \"x\"");

    // Cut-off and empty texts fail in parsing, a number in place of the name fails as a type
    // error, and a missing "Rename" as out of range.
    const std::vector<std::pair<std::string, std::string>> bad = {
        {"{\"Rename\":", "parse_error"},
        {"", "parse_error"},
        {"{\"Rename\":{\"name\":3}}", "type_error"},
        {"{\"Other\":{}}", "out_of_range"},
    };
    for (const auto& [text, fragment] : bad) {
        auto d = registry.decode({"app.action", text});
        ASSERT_FALSE(d.ok()) << text;
        // Matches the start of the library's message up to the kind of exception, leaving its
        // number open.
        EXPECT_NE(d.error().find("[json.exception." + fragment), std::string::npos) << d.error();
    }
    auto unknown = registry.decode({"nobody", "{}"});
    ASSERT_FALSE(unknown.ok());
    EXPECT_NE(unknown.error().find("\"nobody\""), std::string::npos);

    // A decoder that returns a null pointer counts as a failure, so a successful decode has an
    // action to apply.
    registry.register_decoder("empty", [](std::string_view) -> velm_actions::action::Decoded {
        return std::unique_ptr<velm_actions::action::ApplicableAction>();
    });
    EXPECT_FALSE(registry.decode({"empty", "{}"}).ok());
}

// text() reads an absent argument and one set to "" alike; has() tells them apart. Setting a name
// again replaces its text.
TEST(Params, MissingArgumentsReadAsEmptyText) {
    ActionArgs args;
    EXPECT_EQ(args.text("value"), "");
    EXPECT_FALSE(args.has("value"));
    args.set_text("value", "");
    EXPECT_TRUE(args.has("value"));
    args.set_text("value", "x");
    EXPECT_EQ(args.text("value"), "x");
}

}  // namespace
