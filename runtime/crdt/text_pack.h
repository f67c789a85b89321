// Compression for a saved document's sections: its text (everything ever typed, deleted text
// too, is most of its bytes) and its encoded changes. An adaptive binary arithmetic coder over
// the bytes with a hashed order-2 context model; integer arithmetic only, so every machine
// decodes alike.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace velm_crdt::detail {

std::vector<std::uint8_t> pack_text(std::string_view text);
// Decodes exactly `size` bytes (the caller bounds `size`); any input gives some bytes.
std::string unpack_text(std::span<const std::uint8_t> packed, std::size_t size);
void unpack_text_into(std::span<const std::uint8_t> packed, char* out, std::size_t size);

}  // namespace velm_crdt::detail
