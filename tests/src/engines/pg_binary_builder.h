// Builds PostgreSQL binary values for the decoder tests and the fuzz seeds.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

namespace db::test {

// Assembles values field by field in network byte order. Integers go through one private writer,
// and raw bytes are appended as given, with no length added. The free functions lay the numeric
// and array headers on top and check nothing, so tests can build malformed values too.
class PgBytes {
  public:
    PgBytes& u16(std::uint16_t v) {
        put(v, 2);
        return *this;
    }
    PgBytes& i32(std::int32_t v) {
        put(static_cast<std::uint32_t>(v), 4);
        return *this;
    }
    PgBytes& i64(std::int64_t v) {
        put(static_cast<std::uint64_t>(v), 8);
        return *this;
    }
    PgBytes& raw(const std::string& bytes) {
        bytes_ += bytes;
        return *this;
    }
    std::string str() const { return bytes_; }

  private:
    void put(std::uint64_t v, int width) {
        // Most significant byte first: with width 2 the shifts are 8 and 0, so 0x1234 is stored as
        // 12 34.
        for (int shift = (width - 1) * 8; shift >= 0; shift -= 8) {
            bytes_.push_back(static_cast<char>((v >> shift) & 0xFF));
        }
    }
    std::string bytes_;
};

// Digits are base 10000 and weight is the first digit's power of 10000, so weight 1 with digit 1
// is 10000.
inline std::string pg_numeric_bytes(std::int16_t weight, std::uint16_t sign, std::uint16_t dscale,
                                    std::vector<std::uint16_t> digits) {
    PgBytes b;
    b.u16(static_cast<std::uint16_t>(digits.size()))
        .u16(static_cast<std::uint16_t>(weight))
        .u16(sign)
        .u16(dscale);
    for (const auto d : digits) {
        b.u16(d);
    }
    return b.str();
}

// A one-dimensional array; std::nullopt elements are NULL.
inline std::string pg_array_bytes(std::int32_t element_oid,
                                  const std::vector<std::optional<std::string>>& elements) {
    PgBytes b;
    // Header order: dimension count, flags, element type, length, lower bound.
    b.i32(1).i32(0).i32(element_oid).i32(static_cast<std::int32_t>(elements.size())).i32(1);
    for (const auto& e : elements) {
        if (!e) {
            // Length -1 marks NULL, and no bytes follow it.
            b.i32(-1);
        } else {
            b.i32(static_cast<std::int32_t>(e->size())).raw(*e);
        }
    }
    return b.str();
}

inline std::string be32(std::int32_t v) {
    return PgBytes().i32(v).str();
}

}  // namespace db::test
