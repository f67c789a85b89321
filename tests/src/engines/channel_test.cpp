#include "engines/channel.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <initializer_list>
#include <thread>
#include <vector>

namespace db {
namespace {

using namespace std::chrono_literals;

// Runs `body` on a thread of its own. Past the deadline the test fails and the channels close,
// which wakes every receiver: a missed wake-up fails the test instead of stopping it.
template <class Body>
void within_deadline(std::initializer_list<Channel<int>*> channels, Body body) {
    auto done = std::async(std::launch::async, body);
    const bool finished = done.wait_for(60s) == std::future_status::ready;
    EXPECT_TRUE(finished) << "a receiver slept through a value sent to it";
    if (!finished) {
        for (Channel<int>* channel : channels) {
            channel->close();
        }
    }
    done.get();
}

TEST(Channel, HandsValuesOverInOrderToABlockedReceiver) {
    Channel<int> channel;
    constexpr int k_values = 2000;
    std::thread sender([&] {
        for (int i = 0; i < k_values; ++i) {
            channel.send(i);
            // Now and then the receiver has time to fall asleep before the next value.
            if (i % 100 == 0) {
                std::this_thread::sleep_for(1ms);
            }
        }
    });
    std::vector<std::optional<int>> received;
    within_deadline({&channel}, [&] {
        for (int i = 0; i < k_values; ++i) {
            received.push_back(channel.receive());
        }
    });
    sender.join();
    for (int i = 0; i < k_values; ++i) {
        ASSERT_EQ(received[static_cast<std::size_t>(i)], i);
    }
    EXPECT_FALSE(channel.try_receive());
}

// Each side sleeps in receive until the other answers.
TEST(Channel, PingPongLosesNoWakeUp) {
    Channel<int> ping;
    Channel<int> pong;
    constexpr int k_rounds = 20000;
    std::thread echo([&] {
        while (std::optional<int> value = ping.receive()) {
            pong.send(*value);
        }
    });
    int rounds = 0;
    within_deadline({&ping, &pong}, [&] {
        for (; rounds < k_rounds; ++rounds) {
            ping.send(rounds);
            if (pong.receive() != rounds) {
                break;
            }
        }
    });
    ping.close();
    echo.join();
    EXPECT_EQ(rounds, k_rounds);
}

TEST(Channel, ClosingWakesTheReceiverAfterTheQueuedValues) {
    Channel<int> channel;
    ASSERT_TRUE(channel.send(1));
    ASSERT_TRUE(channel.send(2));
    std::promise<void> drained;
    std::vector<std::optional<int>> received;
    std::thread receiver([&] {
        received.push_back(channel.receive());
        received.push_back(channel.receive());
        drained.set_value();
        received.push_back(channel.receive());  // blocks until closed
        received.push_back(channel.receive());
    });
    drained.get_future().wait();
    std::this_thread::sleep_for(20ms);  // long enough for the receiver to be asleep
    channel.close();
    receiver.join();
    EXPECT_EQ(received, (std::vector<std::optional<int>>{1, 2, std::nullopt, std::nullopt}));
    EXPECT_FALSE(channel.send(3));
    EXPECT_FALSE(channel.try_receive());
}

}  // namespace
}  // namespace db
