/*
 * Appends integers, byte runs and strings to a growing buffer and reads them back through a cursor
 * over a borrowed span. Lengths and counts go through the same varint code as plain numbers, so
 * the bounds checks rest on varint, left and fail. A failed read moves the cursor to the end of
 * the input, which lets a caller decode a whole record and test failed() once afterwards. The
 * UTF-8 functions stand apart from both classes and share one decoder, so conversion and counting
 * agree on malformed text.
 */
#include "crdt/codec.h"

#include <cstring>

namespace velm_crdt::detail {

// Low seven bits go first, with the high bit set while more follow: 300 becomes AC 02.
void Writer::long_varint(std::uint64_t v) {
    while (v >= 0x80) {
        out_.push_back(static_cast<std::uint8_t>(v | 0x80));
        v >>= 7;
    }
    out_.push_back(static_cast<std::uint8_t>(v));
}

void Writer::bytes(std::span<const std::uint8_t> b) {
    // An empty span may hold a null pointer, which memcpy must not be given even for zero bytes.
    if (b.empty()) {
        return;
    }
    std::size_t n = out_.size();
    out_.resize(n + b.size());
    std::memcpy(out_.data() + n, b.data(), b.size());
}

void Writer::str(std::string_view s) {
    varint(s.size());
    out_.insert(out_.end(), s.begin(), s.end());
}

std::uint8_t Reader::byte() {
    if (pos_ >= in_.size()) {
        fail();
        return 0;
    }
    return in_[pos_++];
}

std::uint64_t Reader::varint() {
    std::uint64_t v = 0;
    for (int shift = 0; shift < 64; shift += 7) {
        if (pos_ >= in_.size()) {
            fail();
            return 0;
        }
        std::uint8_t b = in_[pos_++];
        // Nine bytes have filled 63 bits, so the tenth may add one bit and must end the number.
        if (shift == 63 && b > 1) {
            fail();
            return 0;
        }
        v |= static_cast<std::uint64_t>(b & 0x7f) << shift;
        if (!(b & 0x80)) {
            return v;
        }
    }
    fail();
    return 0;
}

std::int64_t Reader::zigzag() {
    std::uint64_t v = varint();
    // The low bit is the sign: `~(v & 1) + 1` is all ones for odd v and zero for even, so 3 gives
    // -2 and 4 gives 2.
    return static_cast<std::int64_t>((v >> 1) ^ (~(v & 1) + 1));
}

std::uint32_t Reader::u32() {
    std::uint64_t v = varint();
    if (v > UINT32_MAX) {
        fail();
        return 0;
    }
    return static_cast<std::uint32_t>(v);
}

std::span<const std::uint8_t> Reader::bytes(std::size_t n) {
    // Comparing with what is left avoids `pos_ + n`, which could wrap. The result is a view into
    // the input, which must outlive it.
    if (n > left()) {
        fail();
        return {};
    }
    auto s = in_.subspan(pos_, n);
    pos_ += n;
    return s;
}

std::string_view Reader::str() {
    std::uint64_t n = varint();
    // Checked at 64 bits, before the cast could shorten the length where size_t is narrower.
    if (n > left()) {
        fail();
        return {};
    }
    auto b = bytes(static_cast<std::size_t>(n));
    return {reinterpret_cast<const char*>(b.data()), b.size()};
}

std::size_t Reader::count(std::size_t min_size) {
    std::uint64_t n = varint();
    if (min_size == 0) {
        min_size = 1;
    }
    // Dividing cannot overflow as `n * min_size` could: with 10 bytes left and items of 4, the
    // largest count accepted is 2.
    if (n > left() / min_size) {
        fail();
        return 0;
    }
    return static_cast<std::size_t>(n);
}

namespace {

// Decodes one scalar value at s[i], advancing i; U+FFFD for anything malformed.
char32_t next_scalar(std::string_view s, std::size_t& i) {
    auto b0 = static_cast<unsigned char>(s[i++]);
    if (b0 < 0x80) {
        return b0;
    }
    // n is the number of continuation bytes and min the smallest value that needs that length, so
    // the overlong C0 80 is refused.
    int n = 0;
    char32_t c = 0;
    char32_t min = 0;
    if ((b0 & 0xe0) == 0xc0) {
        n = 1, c = b0 & 0x1f, min = 0x80;
    } else if ((b0 & 0xf0) == 0xe0) {
        n = 2, c = b0 & 0x0f, min = 0x800;
    } else if ((b0 & 0xf8) == 0xf0) {
        n = 3, c = b0 & 0x07, min = 0x10000;
    } else {
        return 0xfffd;
    }
    for (int k = 0; k < n; ++k) {
        // The byte that breaks a sequence is not consumed and starts the next one: E2 41 gives
        // U+FFFD, then 'A'.
        if (i >= s.size() || (static_cast<unsigned char>(s[i]) & 0xc0) != 0x80) {
            return 0xfffd;
        }
        c = (c << 6) | (static_cast<unsigned char>(s[i++]) & 0x3f);
    }
    if (c < min || c > 0x10ffff || (c >= 0xd800 && c <= 0xdfff)) {
        return 0xfffd;
    }
    return c;
}

}  // namespace

std::u32string utf8_to_u32(std::string_view s) {
    std::u32string out;
    // A scalar takes at least one byte, so the byte count is an upper bound.
    out.reserve(s.size());
    std::size_t i = 0;
    while (i < s.size()) {
        out.push_back(next_scalar(s, i));
    }
    return out;
}

std::size_t utf8_length(std::string_view s) {
    std::size_t n = 0;
    std::size_t i = 0;
    while (i < s.size()) {
        next_scalar(s, i);
        ++n;
    }
    return n;
}

// Expects scalar values as utf8_to_u32 yields them; surrogates and values above 0x10FFFF are not
// filtered here. U+20AC becomes E2 82 AC.
void append_utf8(std::string& out, std::u32string_view s) {
    for (char32_t c : s) {
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
        } else if (c < 0x800) {
            out.push_back(static_cast<char>(0xc0 | (c >> 6)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3f)));
        } else if (c < 0x10000) {
            out.push_back(static_cast<char>(0xe0 | (c >> 12)));
            out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3f)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3f)));
        } else {
            out.push_back(static_cast<char>(0xf0 | (c >> 18)));
            out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3f)));
            out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3f)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3f)));
        }
    }
}

}  // namespace velm_crdt::detail
