// Cell text from arbitrary bytes: the repaired text is valid UTF-8 (repairing it again changes
// nothing), the shortcut used by the engines gives the same cell as the full repair, and UUID
// parsing round-trips whatever it accepts.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "engines/result_set.h"
#include "engines/uuid.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const std::string repaired = db::to_valid_utf8(bytes);
    if (db::to_valid_utf8(repaired) != repaired) {
        std::abort();
    }
    // Shift the input onto the text limit so the cut lands among the fuzzed bytes.
    const std::string long_input = std::string(db::k_max_text_bytes - 8, 'a') + std::string(bytes);
    for (std::string_view in : {bytes, std::string_view(long_input)}) {
        const std::string cell = db::text_cell_value(in);
        if (cell != db::limit_text(db::to_valid_utf8(in))) {
            std::abort();
        }
        if (cell.size() > db::k_max_text_bytes + 16) {
            std::abort();
        }
    }
    if (const auto uuid = db::Uuid::parse(bytes)) {
        if (db::Uuid::parse(uuid->to_string()) != uuid) {
            std::abort();
        }
    }
    return 0;
}
