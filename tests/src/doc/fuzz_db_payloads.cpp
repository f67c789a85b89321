// Payloads arrive from collaborators and from the runtime: any bytes must give a value or an
// error, and a decoded value must survive a round trip.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "doc/db_action.h"
#include "doc/db_operation.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    if (auto action = db::db_action_from_json(text); action.ok()) {
        auto again = db::db_action_from_json(db::to_json(action.value()));
        if (!again.ok() || !(again.value() == action.value())) {
            std::abort();
        }
    }
    if (auto operation = db::db_operation_from_json(text); operation.ok()) {
        auto again = db::db_operation_from_json(db::to_json(operation.value()));
        if (!again.ok() || !(again.value() == operation.value())) {
            std::abort();
        }
    }
    return 0;
}
