// Bounds-checked big-endian reads over one raw value in PostgreSQL's binary format. Every read
// says whether it fitted, so the decoders never look past the value.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace db {

class PgReader {
  public:
    explicit PgReader(std::string_view raw) : raw_(raw) {}

    std::size_t remaining() const { return raw_.size() - pos_; }
    std::size_t position() const { return pos_; }

    bool read_u16(std::uint16_t& out) {
        std::uint64_t v = 0;
        if (!read_be(2, v)) {
            return false;
        }
        out = static_cast<std::uint16_t>(v);
        return true;
    }
    bool read_i32(std::int32_t& out) {
        std::uint64_t v = 0;
        if (!read_be(4, v)) {
            return false;
        }
        out = static_cast<std::int32_t>(static_cast<std::uint32_t>(v));
        return true;
    }
    bool read_i64(std::int64_t& out) {
        std::uint64_t v = 0;
        if (!read_be(8, v)) {
            return false;
        }
        out = static_cast<std::int64_t>(v);
        return true;
    }
    // The next `n` bytes, or false when fewer are left.
    bool read_bytes(std::size_t n, std::string_view& out) {
        if (n > remaining()) {
            return false;
        }
        out = raw_.substr(pos_, n);
        pos_ += n;
        return true;
    }

  private:
    bool read_be(std::size_t width, std::uint64_t& out) {
        if (width > remaining()) {
            return false;
        }
        std::uint64_t v = 0;
        for (std::size_t i = 0; i < width; ++i) {
            v = (v << 8) | static_cast<unsigned char>(raw_[pos_ + i]);
        }
        pos_ += width;
        out = v;
        return true;
    }

    std::string_view raw_;
    std::size_t pos_ = 0;
};

}  // namespace db
