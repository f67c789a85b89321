// The portal's threading without any dialog: scripted answers travel from the named dialog thread
// to the polling thread. Runs under ThreadSanitizer too (the Qt dialog road needs an
// uninstrumented Qt and is covered by portal_test).
#include "ui/services/portal.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace {

using namespace velm_ui::portal;

PickRequest export_request() {
    return PickRequest::save("Export query results", "Export CSV", "query-results.csv")
        .filter(FileFilter::create("CSV (comma-separated values)").glob("*.csv"))
        .thread_name("db-client-export-csv");
}

PickAnswer wait_answer(PickReceiver& receiver) {
    // A fixed end time bounds the whole wait, so an answer that never comes fails the comparison
    // after 20 seconds instead of hanging the run.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
        PickAnswer a = receiver.poll();
        if (a.kind != PickAnswerKind::Pending)
            return a;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return PickAnswer::error("timed out");
}

TEST(PortalScripted, ScriptedAnswersArriveOnceThenTheChannelIsClosed) {
    const std::vector<std::pair<PickAnswer, PickAnswer>> cases = {
        {PickAnswer::path("/tmp/out.csv"), PickAnswer::path("/tmp/out.csv")},
        {PickAnswer::cancelled(), PickAnswer::cancelled()},
        {PickAnswer::error("no portal"), PickAnswer::error("no portal")},
        {PickAnswer::closed(), PickAnswer::closed()},
    };
    for (const auto& [scripted, expected] : cases) {
        // The answer is queued before the request goes out, so the dialog thread finds it as soon
        // as it looks.
        push_scripted_answer(scripted);
        PickReceiver receiver = export_request().send();
        EXPECT_TRUE(dialog_open());
        EXPECT_EQ(wait_answer(receiver), expected);
        EXPECT_FALSE(dialog_open());
        // The one answer has been taken, so a further poll reports closed, even for the case whose
        // scripted answer was closed already.
        EXPECT_EQ(receiver.poll(), PickAnswer::closed());
    }
}

TEST(PortalScripted, DroppingTheReceiverEndsTheDialog) {
    push_scripted_answer(PickAnswer::path("/tmp/x"));
    { PickReceiver receiver = export_request().send(); }
    // No poll took the scripted path; the end of the receiver's scope alone has to make
    // dialog_open() false by this line.
    EXPECT_FALSE(dialog_open());
}

TEST(PortalScripted, ManyRequestsInFlightEachGetTheirOwnAnswer) {
    std::vector<PickReceiver> receivers;
    // Each answer is pushed just before its request, so request i must be tied to answer i when it
    // is sent; pairing by whichever thread runs first could give receiver 3 the path ending in
    // out7.csv.
    for (int i = 0; i < 16; ++i) {
        push_scripted_answer(PickAnswer::path("/tmp/out" + std::to_string(i) + ".csv"));
        receivers.push_back(export_request().send());
    }
    for (int i = 0; i < 16; ++i) {
        EXPECT_EQ(wait_answer(receivers[static_cast<std::size_t>(i)]),
                  PickAnswer::path("/tmp/out" + std::to_string(i) + ".csv"));
    }
    EXPECT_FALSE(dialog_open());
}

// Each kind of dialog takes only its own scripted answers, whatever order they were queued in.
TEST(PortalScripted, OpenAndSaveAnswersKeepToTheirKind) {
    clear_scripted_answers();
    push_scripted_answer(PickAnswer::path("/home/u/.ssh/id_ed25519"), PickMode::Open);
    push_scripted_answer(PickAnswer::path("/tmp/out.csv"), PickMode::Save);
    push_scripted_answer(PickAnswer::cancelled(), PickMode::Open);
    PickReceiver save = export_request().send();
    PickReceiver open = PickRequest::open("Choose the SSH key file", "Choose").send();
    PickReceiver open_again = PickRequest::open("Choose the SSH key file", "Choose").send();
    EXPECT_EQ(wait_answer(save), PickAnswer::path("/tmp/out.csv"));
    EXPECT_EQ(wait_answer(open), PickAnswer::path("/home/u/.ssh/id_ed25519"));
    EXPECT_EQ(wait_answer(open_again), PickAnswer::cancelled());
    EXPECT_FALSE(dialog_open());
}

}  // namespace
