// The interface side of loading more: what each reply does to the state and the summary line,
// and the row budget that keeps the row it refuses for the next batch.
#include "engines/query_more.h"

#include <gtest/gtest.h>

namespace db {
namespace {

ResultSet rows(std::size_t count, bool truncated) {
    ResultSet result;
    result.columns = {"n"};
    result.returns_rows = true;
    result.truncated = truncated;
    result.elapsed_ms = 12.0;
    for (std::size_t i = 0; i < count; ++i) {
        result.rows.push_back({Cell::integer(static_cast<std::int64_t>(i))});
    }
    return result;
}

TEST(QueryMore, EachReplyMovesTheStateAndTheSummary) {
    struct Case {
        const char* name;
        std::size_t held;
        RestState reply;
        QueryMore::State state;
        const char* summary;
    };
    const Case cases[] = {
        {"more to come", 1000, RestState::Open, QueryMore::State::Open,
         "2000 rows+ \xC2\xB7 12.0 ms \xC2\xB7 more"},
        {"the end", 1000, RestState::Ended, QueryMore::State::Ended, "2000 rows \xC2\xB7 12.0 ms"},
        {"the grid is full", 99'000, RestState::Full, QueryMore::State::Full,
         "100000 rows+ \xC2\xB7 12.0 ms \xC2\xB7 showing the first 100,000 rows; export to get "
         "them all"},
        {"closed on the worker", 1000, RestState::Closed, QueryMore::State::Closed,
         "2000 rows+ \xC2\xB7 12.0 ms \xC2\xB7 the rest of this result was closed; run it again "
         "to load more"},
    };
    const Uuid connection = Uuid::random_v4();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QueryMore more;
        more.start(connection, 7, true, 0);
        ResultSet shown = rows(c.held, true);
        EXPECT_NE(more.summary(shown).find(" ms \xC2\xB7 more"), std::string::npos);
        std::optional<FetchMore> request = more.request(8, 1);
        ASSERT_TRUE(request);
        EXPECT_EQ(request->run_serial, 7u);
        EXPECT_FALSE(more.request(9, 1));  // one batch at a time
        std::string error;
        ASSERT_TRUE(
            more.take(MoreRows{{rows(1000, c.reply == RestState::Open), c.reply}, connection, 7, 8},
                      shown, error));
        EXPECT_EQ(more.state(), c.state);
        EXPECT_EQ(more.summary(shown), c.summary);
    }
}

TEST(QueryMore, StaleRepliesOtherRequestsAndIdleTime) {
    const Uuid connection = Uuid::random_v4();
    QueryMore more;
    more.start(connection, 7, true, 0);
    ResultSet shown = rows(1000, true);
    std::string error;
    // A batch of an older run changes nothing.
    ASSERT_TRUE(more.request(8, 1));
    EXPECT_FALSE(
        more.take(MoreRows{{rows(1000, true), RestState::Open}, connection, 6, 8}, shown, error));
    EXPECT_EQ(shown.rows.size(), 1000u);
    // A failed batch closes the rest and says why.
    EXPECT_TRUE(
        more.take(MoreRows{{Error{"lost"}, RestState::Closed}, connection, 7, 8}, shown, error));
    EXPECT_EQ(error, "lost");
    EXPECT_EQ(more.state(), QueryMore::State::Closed);

    more.start(connection, 9, true, 0);
    more.other_request();
    EXPECT_EQ(more.state(), QueryMore::State::Closed);

    more.start(connection, 10, true, 0);
    EXPECT_FALSE(more.expire(k_rest_idle_ns - 1));
    EXPECT_TRUE(more.expire(k_rest_idle_ns));
    EXPECT_FALSE(more.request(11, 1));

    // A result without an open rest says nothing more.
    more.start(connection, 12, false, 0);
    EXPECT_EQ(more.summary(rows(3, false)), "3 rows \xC2\xB7 12.0 ms");
}

TEST(RowBudget, AKeptBatchHoldsTheRowItRefuses) {
    ResultSet batch;
    RowBudget budget(batch, RowLimits{2, 100, 100});
    EXPECT_TRUE(budget.push({Cell::integer(1)}));
    EXPECT_TRUE(budget.push({Cell::integer(2)}));
    EXPECT_FALSE(budget.push({Cell::integer(3)}));
    EXPECT_EQ(budget.take_refused(), std::optional<std::vector<Cell>>({Cell::integer(3)}));
    EXPECT_FALSE(budget.take_refused());
    EXPECT_TRUE(batch.truncated);

    ResultSet by_bytes;
    RowBudget small(by_bytes, RowLimits{10, 100, 10});
    EXPECT_TRUE(small.push({Cell::text("12345")}));
    EXPECT_FALSE(small.push({Cell::text("123456")}));
    EXPECT_EQ(small.take_refused(), std::optional<std::vector<Cell>>({Cell::text("123456")}));
    EXPECT_EQ(small.bytes(), 5u);
}

}  // namespace
}  // namespace db
