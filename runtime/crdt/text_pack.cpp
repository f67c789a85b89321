#include "crdt/text_pack.h"

#include <algorithm>
#include <array>
#include <bit>
#include <memory>
#include <type_traits>

namespace velm_crdt::detail {

namespace {

// P(next bit = 1) in 16 bits for each context: the two bytes before and the bits of the current
// byte so far. The bits of one byte share a 256-entry block of the table (one cache miss a byte).
// The table grows with the input (whose length both sides know) up to 2^20 entries: a short
// section should not pay for zeroing megabytes it never touches.
int table_bits(std::size_t input) {
    return std::clamp(static_cast<int>(std::bit_width(input)) + 3, 10, 20);
}

// A context seen for the n-th time moves by 1/(n + 2) of the error, down to 1/(k_counted + 2).
constexpr std::uint32_t k_counted = 14;
constexpr std::array<std::int64_t, k_counted + 1> k_rate = [] {
    std::array<std::int64_t, k_counted + 1> r{};
    for (std::uint32_t n = 0; n <= k_counted; ++n) {
        r[n] = 65536 / (n + 2);
    }
    return r;
}();

// One table entry: the probability xor 0x8000 (so that the zeroed table, which the allocator
// hands out without writing it, starts every context at one half), and for CountedRate how often
// the context was seen, above bit 16.
template <PackModel M>
using Entry = std::conditional_t<M == PackModel::FixedRate, std::uint16_t, std::uint32_t>;

// 12 bits, never 0 or 4096, so both outcomes keep a share of the range.
template <PackModel M>
std::uint32_t probability(Entry<M> t) {
    std::uint32_t v = ((t & 0xffffu) ^ 0x8000u) >> 4;
    return std::clamp<std::uint32_t>(v, 1, 4095);
}

template <PackModel M>
void learn(Entry<M>& t, std::uint32_t bit) {
    int v = static_cast<int>((t & 0xffffu) ^ 0x8000u);
    if constexpr (M == PackModel::FixedRate) {
        v += ((static_cast<int>(bit) << 16) - v) >> 3;
        t = static_cast<std::uint16_t>(v ^ 0x8000);
    } else {
        std::uint32_t n = t >> 16;
        v += static_cast<int>((((std::int64_t{bit} << 16) - v) * k_rate[n]) >> 16);
        t = (static_cast<std::uint32_t>(v) ^ 0x8000u) | (std::min(n + 1, k_counted) << 16);
    }
}

template <PackModel M>
class Model {
  public:
    explicit Model(std::size_t input)
        : bits_(table_bits(input)), t_(std::make_unique<Entry<M>[]>(std::size_t{1} << bits_)) {}

    std::uint32_t p() const { return probability<M>(t_[base_ | c0_]); }

    void update(std::uint32_t bit) {
        learn<M>(t_[base_ | c0_], bit);
        c0_ = (c0_ << 1) | bit;
        if (c0_ >= 256) {
            hist_ = ((hist_ << 8) | (c0_ & 0xff)) & 0xffff;
            c0_ = 1;
            base_ = ((hist_ * 2654435761u) >> (32 - bits_)) & ~0xffu;
        }
    }

  private:
    int bits_;
    std::unique_ptr<Entry<M>[]> t_;
    std::uint32_t c0_ = 1;  // the bits of the current byte so far, after a leading 1
    std::uint32_t hist_ = 0;
    std::uint32_t base_ = 0;
};

template <PackModel M>
std::vector<std::uint8_t> pack(std::string_view text) {
    std::vector<std::uint8_t> out;
    out.reserve(text.size() / 2 + 8);
    Model<M> model(text.size());
    std::uint32_t x1 = 0, x2 = 0xffffffff;
    for (char ch : text) {
        auto c = static_cast<unsigned char>(ch);
        for (int k = 7; k >= 0; --k) {
            std::uint32_t bit = (c >> k) & 1u;
            std::uint32_t xmid = x1 + ((x2 - x1) >> 12) * model.p();
            if (bit) {
                x2 = xmid;
            } else {
                x1 = xmid + 1;
            }
            model.update(bit);
            while (((x1 ^ x2) & 0xff000000) == 0) {
                out.push_back(static_cast<std::uint8_t>(x2 >> 24));
                x1 <<= 8;
                x2 = (x2 << 8) | 255;
            }
        }
    }
    for (int k = 0; k < 4; ++k) {
        out.push_back(static_cast<std::uint8_t>(x1 >> 24));
        x1 <<= 8;
    }
    return out;
}

// Model's arithmetic with its state in locals, so that the steps of a bit stay in registers (a
// sixth less time a byte than going through Model).
template <PackModel M>
void unpack(std::span<const std::uint8_t> packed, char* out, std::size_t size) {
    const int bits = table_bits(size);
    auto table = std::make_unique<Entry<M>[]>(std::size_t{1} << bits);
    const std::uint8_t* in = packed.data();
    const std::uint8_t* const in_end = in + packed.size();
    auto next = [&]() -> std::uint32_t { return in < in_end ? *in++ : 0; };
    std::uint32_t x1 = 0, x2 = 0xffffffff, x = 0;
    for (int k = 0; k < 4; ++k) {
        x = (x << 8) | next();
    }
    std::uint32_t hist = 0;
    Entry<M>* block = table.get();
    for (std::size_t n = 0; n < size; ++n) {
        std::uint32_t c0 = 1;
        for (int k = 0; k < 8; ++k) {
            Entry<M>& t = block[c0];
            std::uint32_t xmid = x1 + ((x2 - x1) >> 12) * probability<M>(t);
            std::uint32_t bit = x <= xmid ? 1 : 0;
            if (bit) {
                x2 = xmid;
            } else {
                x1 = xmid + 1;
            }
            learn<M>(t, bit);
            c0 = (c0 << 1) | bit;
            while (((x1 ^ x2) & 0xff000000) == 0) {
                x1 <<= 8;
                x2 = (x2 << 8) | 255;
                x = (x << 8) | next();
            }
        }
        auto c = static_cast<std::uint8_t>(c0);
        out[n] = static_cast<char>(c);
        hist = ((hist << 8) | c) & 0xffff;
        block = table.get() + (((hist * 2654435761u) >> (32 - bits)) & ~0xffu);
    }
}

}  // namespace

std::vector<std::uint8_t> pack_text(std::string_view text, PackModel model) {
    return model == PackModel::FixedRate ? pack<PackModel::FixedRate>(text)
                                         : pack<PackModel::CountedRate>(text);
}

std::string unpack_text(std::span<const std::uint8_t> packed, std::size_t size, PackModel model) {
    std::string out(size, '\0');
    unpack_text_into(packed, out.data(), size, model);
    return out;
}

void unpack_text_into(std::span<const std::uint8_t> packed, char* out, std::size_t size,
                      PackModel model) {
    if (model == PackModel::FixedRate) {
        unpack<PackModel::FixedRate>(packed, out, size);
    } else {
        unpack<PackModel::CountedRate>(packed, out, size);
    }
}

}  // namespace velm_crdt::detail
