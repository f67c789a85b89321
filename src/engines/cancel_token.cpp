/*
 * Passes a token to its engine's function; SQLite's interrupt is complete on return, so
 * `delivered` is called here, while the other two take the callback along.
 */
#include "engines/cancel_token.h"

#include <type_traits>
#include <utility>

namespace db {

void start_cancel(const CancelToken& token, CancelDelivered delivered) {
    std::visit(
        [&delivered](const auto& t) {
            using T = std::decay_t<decltype(t)>;
            if constexpr (std::is_same_v<T, SqliteInterrupt>) {
                interrupt_sqlite(t);
                if (delivered) {
                    delivered();
                }
            } else if constexpr (std::is_same_v<T, PgCancel>) {
                send_pg_cancel(t, std::move(delivered));
            } else {
                // A new kind added to CancelToken lands here and stops the build until it gets a
                // branch.
                static_assert(std::is_same_v<T, MysqlKill>, "every token kind is dispatched");
                send_mysql_kill(t, std::move(delivered));
            }
        },
        token);
}

}  // namespace db
