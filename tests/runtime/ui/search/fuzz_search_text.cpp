// Arbitrary bytes through the text folding, the word and gram splitting, action addresses and
// cursors: nothing may crash, folding must be stable, and an address must survive its text form.
#include "actions/door.h"
#include "ui/search/normalize.h"
#include "ui/search/search_catalog.h"

#include <cstdint>
#include <cstdlib>
#include <string>

using namespace velm_ui::search::provider;
using velm_actions::door::ActionAddress;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    std::string folded = normalize_search_text(text);
    if (normalize_search_text(folded) != folded)
        std::abort();
    for (const auto& t : index_tokens(folded)) {
        if (t.empty() || t.find(' ') != std::string::npos)
            std::abort();
    }
    (void)index_grams(folded);

    std::size_t cut = size / 2;
    ActionAddress address{text.substr(0, cut), text.substr(cut)};
    auto back = ActionAddress::decode(address.encode());
    if (!back || !(*back == address))
        std::abort();
    (void)ActionAddress::decode(text);
    (void)SearchCursor::from_text(text);
    return 0;
}
