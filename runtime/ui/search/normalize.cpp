/*
 * Reduces UTF-8 text to a lower-case, accent-free form and cuts that form into words and
 * three-character grams. Bytes are decoded to code points, folded and written back as UTF-8, with
 * white space held back until another character follows. The splitting functions share one test of
 * what belongs to a word, so string tokens, string grams and packed grams agree on word borders.
 * They do no folding themselves: text has to be normalised first, for indexing and querying alike,
 * or equal words will not compare equal.
 */
#include "ui/search/normalize.h"

#include "ui/search/normalize_internal.h"

#include <algorithm>
#include <cstdint>

namespace velm_ui::search::provider {
namespace {

// A U+FFFD that really stood in the text looks the same as a decoding failure; is_word treats both
// as a separator.
constexpr char32_t k_replacement = 0xFFFD;

// Decodes one code point at `i`, advancing it; malformed sequences give U+FFFD and skip one byte.
char32_t next_code_point(std::string_view s, std::size_t& i) {
    // Reads s[i] unchecked, so callers must make sure that i < s.size(). Each path moves i by at
    // least one, which is what lets their loops end.
    auto b0 = static_cast<unsigned char>(s[i]);
    if (b0 < 0x80) {
        ++i;
        return b0;
    }
    // 0x80..0xBF are continuation bytes, and 0xC0 and 0xC1 could only start an overlong two-byte
    // form, so both get length 0. That is why the overlong test below has no case for two bytes.
    int len = b0 >= 0xF0 ? 4 : b0 >= 0xE0 ? 3 : b0 >= 0xC2 ? 2 : 0;
    if (len == 0 || b0 > 0xF4 || i + static_cast<std::size_t>(len) > s.size()) {
        ++i;
        return k_replacement;
    }
    // The mask keeps the payload bits of the lead byte: 0x1F, 0x0F or 0x07 for two, three or four
    // bytes. E2 82 AC builds up as 0x2, 0x82, 0x20AC.
    char32_t cp = b0 & (0x7F >> len);
    for (int k = 1; k < len; ++k) {
        auto b = static_cast<unsigned char>(s[i + static_cast<std::size_t>(k)]);
        if ((b & 0xC0) != 0x80) {
            // Skips the lead byte alone, so the byte that broke the sequence is decoded again and
            // an ASCII letter there is not lost.
            ++i;
            return k_replacement;
        }
        cp = (cp << 6) | (b & 0x3F);
    }
    bool overlong = (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000);
    if (overlong || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        ++i;
        return k_replacement;
    }
    i += static_cast<std::size_t>(len);
    return cp;
}

void append_utf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

// Zero-width characters (U+200B, U+FEFF) count as spaces too. Bytes below 0x80 are tested
// separately in normalize_search_text_into, and the two tests must accept the same ASCII
// characters.
bool is_space(char32_t c) {
    return c < 0x20 || c == ' ' || (c >= 0x7F && c <= 0xA0) || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200B) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000 || c == 0xFEFF;
}

// Base letters of U+00C0..U+00FF; '*' keeps the character, '#' marks a two-letter folding.
constexpr std::string_view k_latin1 =
    "aaaaaa#ceeeeiiii"   // C0-CF (C6 = ae)
    "dnooooo*ouuuuy##"   // D0-DF (D7 keeps, DE = th, DF = ss)
    "aaaaaa#ceeeeiiii"   // E0-EF (E6 = ae)
    "dnooooo*ouuuuy#y";  // F0-FF (F7 keeps, FE = th)

// Base letters of U+0100..U+017F ('#': two letters, see below).
constexpr std::string_view k_latin_ext_a =
    "aaaaaaccccccccdd"   // 0100
    "ddeeeeeeeeeegggg"   // 0110
    "gggghhhhiiiiiiii"   // 0120
    "ii##jjkkklllllll"   // 0130 (0132-0133 = ij)
    "lllnnnnnnnnnoooo"   // 0140
    "oo##rrrrrrssssss"   // 0150 (0152-0153 = oe)
    "ssttttttuuuuuuuu"   // 0160
    "uuuuwwyyyzzzzzzs";  // 0170

// append_folded indexes both tables by offset without a bounds check, so a missing letter would
// shift or overrun the lookups.
static_assert(k_latin1.size() == 64 && k_latin_ext_a.size() == 128);

// Appends two letters, one character or nothing at all. A caller that places separators has to
// look at what was appended first.
void append_folded(std::string& out, char32_t c) {
    if (c >= 'A' && c <= 'Z') {
        out.push_back(static_cast<char>(c + 32));
        return;
    }
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
        return;
    }
    if (c >= 0xC0 && c <= 0xFF) {
        // U+00C9 is entry 9, an 'e'. Capitals and small letters have separate rows that give the
        // same lower-case base.
        char base = k_latin1[c - 0xC0];
        if (base == '*') {
            append_utf8(out, c);
        } else if (base == '#') {
            out += (c == 0xC6 || c == 0xE6) ? "ae" : (c == 0xDF) ? "ss" : "th";
        } else {
            out.push_back(base);
        }
        return;
    }
    if (c >= 0x100 && c <= 0x17F) {
        char base = k_latin_ext_a[c - 0x100];
        if (base == '#') {
            out += (c <= 0x133) ? "ij" : "oe";
        } else {
            out.push_back(base);
        }
        return;
    }
    if (c >= 0x300 && c <= 0x36F)
        return;  // combining accents
    // Greek: accented and final forms to their plain lower-case letter.
    switch (c) {
        case 0x386:
        case 0x3AC:
            c = 0x3B1;
            break;
        case 0x388:
        case 0x3AD:
            c = 0x3B5;
            break;
        case 0x389:
        case 0x3AE:
            c = 0x3B7;
            break;
        case 0x38A:
        case 0x3AF:
        case 0x3AA:
        case 0x3CA:
        case 0x390:
            c = 0x3B9;
            break;
        case 0x38C:
        case 0x3CC:
            c = 0x3BF;
            break;
        case 0x38E:
        case 0x3CD:
        case 0x3AB:
        case 0x3CB:
        case 0x3B0:
            c = 0x3C5;
            break;
        case 0x38F:
        case 0x3CE:
            c = 0x3C9;
            break;
        case 0x3C2:
            c = 0x3C3;
            break;
        case 0x451:
        case 0x401:
            c = 0x435;
            break;  // Cyrillic io to ie
        default:
            break;
    }
    // The capitals lie 0x20 below their small letters, so U+0391 becomes U+03B1. This runs after
    // the switch, which has already replaced the accented capitals lying outside the range.
    if (c >= 0x391 && c <= 0x3A9)
        c += 0x20;
    if (c == 0x3C2)
        c = 0x3C3;  // also reached from the unassigned capital U+03A2
    if (c >= 0x410 && c <= 0x42F)
        c += 0x20;
    // This block lies 0x50 below its small letters: U+0402 becomes U+0452. U+0401 does not get
    // here, because the switch has turned it into U+0435.
    if (c >= 0x400 && c <= 0x40F)
        c += 0x50;
    if (c >= 0xFF21 && c <= 0xFF3A)
        c = c - 0xFF21 + 'a';  // full-width Latin
    if (c >= 0xFF41 && c <= 0xFF5A)
        c = c - 0xFF41 + 'a';
    if (c >= 0xFF10 && c <= 0xFF19)
        c = c - 0xFF10 + '0';
    append_utf8(out, c);
}

// Beyond ASCII a character belongs to a word unless a range below excludes it, so scripts that are
// not listed stay searchable. Changing this test moves word borders in indexed and queried text
// together.
bool is_word(char32_t c) {
    if (c < 0x80) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    }
    if (c <= 0xBF)
        return c == 0xAA || c == 0xB5 || c == 0xBA;
    if (c == 0xD7 || c == 0xF7)
        return false;
    if (c >= 0x2000 && c <= 0x2BFF)
        return false;  // punctuation, symbols, arrows, boxes
    if (c >= 0x3000 && c <= 0x303F)
        return false;
    if (c >= 0xFE30 && c <= 0xFE4F)
        return false;
    if (c >= 0xFF00 && c <= 0xFF0F)
        return false;
    return c != k_replacement;
}

// Hands f views into `text`, valid only as long as its storage. `start` is npos between words; a
// word that reaches the end of the text is delivered after the loop.
template <class F>
void for_each_word(std::string_view text, F&& f) {
    std::size_t i = 0;
    std::size_t start = std::string_view::npos;
    while (i < text.size()) {
        std::size_t at = i;
        char32_t c = next_code_point(text, i);
        if (is_word(c)) {
            if (start == std::string_view::npos)
                start = at;
        } else if (start != std::string_view::npos) {
            f(text.substr(start, at - start));
            start = std::string_view::npos;
        }
    }
    if (start != std::string_view::npos)
        f(text.substr(start));
}

}  // namespace

// `text` must not point into `out`, which is cleared before the first byte is read.
void normalize_search_text_into(std::string_view text, std::string& out) {
    out.clear();
    // A first guess, not a limit: one malformed byte grows into the three bytes of U+FFFD.
    out.reserve(text.size());
    std::string piece;
    // Set only once something has been written, and paid out only before the next character. Both
    // ends are thus trimmed without a second pass: "  Foo \t Bar " gives "foo bar".
    bool pending_space = false;
    std::size_t i = 0;
    while (i < text.size()) {
        // Plain ASCII folds to itself or its lower case: no decoding and no piece.
        auto b = static_cast<unsigned char>(text[i]);
        if (b < 0x80) {
            ++i;
            if (b <= ' ' || b == 0x7F) {
                pending_space = !out.empty();
                continue;
            }
            if (pending_space)
                out.push_back(' ');
            pending_space = false;
            out.push_back(static_cast<char>(b >= 'A' && b <= 'Z' ? b + 32 : b));
            continue;
        }
        char32_t c = next_code_point(text, i);
        if (is_space(c)) {
            pending_space = !out.empty();
            continue;
        }
        // A character that folds to nothing (a combining accent) must not place the space.
        piece.clear();
        append_folded(piece, c);
        if (piece.empty())
            continue;
        if (pending_space)
            out.push_back(' ');
        pending_space = false;
        out += piece;
    }
}

std::string normalize_search_text(std::string_view text) {
    std::string out;
    normalize_search_text_into(text, out);
    return out;
}

// The words are views into `normalized`, so they dangle once that string is changed or destroyed.
// Clearing the vectors keeps their capacity for the next text.
void split_words(std::string_view normalized, SplitWords& out) {
    out.words.clear();
    out.code_points.clear();
    out.ends.clear();
    std::size_t i = 0;
    std::size_t start = std::string_view::npos;
    while (i < normalized.size()) {
        std::size_t at = i;
        auto b = static_cast<unsigned char>(normalized[i]);
        char32_t c = b < 0x80 ? (++i, b) : next_code_point(normalized, i);
        if (is_word(c)) {
            if (start == std::string_view::npos)
                start = at;
            out.code_points.push_back(c);
        } else if (start != std::string_view::npos) {
            out.words.push_back(normalized.substr(start, at - start));
            // Recorded when the word closes, as the running total of code points: "ab cde" gives
            // ends 2 and 5.
            out.ends.push_back(static_cast<std::uint32_t>(out.code_points.size()));
            start = std::string_view::npos;
        }
    }
    if (start != std::string_view::npos) {
        out.words.push_back(normalized.substr(start));
        out.ends.push_back(static_cast<std::uint32_t>(out.code_points.size()));
    }
}

std::vector<std::string> index_tokens(std::string_view normalized) {
    std::vector<std::string> tokens;
    for_each_word(normalized, [&](std::string_view w) {
        // A linear search keeps first-appearance order without a second container; the cost grows
        // with the square of the distinct words, which suits short texts such as queries.
        if (std::find(tokens.begin(), tokens.end(), w) == tokens.end())
            tokens.emplace_back(w);
    });
    return tokens;
}

std::vector<std::string> index_grams(std::string_view normalized) {
    std::vector<std::string> grams;
    for_each_word(normalized, [&](std::string_view w) {
        std::vector<std::size_t> starts;  // byte offset of every code point, plus the end
        std::size_t i = 0;
        while (i < w.size()) {
            starts.push_back(i);
            next_code_point(w, i);
        }
        starts.push_back(w.size());
        // "album" has starts 0 to 5, so k runs over 0, 1, 2 and gives "alb", "lbu", "bum". A
        // two-letter word has three starts and gives none.
        for (std::size_t k = 0; k + 3 < starts.size(); ++k) {
            grams.emplace_back(w.substr(starts[k], starts[k + 3] - starts[k]));
        }
    });
    std::sort(grams.begin(), grams.end());
    grams.erase(std::unique(grams.begin(), grams.end()), grams.end());
    return grams;
}

std::vector<std::uint64_t> packed_grams(std::string_view normalized) {
    SplitWords split;
    split_words(normalized, split);
    std::vector<std::uint64_t> grams;
    std::uint32_t begin = 0;
    for (std::uint32_t end : split.ends) {
        // The bound is the end of this word, so no gram spans two words. Adding to k rather than
        // subtracting from `end` avoids unsigned wrap-around for words of one character.
        for (std::uint32_t k = begin; k + 2 < end; ++k)
            grams.push_back(pack_gram(&split.code_points[k]));
        begin = end;
    }
    std::sort(grams.begin(), grams.end());
    grams.erase(std::unique(grams.begin(), grams.end()), grams.end());
    return grams;
}

}  // namespace velm_ui::search::provider
