// Grams packed into integers for the catalogue's index: three code points of 21 bits each.
// The same grams as index_grams, cheaper to hash, sort and compare.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace velm_ui::search::provider {

// Sorted and distinct.
std::vector<std::uint64_t> packed_grams(std::string_view normalized);

}  // namespace velm_ui::search::provider
