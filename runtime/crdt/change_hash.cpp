// The canonical encoding of a change and its SHA-256 hash, the change's name on every replica.
#include "crdt/change.h"

// The plain SHA-256 state API is marked deprecated in OpenSSL 3; see ChangeHasher.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/sha.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "crdt/change_encoding_internal.h"
#include "crdt/codec.h"

namespace velm_crdt::detail {

namespace {

// A writer into a fixed buffer, for the canonical encoding of a change about to be hashed: the
// vector behind Writer checks its room on every byte, which costs as much as the rest of the
// encoding. A change that does not fit sets `full` and is encoded again with a Writer.
class StackWriter {
  public:
    void byte(std::uint8_t b) {
        if (n_ < k_cap) {
            buf_[n_++] = b;
        } else {
            full_ = true;
        }
    }
    void varint(std::uint64_t v) {
        while (v >= 0x80) {
            byte(static_cast<std::uint8_t>(v | 0x80));
            v >>= 7;
        }
        byte(static_cast<std::uint8_t>(v));
    }
    void zigzag(std::int64_t v) {
        varint((static_cast<std::uint64_t>(v) << 1) ^ static_cast<std::uint64_t>(v >> 63));
    }
    void bytes(std::span<const std::uint8_t> b) {
        if (b.size() > k_cap - n_) {
            full_ = true;
            return;
        }
        std::memcpy(buf_.data() + n_, b.data(), b.size());
        n_ += b.size();
    }
    void str(std::string_view s) {
        varint(s.size());
        bytes({reinterpret_cast<const std::uint8_t*>(s.data()), s.size()});
    }
    bool full() const { return full_; }
    std::span<const std::uint8_t> out() const { return {buf_.data(), n_}; }

  private:
    static constexpr std::size_t k_cap = 192;
    std::array<std::uint8_t, k_cap> buf_;
    std::size_t n_ = 0;
    bool full_ = false;
};

// Unchecked, for a change whose encoding is bounded in advance (see hash_change).
class RawWriter {
  public:
    explicit RawWriter(std::uint8_t* p) : start_(p), p_(p) {}
    void byte(std::uint8_t b) { *p_++ = b; }
    void varint(std::uint64_t v) {
        while (v >= 0x80) {
            *p_++ = static_cast<std::uint8_t>(v | 0x80);
            v >>= 7;
        }
        *p_++ = static_cast<std::uint8_t>(v);
    }
    void zigzag(std::int64_t v) {
        varint((static_cast<std::uint64_t>(v) << 1) ^ static_cast<std::uint64_t>(v >> 63));
    }
    void bytes(std::span<const std::uint8_t> b) {
        std::memcpy(p_, b.data(), b.size());
        p_ += b.size();
    }
    void str(std::string_view s) {
        varint(s.size());
        bytes({reinterpret_cast<const std::uint8_t*>(s.data()), s.size()});
    }
    std::span<const std::uint8_t> out() const {
        return {start_, static_cast<std::size_t>(p_ - start_)};
    }

  private:
    std::uint8_t* start_;
    std::uint8_t* p_;
};

// The canonical encoding opens with a block of SHA-256's size holding only the version and the
// actor, so the digest state after it is the same for every change of one actor. Hashing starts
// from that saved state and compresses only the rest: one block for a keystroke instead of two,
// which is most of the cost of loading or merging a long history. The state is OpenSSL's plain
// SHA256_CTX (deprecated, still shipped) because copying an EVP context allocates a fresh
// provider context per hash, which costs as much as the compression saved.
constexpr std::size_t k_prefix_size = 64;

// Big-endian, as SHA-256 writes its length and digest; compilers turn this into a byte swap.
inline void store_be(std::uint8_t* p, std::uint64_t v, std::size_t n) {
    for (std::size_t k = 0; k < n; ++k) {
        p[k] = static_cast<std::uint8_t>(v >> (8 * (n - 1 - k)));
    }
}

class ChangeHasher {
  public:
    ChangeHash hash(const ActorId& actor, std::span<const std::uint8_t> rest) {
        SHA256_CTX ctx = prefix(actor);
        ChangeHash h{};
        if (rest.size() > k_prefix_size - 9) {
            SHA256_Update(&ctx, rest.data(), rest.size());
            SHA256_Final(h.data(), &ctx);
            return h;
        }
        // The rest of a keystroke's encoding fits one block with SHA-256's padding: pad it here
        // and compress once. SHA256_Final does the same padding but with bookkeeping and
        // clearing that cost a third as much again as the compression.
        std::array<std::uint8_t, k_prefix_size> block;
        std::memcpy(block.data(), rest.data(), rest.size());
        block[rest.size()] = 0x80;
        std::memset(block.data() + rest.size() + 1, 0, k_prefix_size - 9 - rest.size());
        store_be(block.data() + k_prefix_size - 8, (k_prefix_size + rest.size()) * 8, 8);
        SHA256_Transform(&ctx, block.data());
        for (std::size_t i = 0; i < 8; ++i) {
            store_be(h.data() + 4 * i, ctx.h[i], 4);
        }
        return h;
    }

  private:
    struct Prefix {
        ActorId actor;
        SHA256_CTX ctx;
    };
    // A handful of actors at most are active at once; beyond that the oldest entry is reused.
    static constexpr std::size_t k_max_prefixes = 16;

    const SHA256_CTX& prefix(const ActorId& actor) {
        if (last_ < prefixes_.size() && prefixes_[last_].actor == actor) {
            return prefixes_[last_].ctx;
        }
        for (std::size_t i = 0; i < prefixes_.size(); ++i) {
            if (prefixes_[i].actor == actor) {
                last_ = i;
                return prefixes_[i].ctx;
            }
        }
        if (prefixes_.size() < k_max_prefixes) {
            prefixes_.emplace_back();
            last_ = prefixes_.size() - 1;
        } else {
            last_ = next_victim_;
            next_victim_ = (next_victim_ + 1) % k_max_prefixes;
        }
        std::array<std::uint8_t, k_prefix_size> block{};
        block[0] = k_change_version;
        std::copy(actor.begin(), actor.end(), block.begin() + 1);
        Prefix& p = prefixes_[last_];
        p.actor = actor;
        SHA256_Init(&p.ctx);
        SHA256_Update(&p.ctx, block.data(), block.size());
        return p.ctx;
    }

    std::vector<Prefix> prefixes_;
    std::size_t last_ = 0;
    std::size_t next_victim_ = 0;
};

}  // namespace

ActorId named_object_actor(const ObjId& map, std::string_view key, Kind kind) {
    static constexpr std::string_view k_domain = "velm named object 1";
    SHA256_CTX ctx;
    SHA256_Init(&ctx);
    SHA256_Update(&ctx, k_domain.data(), k_domain.size());
    std::array<std::uint8_t, 8 + 16 + 1> head{};
    store_be(head.data(), map.counter, 8);
    std::copy(map.actor.begin(), map.actor.end(), head.begin() + 8);
    head[24] = static_cast<std::uint8_t>(value_tag(kind));
    SHA256_Update(&ctx, head.data(), head.size());
    SHA256_Update(&ctx, key.data(), key.size());
    std::array<std::uint8_t, 32> digest{};
    SHA256_Final(digest.data(), &ctx);
    ActorId a{};
    std::copy_n(digest.begin(), a.size(), a.begin());
    return a;
}

namespace {

ChangeHasher& thread_hasher() {
    thread_local ChangeHasher hasher;
    return hasher;
}

}  // namespace

ChangeHash hash_change(const ChangeData& c, const ActorTable& actors) {
    ChangeHasher& hasher = thread_hasher();
    // A keystroke (one op typing one character or deleting, naming only its own actor's ids)
    // has a bounded encoding: at most 5 + 5 + 1 + 32 + 1 + 1 bytes of header and 1 + 6 + 5 + 5 + 5
    // of op. Written without the checks of the general path.
    if (c.ops.size() == 1 && c.deps.size() <= 1) {
        const OpData& op = c.ops[0];
        auto own = [&](Id id) { return id.none() || id.actor == c.actor; };
        if (((op.type == OpType::InsertText && op.text.size() == 1) || op.type == OpType::Delete) &&
            own(op.obj) && own(op.left) && own(op.right) && own(op.target)) {
            std::array<std::uint8_t, 128> buf;
            RawWriter w(buf.data());
            w.varint(c.seq);
            w.varint(c.start_op);
            w.varint(c.deps.size());
            for (const auto& d : c.deps) {
                w.bytes(d);
            }
            w.varint(0);
            w.varint(1);
            Id prev_obj;
            encode_op(
                w, op, c.start_op, c.actor, prev_obj, [](std::uint32_t) { return 0u; }, nullptr);
            return hasher.hash(actors.ids[c.actor], w.out());
        }
    }
    // Other actors in order of first appearance; 0 stands for the change's own actor.
    thread_local std::vector<std::uint32_t> others;
    others.clear();
    auto note = [&](Id id) {
        if (!id.none() && id.actor != c.actor &&
            std::find(others.begin(), others.end(), id.actor) == others.end()) {
            others.push_back(id.actor);
        }
    };
    for (const OpData& op : c.ops) {
        note(op.obj);
        note(op.left);
        note(op.right);
        note(op.target);
    }
    auto map = [&](std::uint32_t a) -> std::uint32_t {
        if (a == c.actor) {
            return 0;
        }
        return static_cast<std::uint32_t>(std::find(others.begin(), others.end(), a) -
                                          others.begin()) +
               1;
    };
    auto encode = [&](auto& w) {
        w.varint(c.seq);
        w.varint(c.start_op);
        w.varint(c.deps.size());
        for (const auto& d : c.deps) {
            w.bytes(d);
        }
        w.varint(others.size());
        for (auto a : others) {
            w.bytes(actors.ids[a]);
        }
        w.varint(c.ops.size());
        Id prev_obj;
        std::uint32_t ctr = c.start_op;
        for (const OpData& op : c.ops) {
            encode_op(w, op, ctr, c.actor, prev_obj, map, nullptr);
            ctr += op_width(op);
        }
    };
    StackWriter small;
    encode(small);
    if (!small.full()) {
        return hasher.hash(actors.ids[c.actor], small.out());
    }
    thread_local Writer w;
    w.clear();
    encode(w);
    return hasher.hash(actors.ids[c.actor], w.out());
}

}  // namespace velm_crdt::detail

namespace velm_crdt::detail {

void hash_run(RunKind kind, std::u32string_view typed, ChangeData& x, std::uint64_t& end,
              ChangeHash dep, std::uint64_t j, std::uint64_t n, ChangeHash* out,
              const ActorTable& actors) {
    if (n == 0) {
        return;
    }
    const OpData& op = x.ops[0];
    auto own = [&](Id id) { return id.none() || id.actor == x.actor; };
    // The keystroke form of hash_change: its bytes, written without a ChangeData per change.
    // Anything else (an id of another actor) takes hash_change's general path.
    if (x.ops.size() != 1 || !own(op.obj) || !own(op.right) || !own(op.target) ||
        (kind != RunKind::Typing && !own(op.left)) ||
        !(kind == RunKind::Typing ? op.type == OpType::InsertText : op.type == OpType::Delete)) {
        for (std::uint64_t k = 0; k < n; ++k) {
            step_run(kind, typed, x, end, dep, j + k);
            dep = out[k] = hash_change(x, actors);
        }
        return;
    }
    ChangeHasher& hasher = thread_hasher();
    const ActorId& actor = actors.ids[x.actor];
    std::string utf8;
    for (std::uint64_t k = 0; k < n; ++k) {
        // What step_run makes: the next sequence number and counter, one character or one
        // deletion further.
        step_run(kind, typed, x, end, dep, j + k);
        const OpData& o = x.ops[0];
        std::array<std::uint8_t, 128> buf;
        RawWriter w(buf.data());
        w.varint(x.seq);
        w.varint(x.start_op);
        w.varint(1);
        w.bytes(dep);
        w.varint(0);
        w.varint(1);
        bool same = o.obj.none();
        w.byte(static_cast<std::uint8_t>(static_cast<int>(o.type) | (same ? k_same_obj : 0)));
        if (!same) {
            w.varint(o.obj.ctr);
            w.varint(0);
        }
        auto none = [](std::uint32_t) { return 0u; };
        if (kind == RunKind::Typing) {
            write_rel(w, o.left, x.start_op, x.actor, none);
            write_rel(w, o.right, x.start_op, x.actor, none);
            utf8.clear();
            append_utf8(utf8, o.text);
            w.str(utf8);
        } else {
            write_rel(w, o.target, x.start_op, x.actor, none);
            w.varint(o.len);
        }
        dep = out[k] = hasher.hash(actor, w.out());
    }
}

}  // namespace velm_crdt::detail
