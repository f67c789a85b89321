// Byte-level encoding shared by changes, batches and the workspace files: LEB128 varints and a
// bounds-checked reader whose every read fails softly, so hostile bytes never read past the end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace velm_crdt::detail {

class Writer {
  public:
    void byte(std::uint8_t b) { out_.push_back(b); }
    // Most varints written are ids and counts under 128; those skip the loop out of line.
    void varint(std::uint64_t v) {
        if (v < 0x80) {
            out_.push_back(static_cast<std::uint8_t>(v));
        } else {
            long_varint(v);
        }
    }
    void zigzag(std::int64_t v) {
        varint((static_cast<std::uint64_t>(v) << 1) ^ static_cast<std::uint64_t>(v >> 63));
    }
    void bytes(std::span<const std::uint8_t> b);
    void str(std::string_view s);  // length-prefixed
    std::vector<std::uint8_t>& out() { return out_; }
    void clear() { out_.clear(); }

  private:
    void long_varint(std::uint64_t v);
    std::vector<std::uint8_t> out_;
};

// Reads fail by setting `failed()`; after a failure every read returns zero values.
class Reader {
  public:
    explicit Reader(std::span<const std::uint8_t> in) : in_(in) {}
    std::uint8_t byte();
    std::uint64_t varint();
    std::int64_t zigzag();
    std::uint32_t u32();  // a varint that must fit 32 bits
    std::span<const std::uint8_t> bytes(std::size_t n);
    std::string_view str();
    // A count of items each at least `min_size` bytes long: bounded by what is left, so a
    // hostile count cannot make the caller reserve unbounded memory.
    std::size_t count(std::size_t min_size);
    bool failed() const { return failed_; }
    bool at_end() const { return pos_ == in_.size(); }
    std::size_t left() const { return in_.size() - pos_; }
    std::span<const std::uint8_t> rest() const { return in_.subspan(pos_); }
    void fail() {
        failed_ = true;
        pos_ = in_.size();
    }

  private:
    std::span<const std::uint8_t> in_;
    std::size_t pos_ = 0;
    bool failed_ = false;
};

// UTF-8 to scalar values (invalid sequences become U+FFFD) and back.
std::u32string utf8_to_u32(std::string_view s);
void append_utf8(std::string& out, std::u32string_view s);
std::size_t utf8_length(std::string_view s);  // in scalar values, counted as utf8_to_u32 does

}  // namespace velm_crdt::detail
