// Grams packed into integers for the catalogue's index: three code points of 21 bits each.
// The same grams as index_grams, cheaper to hash, sort and compare. Also the allocation-free
// pieces the catalogue indexes with.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace velm_ui::search::provider {

inline std::uint64_t pack_gram(const char32_t* cps) {
    return (static_cast<std::uint64_t>(cps[0]) << 42) | (static_cast<std::uint64_t>(cps[1]) << 21) |
           cps[2];
}

// Sorted and distinct.
std::vector<std::uint64_t> packed_grams(std::string_view normalized);

// normalize_search_text into a reused buffer.
void normalize_search_text_into(std::string_view text, std::string& out);

// Every word of normalised text in order, repeats included, with the code points of all words end
// to end: words[k] has code_points[ends[k - 1] .. ends[k]) (from 0 for the first word). Kept
// between calls so that splitting many texts allocates only while the buffers grow.
struct SplitWords {
    std::vector<std::string_view> words;
    std::vector<char32_t> code_points;
    std::vector<std::uint32_t> ends;
};
void split_words(std::string_view normalized, SplitWords& out);

}  // namespace velm_ui::search::provider
