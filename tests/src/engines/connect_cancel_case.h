// A connect to a server (or SSH server) that never answers, cancelled from the interface thread: it
// must end at once, close its socket, and leave the worker ready to connect to `real` as usual.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <variant>
#include <vector>

#include "engines/connection_record.h"
#include "engines/live_connection.h"
#include "engines/worker.h"
#include "silent_listener.h"

namespace db::test {

enum class HangAt { Database, Ssh };

inline void expect_connect_cancelled_then_connects(const ConnectionRecord& real,
                                                   HangAt where = HangAt::Database) {
    WorkerHandle worker = WorkerHandle::start();
    {
        SilentListener silent;
        ASSERT_NE(silent.port(), 0);
        ConnectionRecord hung = real;
        if (where == HangAt::Ssh) {
            hung.ssh.enabled = true;
            hung.ssh.host = "127.0.0.1";
            hung.ssh.port = silent.port();
            hung.ssh.user = "nobody";
        } else {
            hung.host = "127.0.0.1";
            hung.port = silent.port();
        }
        // Nothing to cancel before the connect runs.
        EXPECT_FALSE(worker.cancel_connect(hung.id));
        const auto started = std::chrono::steady_clock::now();
        worker.send(Connect{hung});
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        EXPECT_TRUE(silent.accepted());
        EXPECT_TRUE(worker.cancel_connect(hung.id));
        std::vector<WorkerReply> replies = worker.wait_all();
        // Well under the connect's own ten-second bound.
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(3));
        ASSERT_EQ(replies.size(), 1u);
        const auto* failed = std::get_if<ConnectFailed>(&replies[0]);
        ASSERT_NE(failed, nullptr);
        EXPECT_EQ(failed->error, k_connect_cancelled);
        EXPECT_TRUE(silent.closed_within(std::chrono::seconds(2)));
    }
    worker.send(Connect{real});
    std::vector<WorkerReply> replies = worker.wait_all();
    ASSERT_FALSE(replies.empty());
    const auto* refused = std::get_if<ConnectFailed>(&replies[0]);
    EXPECT_TRUE(std::holds_alternative<Connected>(replies[0])) << (refused ? refused->error : "");
    EXPECT_FALSE(worker.cancel_connect(real.id));
}

}  // namespace db::test
