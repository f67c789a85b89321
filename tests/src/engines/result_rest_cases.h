// Loading a query result's rows past its first batch through the worker, the same cases on every
// engine: to the end of a 5,000-row result, up to the grid's 100,000-row limit, closed by
// whatever runs next (a statement, a page, an export, another connect) and after five idle
// minutes on a test clock. Each engine's binary gives its connection and a check that the
// connection was left quiet (no transaction, no lock).
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <type_traits>

#include "engines/session.h"
#include "engines/worker.h"

namespace db::test::rest {

// Rows `id` 1..rows and a text `label`, with a primary key; created by each engine's binary.
inline constexpr const char* k_query = "SELECT id, label FROM rest_rows ORDER BY id";

class Rig {
  public:
    explicit Rig(ConnectionRecord record)
        : clock_(std::make_shared<std::atomic<std::int64_t>>(monotonic_ns())),
          worker_(WorkerHandle::start({}, [clock = clock_] { return clock->load(); })),
          record_(std::move(record)) {
        worker_.send(Connect{record_});
        const std::vector<WorkerReply> replies = worker_.wait_all();
        // The catalogue's row counts may follow in a reply of their own.
        connected_ = !replies.empty() && replies.size() <= 2 &&
                     std::holds_alternative<Connected>(replies[0]);
        EXPECT_TRUE(connected_);
    }

    bool connected() const { return connected_; }
    WorkerHandle& worker() { return worker_; }
    const ConnectionRecord& record() const { return record_; }
    void advance(std::int64_t ns) { clock_->fetch_add(ns); }

    template <class T>
    T reply() {
        std::vector<WorkerReply> replies = worker_.wait_all();
        EXPECT_EQ(replies.size(), 1u);
        if (replies.size() != 1 || !std::holds_alternative<T>(replies[0])) {
            ADD_FAILURE() << "unexpected reply";
            const Error error{"unexpected reply"};
            if constexpr (std::is_same_v<T, QueryFinished>) {
                return T{error, nullptr, Uuid{}, 0};
            } else if constexpr (std::is_same_v<T, MoreRows>) {
                return T{{error, RestState::Closed}, Uuid{}, 0, 0};
            } else if constexpr (std::is_same_v<T, ExportFinished>) {
                return T{error, "", Uuid{}, 0};
            } else {
                return T{error, "", "", Uuid{}};
            }
        }
        return std::get<T>(std::move(replies[0]));
    }

    QueryFinished run(const std::string& sql) {
        run_serial_ = ++serial_;
        worker_.send(Run{sql, record_.id, run_serial_});
        QueryFinished finished = reply<QueryFinished>();
        EXPECT_TRUE(finished.outcome.ok()) << sql << ": " << finished.outcome.error();
        return finished;
    }

    MoreRows more() {
        send_more();
        return reply<MoreRows>();
    }

    // Sends the request for the next batch without waiting; its serial.
    std::uint64_t send_more() {
        worker_.send(FetchMore{record_.id, run_serial_, ++serial_});
        return serial_;
    }

  private:
    std::shared_ptr<std::atomic<std::int64_t>> clock_;
    WorkerHandle worker_;
    ConnectionRecord record_;
    bool connected_ = false;
    std::uint64_t serial_ = 0;
    std::uint64_t run_serial_ = 0;
};

inline std::vector<std::int64_t> ids(const ResultSet& result) {
    std::vector<std::int64_t> out;
    for (const std::vector<Cell>& row : result.rows) {
        const auto* id = std::get_if<std::int64_t>(&row.at(0).value);
        out.push_back(id ? *id : -1);
    }
    return out;
}

// Every row, once and in order, 1,000 at a time; the last batch says the rows ended.
inline void loads_to_the_end(Rig& rig, std::int64_t rows) {
    QueryFinished first = rig.run(k_query);
    ASSERT_TRUE(first.outcome.ok());
    EXPECT_TRUE(first.rest_open);
    EXPECT_TRUE(first.outcome.value().truncated);
    std::vector<std::int64_t> seen = ids(first.outcome.value());
    ASSERT_EQ(seen.size(), 1000u);
    RestState state = RestState::Open;
    while (state == RestState::Open) {
        MoreRows more = rig.more();
        ASSERT_TRUE(more.batch.rows.ok()) << more.batch.rows.error();
        const ResultSet& batch = more.batch.rows.value();
        EXPECT_EQ(batch.columns, first.outcome.value().columns);
        const std::vector<std::int64_t> next = ids(batch);
        seen.insert(seen.end(), next.begin(), next.end());
        state = more.batch.state;
        EXPECT_EQ(batch.truncated, state == RestState::Open);
        ASSERT_LE(seen.size(), static_cast<std::size_t>(rows));
    }
    EXPECT_EQ(state, RestState::Ended);
    ASSERT_EQ(seen.size(), static_cast<std::size_t>(rows));
    for (std::int64_t i = 0; i < rows; ++i) {
        ASSERT_EQ(seen[static_cast<std::size_t>(i)], i + 1);
    }
    // Nothing is left to read.
    MoreRows after = rig.more();
    EXPECT_EQ(after.batch.state, RestState::Closed);
}

// The grid holds 100,000 rows: the batch that reaches them closes the rest as full.
inline void stops_at_the_grid_limit(Rig& rig) {
    QueryFinished first = rig.run(k_query);
    ASSERT_TRUE(first.rest_open);
    std::size_t held = first.outcome.value().rows.size();
    RestState state = RestState::Open;
    std::int64_t last = 1000;
    while (state == RestState::Open) {
        MoreRows more = rig.more();
        ASSERT_TRUE(more.batch.rows.ok()) << more.batch.rows.error();
        const std::vector<std::int64_t> next = ids(more.batch.rows.value());
        ASSERT_FALSE(next.empty());
        EXPECT_EQ(next.front(), last + 1);
        last = next.back();
        held += next.size();
        state = more.batch.state;
    }
    EXPECT_EQ(state, RestState::Full);
    EXPECT_EQ(held, k_grid_max_rows);
    EXPECT_EQ(last, 100'000);
}

// What each closing request is; `quiet` checks the engine's connection after it.
struct Closer {
    const char* name;
    std::function<void(Rig&)> send;
};

inline std::vector<Closer> closers(const std::string& export_dir) {
    return {
        {"another statement",
         [](Rig& rig) {
             QueryFinished other = rig.run("SELECT 7");
             ASSERT_TRUE(other.outcome.ok());
             EXPECT_FALSE(other.rest_open);
         }},
        {"a page",
         [](Rig& rig) {
             Browse page;
             page.relation = "rest_rows";
             page.connection_id = rig.record().id;
             page.limit = 10;
             page.key = {"id"};
             page.move = PageMove::First;
             if (rig.record().engine == Engine::Postgres) {
                 page.schema = "public";
             } else if (rig.record().engine == Engine::Mysql) {
                 page.schema = rig.record().database;
             } else {
                 page.schema = "main";
             }
             rig.worker().send(page);
             Page read = rig.reply<Page>();
             ASSERT_TRUE(read.outcome.ok()) << read.outcome.error();
             EXPECT_EQ(read.outcome.value().rows.size(), 10u);
         }},
        {"an export",
         [export_dir](Rig& rig) {
             // Binaries of the three engines run at once: a file name of this process.
             const std::string path =
                 export_dir + "/rest_rows_" + std::to_string(::getpid()) + ".csv";
             std::remove(path.c_str());
             rig.worker().send(ExportRows{rig.record().id, 999, k_query, std::nullopt, path, {}});
             ExportFinished done = rig.reply<ExportFinished>();
             ASSERT_TRUE(done.rows.ok()) << done.rows.error();
             std::remove(path.c_str());
         }},
        {"another connect",
         [](Rig& rig) {
             rig.worker().send(Connect{rig.record()});
             EXPECT_TRUE(std::holds_alternative<Connected>(rig.worker().wait_all().at(0)));
         }},
    };
}

// Every closer closes the open rest before it runs; the rest cannot be read afterwards and the
// connection is quiet.
inline void closed_by_what_runs_next(Rig& rig, const std::function<void()>& quiet,
                                     const std::function<void()>& busy,
                                     const std::string& export_dir) {
    for (const Closer& closer : closers(export_dir)) {
        SCOPED_TRACE(closer.name);
        QueryFinished first = rig.run(k_query);
        ASSERT_TRUE(first.rest_open);
        ASSERT_TRUE(rig.more().batch.rows.ok());
        busy();
        closer.send(rig);
        quiet();
        MoreRows after = rig.more();
        EXPECT_EQ(after.batch.state, RestState::Closed);
        EXPECT_TRUE(after.batch.rows.ok());
        EXPECT_TRUE(after.batch.rows.value().rows.empty());
    }
}

// Five minutes without a read close the rest; a read just before them keeps it open.
inline void closed_after_five_idle_minutes(Rig& rig, const std::function<void()>& quiet) {
    QueryFinished first = rig.run(k_query);
    ASSERT_TRUE(first.rest_open);
    rig.advance(k_rest_idle_ns - 1'000'000'000);
    MoreRows kept = rig.more();
    EXPECT_EQ(kept.batch.state, RestState::Open);
    rig.advance(k_rest_idle_ns);
    MoreRows late = rig.more();
    EXPECT_EQ(late.batch.state, RestState::Closed);
    quiet();
}

// The session's side of the same: the summary line, rows appended, the idle close's line.
inline void session_loads_and_closes(const ConnectionRecord& record) {
    auto clock = std::make_shared<std::atomic<std::int64_t>>(monotonic_ns());
    Session session({}, [clock] { return clock->load(); });
    session.add_connection_local(record);
    session.wait();
    ASSERT_TRUE(session.connected());
    session.run(k_query);
    session.wait();
    ASSERT_TRUE(session.query_result());
    EXPECT_EQ(session.status().text.find("1000 rows+ \xC2\xB7 "), 0u) << session.status().text;
    EXPECT_NE(session.status().text.find(" ms \xC2\xB7 more"), std::string::npos)
        << session.status().text;
    const std::uint64_t generation = session.result_generation();
    ASSERT_TRUE(session.load_more());
    EXPECT_FALSE(session.load_more());  // one batch at a time
    session.wait();
    EXPECT_EQ(session.query_result()->rows.size(), 2000u);
    EXPECT_EQ(session.result_generation(), generation);
    EXPECT_EQ(session.status().text.find("2000 rows+"), 0u) << session.status().text;
    EXPECT_EQ(session.query_more().state(), QueryMore::State::Open);
    clock->fetch_add(k_rest_idle_ns);
    session.poll();
    EXPECT_EQ(session.query_more().state(), QueryMore::State::Closed);
    EXPECT_NE(
        session.status().text.find("the rest of this result was closed; run it again to load more"),
        std::string::npos)
        << session.status().text;
    EXPECT_FALSE(session.load_more());
}

}  // namespace db::test::rest
