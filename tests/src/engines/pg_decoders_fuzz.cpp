// Feeds arbitrary bytes to the PostgreSQL binary decoders, and as server text to the text-format
// reader, under every type they handle. Any input must give a cell or an error message;
// AddressSanitizer catches a read past the value.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "engines/pg_json.h"
#include "engines/pg_text.h"
#include "engines/pg_types.h"
#include "engines/pg_values.h"

namespace {

constexpr db::PgOid k_oids[] = {
    16,   17,   19,   20,   21,   23,   25,   114,  700,  701,  1042, 1043, 1082, 1083,
    1114, 1184, 1186, 1700, 2950, 3802, 199,  1000, 1001, 1003, 1005, 1007, 1009, 1014,
    1015, 1016, 1021, 1022, 1115, 1182, 1183, 1185, 1187, 1231, 2951, 3807,
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    const std::string_view raw(reinterpret_cast<const char*>(data) + 1, size - 1);
    const std::size_t choice = data[0] % (std::size(k_oids) + 1);
    if (choice == std::size(k_oids)) {
        const auto compact = db::compact_json(raw);
        if (compact && compact.value().size() > raw.size()) {
            __builtin_trap();  // compacting never adds bytes
        }
        return 0;
    }
    const auto type = db::builtin_pg_type(k_oids[choice]);
    if (!type) {
        __builtin_trap();
    }
    const auto cell = db::pg_cell(*type, raw);
    if (!cell && cell.error().empty()) {
        __builtin_trap();  // every failure says what went wrong
    }
    const auto from_text = db::pg_text_cell(*type, raw);
    if (!from_text && from_text.error().empty()) {
        __builtin_trap();
    }
    return 0;
}
