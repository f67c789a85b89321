// Text folding shared by indexing and querying, so that a query matches whatever spelling of case
// and accents the indexed text used.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace velm_ui::search::provider {

// Lower-cases (ASCII, Latin, Greek, Cyrillic), strips accents ("Ünï" -> "uni", "ß" -> "ss"),
// turns every run of white space or control characters into one space and trims both ends.
// Invalid UTF-8 becomes U+FFFD.
std::string normalize_search_text(std::string_view text);

// The distinct words of normalised text, in order of first appearance. A word is a run of letters
// and digits (every non-ASCII character counts as a letter).
std::vector<std::string> index_tokens(std::string_view normalized);

// The distinct three-character grams of every word of normalised text (words shorter than three
// characters give none), sorted.
std::vector<std::string> index_grams(std::string_view normalized);

}  // namespace velm_ui::search::provider
