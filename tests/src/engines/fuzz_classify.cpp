// Arbitrary bytes through the classifier: no crash, no read past the text, and the cleaned copy
// never grows (every part it replaces is at least one character long).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "engines/classify.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view sql(reinterpret_cast<const char*>(data), size);
    if (db::cleaned_copy(sql).size() > sql.size()) {
        std::abort();
    }
    static_cast<void>(db::needs_confirmation(sql));
    return 0;
}
