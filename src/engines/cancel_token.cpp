#include "engines/cancel_token.h"

#include <type_traits>

namespace db {

void start_cancel(const CancelToken& token) {
    std::visit(
        [](const auto& t) {
            using T = std::decay_t<decltype(t)>;
            if constexpr (std::is_same_v<T, SqliteInterrupt>) {
                interrupt_sqlite(t);
            } else if constexpr (std::is_same_v<T, PgCancel>) {
                send_pg_cancel(t);
            } else {
                static_assert(std::is_same_v<T, MysqlKill>, "every token kind is dispatched");
                send_mysql_kill(t);
            }
        },
        token);
}

}  // namespace db
