/*
 * Copies an action context with the execution details filled in, and turns identifiers into
 * readable labels. A label is made in two passes: the identifier is first cut into non-empty
 * words, then each word is recased and joined with single spaces. The helpers test ASCII ranges
 * only, so other bytes never start or end a word.
 */
#include "actions/context.h"

#include <cctype>

namespace velm_actions::context {

ActionContext ActionContext::enriched_by(std::vector<std::string> new_heads,
                                         std::string new_actor) const {
    // Works on a copy, so the caller's context stays as it was and can be enriched again for
    // another execution.
    ActionContext out = *this;
    out.heads = std::move(new_heads);
    out.actor = std::move(new_actor);
    return out;
}

namespace {

bool is_upper(char c) {
    return c >= 'A' && c <= 'Z';
}
bool is_lower(char c) {
    return c >= 'a' && c <= 'z';
}
bool is_digit(char c) {
    return c >= '0' && c <= '9';
}
bool is_separator(char c) {
    return c == '_' || c == '-' || c == '.' || c == ' ';
}

// Splits "HTTPServerError" into "HTTP", "Server", "Error" and "save_query" into "save", "query".
std::vector<std::string> split_words(std::string_view id) {
    std::vector<std::string> words;
    std::string current;
    auto flush = [&] {
        if (!current.empty())
            words.push_back(std::move(current));
        // A moved-from string has no guaranteed content, so it is cleared before it collects the
        // next word.
        current.clear();
    };
    for (std::size_t i = 0; i < id.size(); ++i) {
        char c = id[i];
        if (is_separator(c)) {
            flush();
            continue;
        }
        if (is_upper(c) && !current.empty()) {
            char prev = current.back();
            bool next_lower = i + 1 < id.size() && is_lower(id[i + 1]);
            // A capital starts a word after a lower-case letter or a digit, or when it ends a run
            // of capitals. In "HTTPServer" the S follows P and precedes e, so "HTTP" is cut off
            // before it.
            if (is_lower(prev) || is_digit(prev) || (is_upper(prev) && next_lower))
                flush();
        }
        current.push_back(c);
    }
    flush();
    return words;
}

bool all_upper(const std::string& w) {
    bool any = false;
    for (char c : w) {
        if (is_lower(c))
            return false;
        any = any || is_upper(c);
    }
    // A single capital doesn't count as an abbreviation, while digits are allowed: "UTF8" passes,
    // "A" doesn't.
    return any && w.size() > 1;
}

}  // namespace

std::string humanize_identifier(std::string_view identifier) {
    std::string out;
    for (std::string& word : split_words(identifier)) {
        if (!all_upper(word)) {
            for (char& c : word)
                c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        }
        if (out.empty()) {
            // Indexing is fine because split_words never yields an empty word. "HTTPServerError"
            // ends up as "HTTP server error".
            word[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(word[0])));
        } else {
            out.push_back(' ');
        }
        out += word;
    }
    return out;
}

}  // namespace velm_actions::context
