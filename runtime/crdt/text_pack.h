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

// How a context's probability learns: batch version 2 moves it by an eighth of the error each
// time; version 3 by 1/(n + 2) the n-th time the context is seen (down to 1/16), so that a
// context seen a few times is already well estimated, which packs about 7 % tighter.
enum class PackModel { FixedRate, CountedRate };

std::vector<std::uint8_t> pack_text(std::string_view text, PackModel model);
// Decodes exactly `size` bytes (the caller bounds `size`); any input gives some bytes.
std::string unpack_text(std::span<const std::uint8_t> packed, std::size_t size, PackModel model);
void unpack_text_into(std::span<const std::uint8_t> packed, char* out, std::size_t size,
                      PackModel model);

}  // namespace velm_crdt::detail
