#include "crdt/change.h"

// The plain SHA-256 state API is marked deprecated in OpenSSL 3; see ChangeHasher.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/sha.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <functional>
#include <vector>

#include "crdt/codec.h"
#include "crdt/text_pack.h"

namespace velm_crdt::detail {

namespace {

constexpr std::uint8_t k_change_version = 2;
constexpr std::uint8_t k_batch_version = 2;
// How a batch holds its text and its changes: as they are, or packed (pack_text).
constexpr std::uint8_t k_text_plain = 0;
constexpr std::uint8_t k_text_packed = 1;
// Packing text of this many bytes or more pays for the model's start-up.
constexpr std::size_t k_pack_from = 512;
// A packed text's length is bounded by its packed size, so hostile bytes cannot make the reader
// allocate or work without limit; text that packs tighter than this (long repeats) stays plain.
constexpr std::uint64_t k_max_pack_ratio = 8;
constexpr std::uint8_t k_same_obj = 0x08;

// Change header flags in a batch: set when the field is written rather than inferred.
constexpr std::uint64_t k_has_actor = 1;
constexpr std::uint64_t k_has_seq = 2;
constexpr std::uint64_t k_has_start = 4;
constexpr std::uint64_t k_has_deps = 8;
// A run of changes continuing the one before (see BatchWriter), instead of a change header.
constexpr std::uint64_t k_run_typing = 16;
constexpr std::uint64_t k_run_backspace = 32;
constexpr std::uint64_t k_run_forward = 64;

// `map` turns a document actor index into the index written; a template parameter rather than
// a std::function, since it runs for every id of every change hashed.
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

template <class W, class MapActor>
void write_obj(W& w, Id id, const MapActor& map) {
    w.varint(id.ctr);
    if (id.ctr != 0) {
        w.varint(map(id.actor));
    }
}

// Ids near the op's own counter (the previous character, a recent neighbour) take one byte.
template <class W, class MapActor>
void write_rel(W& w, Id id, std::uint32_t ref, std::uint32_t own, const MapActor& map) {
    if (id.none()) {
        w.varint(0);
        return;
    }
    std::int64_t d = static_cast<std::int64_t>(ref) - static_cast<std::int64_t>(id.ctr);
    std::uint64_t zz = (static_cast<std::uint64_t>(d) << 1) ^ static_cast<std::uint64_t>(d >> 63);
    bool other = id.actor != own;
    w.varint(((zz << 1) | (other ? 1 : 0)) + 1);
    if (other) {
        w.varint(map(id.actor));
    }
}

int value_tag(Kind k) {
    switch (k) {
        case Kind::Null:
            return 0;
        case Kind::String:
            return 1;
        case Kind::Int:
            return 2;
        case Kind::Uint:
            return 3;
        case Kind::Bool:
            return 4;
        case Kind::F64:
            return 5;
        case Kind::Map:
            return 6;
        case Kind::List:
            return 7;
        case Kind::Text:
            return 8;
    }
    return 0;
}

template <class W>
void write_value(W& w, const Value& v) {
    switch (v.kind) {
        case Kind::Null:
            break;
        case Kind::String:
            w.str(v.str);
            break;
        case Kind::Int:
            w.zigzag(v.i);
            break;
        case Kind::Uint:
            w.varint(v.u);
            break;
        case Kind::Bool:
            w.byte(v.b ? 1 : 0);
            break;
        case Kind::F64: {
            std::uint64_t bits = 0;
            std::memcpy(&bits, &v.f, 8);
            for (int k = 0; k < 8; ++k) {
                w.byte(static_cast<std::uint8_t>(bits >> (8 * k)));
            }
            break;
        }
        case Kind::Map:
        case Kind::List:
        case Kind::Text:
            break;  // never a scalar payload
    }
}

// `text` is the batch's text: inserted text goes there and the op holds only its length. The
// canonical encoding (null) holds the text itself.
template <class W, class MapActor>
void encode_op(W& w, const OpData& op, std::uint32_t ctr, std::uint32_t own, Id& prev_obj,
               const MapActor& map, std::string* text) {
    int tag = 0;
    if (op.type == OpType::Put || op.type == OpType::Insert) {
        tag = value_tag(op.value.kind);
    } else if (op.type == OpType::PutObject || op.type == OpType::InsertObject) {
        tag = value_tag(op.kind);
    }
    bool same = op.obj == prev_obj;
    w.byte(static_cast<std::uint8_t>(static_cast<int>(op.type) | (same ? k_same_obj : 0) |
                                     (tag << 4)));
    if (!same) {
        write_obj(w, op.obj, map);
        prev_obj = op.obj;
    }
    switch (op.type) {
        case OpType::Put:
            w.str(op.key);
            write_value(w, op.value);
            break;
        case OpType::PutObject:
        case OpType::DeleteKey:
            w.str(op.key);
            break;
        case OpType::Insert:
            write_rel(w, op.left, ctr, own, map);
            write_rel(w, op.right, ctr, own, map);
            write_value(w, op.value);
            break;
        case OpType::InsertObject:
            write_rel(w, op.left, ctr, own, map);
            write_rel(w, op.right, ctr, own, map);
            break;
        case OpType::InsertText: {
            write_rel(w, op.left, ctr, own, map);
            write_rel(w, op.right, ctr, own, map);
            if (text) {
                w.varint(op.text.size());
                append_utf8(*text, op.text);
            } else {
                std::string s;
                append_utf8(s, op.text);
                w.str(s);
            }
            break;
        }
        case OpType::Delete:
            write_rel(w, op.target, ctr, own, map);
            w.varint(op.len);
            break;
    }
}

// Decodes what encode_op wrote; `actor_of` turns an encoded actor index into a document index
// (k_no_actor when out of range).
template <class ActorOf>
bool read_obj(Reader& r, Id& id, const ActorOf& actor_of) {
    id.ctr = r.u32();
    id.actor = 0;
    if (id.ctr != 0) {
        id.actor = actor_of(r.varint());
        if (id.actor == k_no_actor) {
            return false;
        }
    }
    return !r.failed();
}

template <class ActorOf>
bool read_rel(Reader& r, Id& id, std::uint32_t ref, std::uint32_t own, const ActorOf& actor_of) {
    std::uint64_t v = r.varint();
    id = {};
    if (v == 0) {
        return !r.failed();
    }
    v -= 1;
    bool other = v & 1;
    std::uint64_t zz = v >> 1;
    std::int64_t d = static_cast<std::int64_t>((zz >> 1) ^ (~(zz & 1) + 1));
    std::int64_t c = static_cast<std::int64_t>(ref) - d;
    if (c <= 0 || c > static_cast<std::int64_t>(UINT32_MAX)) {
        return false;
    }
    id.ctr = static_cast<std::uint32_t>(c);
    id.actor = own;
    if (other) {
        id.actor = actor_of(r.varint());
        if (id.actor == k_no_actor) {
            return false;
        }
    }
    return !r.failed();
}

bool kind_of_tag(int tag, Kind& k) {
    static constexpr Kind kinds[] = {Kind::Null, Kind::String, Kind::Int,  Kind::Uint, Kind::Bool,
                                     Kind::F64,  Kind::Map,    Kind::List, Kind::Text};
    if (tag < 0 || tag > 8) {
        return false;
    }
    k = kinds[tag];
    return true;
}

bool read_value(Reader& r, Kind k, Value& v) {
    v = {};
    v.kind = k;
    switch (k) {
        case Kind::Null:
            break;
        case Kind::String:
            v.str = std::string(r.str());
            break;
        case Kind::Int:
            v.i = r.zigzag();
            break;
        case Kind::Uint:
            v.u = r.varint();
            break;
        case Kind::Bool: {
            std::uint8_t b = r.byte();
            if (b > 1) {
                return false;
            }
            v.b = b == 1;
            break;
        }
        case Kind::F64: {
            auto b = r.bytes(8);
            if (b.size() != 8) {
                return false;
            }
            std::uint64_t bits = 0;
            for (int i = 0; i < 8; ++i) {
                bits |= static_cast<std::uint64_t>(b[i]) << (8 * i);
            }
            std::memcpy(&v.f, &bits, 8);
            break;
        }
        case Kind::Map:
        case Kind::List:
        case Kind::Text:
            return false;
    }
    return !r.failed();
}

// Text of a batch, taken by ops in order.
struct TextSource {
    std::u32string text;
    std::size_t at = 0;
    bool take(std::uint64_t n, std::u32string& out) {
        if (n > text.size() - at) {
            return false;
        }
        out.assign(text, at, static_cast<std::size_t>(n));
        at += static_cast<std::size_t>(n);
        return true;
    }
};

template <class ActorOf>
bool decode_op(Reader& r, OpData& op, std::uint32_t ctr, std::uint32_t own, Id& prev_obj,
               const ActorOf& actor_of, TextSource& text) {
    std::uint8_t head = r.byte();
    int type = head & 0x07;
    int tag = head >> 4;
    if (r.failed() || type > 6) {
        return false;
    }
    op = {};
    op.type = static_cast<OpType>(type);
    if (head & k_same_obj) {
        op.obj = prev_obj;
    } else {
        if (!read_obj(r, op.obj, actor_of)) {
            return false;
        }
        prev_obj = op.obj;
    }
    Kind k = Kind::Null;
    if (!kind_of_tag(tag, k)) {
        return false;
    }
    switch (op.type) {
        case OpType::Put:
            op.key = std::string(r.str());
            return read_value(r, k, op.value);
        case OpType::PutObject:
            op.key = std::string(r.str());
            op.kind = k;
            return (k == Kind::Map || k == Kind::List || k == Kind::Text) && !r.failed();
        case OpType::DeleteKey:
            op.key = std::string(r.str());
            return tag == 0 && !r.failed();
        case OpType::Insert:
            return read_rel(r, op.left, ctr, own, actor_of) &&
                   read_rel(r, op.right, ctr, own, actor_of) && read_value(r, k, op.value);
        case OpType::InsertObject:
            op.kind = k;
            return read_rel(r, op.left, ctr, own, actor_of) &&
                   read_rel(r, op.right, ctr, own, actor_of) &&
                   (k == Kind::Map || k == Kind::List || k == Kind::Text);
        case OpType::InsertText: {
            if (!read_rel(r, op.left, ctr, own, actor_of) ||
                !read_rel(r, op.right, ctr, own, actor_of)) {
                return false;
            }
            std::uint64_t n = r.varint();
            return !r.failed() && n > 0 && text.take(n, op.text) && tag == 0;
        }
        case OpType::Delete:
            if (!read_rel(r, op.target, ctr, own, actor_of) || op.target.none()) {
                return false;
            }
            op.len = r.u32();
            return !r.failed() && op.len > 0 && tag == 0;
    }
    return false;
}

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

std::uint32_t op_width(const OpData& op) {
    if (op.type == OpType::InsertText) {
        return static_cast<std::uint32_t>(op.text.size());
    }
    return 1;
}

std::size_t ActorHash::operator()(const ActorId& a) const {
    std::uint64_t h = 0;
    std::memcpy(&h, a.data(), 8);
    return static_cast<std::size_t>(h);
}

std::uint32_t ActorTable::intern(const ActorId& a) {
    auto [it, fresh] = index.emplace(a, static_cast<std::uint32_t>(ids.size()));
    if (fresh) {
        ids.push_back(a);
    }
    return it->second;
}

ChangeHash hash_change(const ChangeData& c, const ActorTable& actors) {
    thread_local ChangeHasher hasher;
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

void BatchWriter::flush_run() {
    if (run_ == RunKind::None) {
        return;
    }
    Writer w;
    switch (run_) {
        case RunKind::Typing:
            w.varint(k_run_typing);
            break;
        case RunKind::Backspace:
            w.varint(k_run_backspace);
            break;
        case RunKind::ForwardDelete:
            w.varint(k_run_forward);
            break;
        case RunKind::None:
            break;
    }
    w.varint(run_count_);
    if (run_ == RunKind::Typing) {
        append_utf8(text_, run_text_);
    }
    body_.insert(body_.end(), w.out().begin(), w.out().end());
    run_ = RunKind::None;
    run_count_ = 0;
    run_text_.clear();
}

void BatchWriter::add(const ChangeData& c, std::span<const std::int64_t> dep_positions) {
    RunKind kind = RunKind::None;
    if (count_ > 0 && last_.single && c.actor == prev_actor_ && c.ops.size() == 1 &&
        c.seq == last_seq_[c.actor] + 1 && c.start_op == prev_end_ + 1 && c.deps.size() == 1 &&
        dep_positions[0] == static_cast<std::int64_t>(count_ - 1)) {
        const OpData& op = c.ops[0];
        if (op.type == OpType::InsertText && last_.type == OpType::InsertText &&
            op.obj == last_.obj && op.text.size() == 1 && op.left == Id{prev_end_, c.actor} &&
            op.right == last_.right) {
            kind = RunKind::Typing;
        } else if (op.type == OpType::Delete && last_.type == OpType::Delete &&
                   op.obj == last_.obj && op.len == 1 && op.target.actor == last_.target.actor) {
            if (op.target.ctr + 1 == last_.target.ctr) {
                kind = RunKind::Backspace;
            } else if (op.target.ctr == last_.target.ctr + last_.len) {
                kind = RunKind::ForwardDelete;
            }
        }
    }
    if (kind != RunKind::None && (run_ == RunKind::None || run_ == kind)) {
        run_ = kind;
        ++run_count_;
        if (kind == RunKind::Typing) {
            run_text_ += c.ops[0].text;
        }
        last_.target = c.ops[0].target;
        last_.len = c.ops[0].len;
        last_seq_[c.actor] = c.seq;
        prev_end_ = c.start_op + op_width(c.ops[0]) - 1;
        ++count_;
        return;
    }
    flush_run();
    last_.single = c.ops.size() == 1;
    if (last_.single) {
        last_.type = c.ops[0].type;
        last_.obj = c.ops[0].obj;
        last_.right = c.ops[0].right;
        last_.target = c.ops[0].target;
        last_.len = c.ops[0].len;
    }
    auto map = [this](std::uint32_t a) {
        auto [it, fresh] = to_batch_.emplace(a, static_cast<std::uint32_t>(batch_actors_.size()));
        if (fresh) {
            batch_actors_.push_back(a);
        }
        return it->second;
    };
    std::uint32_t actor_ref = map(c.actor);
    auto seen = last_seq_.find(c.actor);
    std::uint32_t expected_seq = seen == last_seq_.end() ? 1 : seen->second + 1;
    bool default_deps = count_ > 0 && c.deps.size() == 1 &&
                        dep_positions[0] == static_cast<std::int64_t>(count_ - 1);
    if (count_ == 0 && c.deps.empty()) {
        default_deps = true;
    }
    std::uint64_t flags = 0;
    std::uint32_t prev_actor_ref = count_ == 0 ? 0 : to_batch_[prev_actor_];
    if (actor_ref != prev_actor_ref) {
        flags |= k_has_actor;
    }
    if (c.seq != expected_seq) {
        flags |= k_has_seq;
    }
    if (c.start_op != prev_end_ + 1) {
        flags |= k_has_start;
    }
    if (!default_deps) {
        flags |= k_has_deps;
    }
    Writer w;
    w.varint(flags);
    if (flags & k_has_actor) {
        w.varint(actor_ref);
    }
    if (flags & k_has_seq) {
        w.varint(c.seq);
    }
    if (flags & k_has_start) {
        w.varint(c.start_op);
    }
    if (flags & k_has_deps) {
        w.varint(c.deps.size());
        for (std::size_t i = 0; i < c.deps.size(); ++i) {
            if (dep_positions[i] < 0) {
                w.varint(0);
                w.bytes(c.deps[i]);
            } else {
                w.varint(count_ - static_cast<std::uint64_t>(dep_positions[i]));
            }
        }
    }
    w.varint(c.ops.size());
    std::uint32_t ctr = c.start_op;
    for (const OpData& op : c.ops) {
        encode_op(w, op, ctr, c.actor, prev_obj_, map, &text_);
        ctr += op_width(op);
    }
    body_.insert(body_.end(), w.out().begin(), w.out().end());
    last_seq_[c.actor] = c.seq;
    prev_actor_ = c.actor;
    prev_end_ = ctr - 1;
    ++count_;
}

std::vector<std::uint8_t> BatchWriter::finish() {
    flush_run();
    Writer w;
    w.byte(k_batch_version);
    w.varint(batch_actors_.size());
    for (auto a : batch_actors_) {
        w.bytes(actors_.ids[a]);
    }
    w.varint(count_);
    w.varint(text_.size());
    if (!text_.empty()) {
        std::vector<std::uint8_t> packed;
        if (pack_ && text_.size() >= k_pack_from) {
            packed = pack_text(text_);
        }
        if (!packed.empty() && packed.size() < text_.size() &&
            text_.size() <= k_max_pack_ratio * packed.size()) {
            w.byte(k_text_packed);
            w.varint(packed.size());
            w.bytes(packed);
        } else {
            w.byte(k_text_plain);
            w.bytes(std::span(reinterpret_cast<const std::uint8_t*>(text_.data()), text_.size()));
        }
    }
    // The changes pack too: their varints repeat in patterns (flags, small offsets, lengths).
    std::vector<std::uint8_t> packed;
    if (pack_ && body_.size() >= k_pack_from) {
        packed = pack_text({reinterpret_cast<const char*>(body_.data()), body_.size()});
    }
    if (!packed.empty() && packed.size() < body_.size() &&
        body_.size() <= k_max_pack_ratio * packed.size()) {
        w.byte(k_text_packed);
        w.varint(body_.size());
        w.varint(packed.size());
        w.bytes(packed);
    } else {
        w.byte(k_text_plain);
        w.out().insert(w.out().end(), body_.begin(), body_.end());
    }
    return std::move(w.out());
}

Status decode_batch(std::span<const std::uint8_t> bytes, ActorTable& actors,
                    const std::function<void(const ChangeData&, const ChangeHash&)>& fn,
                    const RunSink& run_sink) {
    std::vector<ChangeHash> hashes;
    Reader r(bytes);
    if (r.byte() != k_batch_version) {
        return Error{"not a change batch (unknown version)"};
    }
    std::size_t n_actors = r.count(16);
    std::vector<std::uint32_t> table;
    table.reserve(n_actors);
    for (std::size_t i = 0; i < n_actors; ++i) {
        auto b = r.bytes(16);
        if (b.size() != 16) {
            return Error{"change batch truncated in its actor table"};
        }
        ActorId a{};
        std::copy(b.begin(), b.end(), a.begin());
        table.push_back(actors.intern(a));
    }
    auto actor_of = [&](std::uint64_t i) { return i < table.size() ? table[i] : k_no_actor; };
    // A run stands for many changes in a few bytes, so the count is bounded by a generous
    // multiple of the input size: hostile input cannot make decoding allocate without limit.
    std::uint64_t n = r.varint();
    if (r.failed()) {
        return Error{"change batch truncated in its header"};
    }
    if (n > 16 * static_cast<std::uint64_t>(bytes.size())) {
        return Error{"change batch: more changes than its size allows"};
    }
    TextSource text;
    std::uint64_t text_size = r.varint();
    if (text_size > 0) {
        std::uint8_t how = r.byte();
        if (how == k_text_plain) {
            if (text_size > r.left()) {
                return Error{"change batch truncated in its text"};
            }
            auto b = r.bytes(static_cast<std::size_t>(text_size));
            text.text = utf8_to_u32({reinterpret_cast<const char*>(b.data()), b.size()});
        } else if (how == k_text_packed) {
            std::uint64_t packed_size = r.varint();
            if (r.failed() || packed_size > r.left() || text_size < k_pack_from ||
                text_size > k_max_pack_ratio * packed_size) {
                return Error{"change batch: malformed text"};
            }
            auto b = r.bytes(static_cast<std::size_t>(packed_size));
            text.text = utf8_to_u32(unpack_text(b, static_cast<std::size_t>(text_size)));
        } else {
            return Error{"change batch: unknown text encoding"};
        }
    }
    if (r.failed()) {
        return Error{"change batch truncated in its text"};
    }
    std::string unpacked;
    std::uint8_t body_how = r.byte();
    if (r.failed()) {
        return Error{"change batch truncated"};
    }
    if (body_how == k_text_packed) {
        std::uint64_t body_size = r.varint();
        std::uint64_t packed_size = r.varint();
        if (r.failed() || packed_size > r.left() || body_size < k_pack_from ||
            body_size > k_max_pack_ratio * packed_size) {
            return Error{"change batch: malformed packed changes"};
        }
        unpacked = unpack_text(r.bytes(static_cast<std::size_t>(packed_size)),
                               static_cast<std::size_t>(body_size));
        if (!r.at_end()) {
            return Error{"change batch: trailing bytes"};
        }
        r = Reader({reinterpret_cast<const std::uint8_t*>(unpacked.data()), unpacked.size()});
    } else if (body_how == k_text_plain) {
        r = Reader(r.rest());
    } else {
        return Error{"change batch: unknown encoding"};
    }
    ChangeData c;
    ChangeData before;  // a run's change before it, and its replay when the sink declines
    // By document actor index; 0 before an actor's first change, so the next is always last + 1.
    std::vector<std::uint32_t> last_seq(actors.ids.size(), 0);
    std::uint32_t prev_actor = table.empty() ? 0 : table[0];
    std::uint64_t prev_end = 0;
    Id prev_obj;
    for (std::uint64_t k = 0; k < n; ++k) {
        c.deps.clear();
        std::uint64_t flags = r.varint();
        if (flags == k_run_typing || flags == k_run_backspace || flags == k_run_forward) {
            // Changes continuing the previous one, which `c` still holds.
            std::uint64_t count = r.varint();
            if (k == 0 || c.ops.size() != 1 || count == 0 || count > n - k) {
                return Error{"change batch: malformed run"};
            }
            std::u32string typed;
            if (flags == k_run_typing) {
                if (c.ops[0].type != OpType::InsertText || !text.take(count, typed)) {
                    return Error{"change batch: malformed typing run"};
                }
            } else if (c.ops[0].type != OpType::Delete) {
                return Error{"change batch: malformed deletion run"};
            }
            if (r.failed()) {
                return Error{"change batch truncated"};
            }
            RunKind kind = flags == k_run_typing      ? RunKind::Typing
                           : flags == k_run_backspace ? RunKind::Backspace
                                                      : RunKind::ForwardDelete;
            // Change j of the run from change j - 1 (held in x, ending at counter `end`).
            auto step = [&](ChangeData& x, std::uint64_t& end, const ChangeHash& dep,
                            std::uint64_t j) {
                OpData& op = x.ops[0];
                if (x.seq == UINT32_MAX || end + 2 >= UINT32_MAX) {
                    return false;
                }
                if (kind == RunKind::Backspace && op.target.ctr <= 1) {
                    return false;
                }
                if (kind == RunKind::ForwardDelete &&
                    std::uint64_t{op.target.ctr} + op.len >= UINT32_MAX) {
                    return false;
                }
                x.deps.assign(1, dep);
                ++x.seq;
                x.start_op = static_cast<std::uint32_t>(end + 1);
                if (kind == RunKind::Typing) {
                    op.left = {static_cast<std::uint32_t>(end), x.actor};
                    op.text.assign(1, typed[j]);
                } else if (kind == RunKind::Backspace) {
                    --op.target.ctr;
                    op.len = 1;
                } else {
                    op.target.ctr += op.len;
                    op.len = 1;
                }
                end = x.start_op;
                return true;
            };
            before = c;
            std::uint64_t before_end = prev_end;
            std::size_t first = hashes.size();
            std::uint64_t valid = 0;
            while (valid < count && step(c, prev_end, hashes.back(), valid)) {
                last_seq[c.actor] = c.seq;
                hashes.push_back(hash_change(c, actors));
                ++valid;
            }
            // The well-formed part of the run is applied even when the rest is damaged.
            if (valid > 0 &&
                (!run_sink || !run_sink(BatchRun{kind, before, hashes[first - 1],
                                                 std::u32string_view(typed).substr(0, valid),
                                                 std::span(hashes).subspan(first, valid)}))) {
                std::uint64_t end = before_end;
                for (std::uint64_t j = 0; j < valid; ++j) {
                    step(before, end, hashes[first + j - 1], j);
                    fn(before, hashes[first + j]);
                }
            }
            if (valid < count) {
                return Error{kind == RunKind::Typing ? "change batch: counter out of range"
                                                     : "change batch: malformed deletion run"};
            }
            k += count - 1;
            continue;
        }
        if (flags > 15) {
            return Error{"change batch: unknown change flags"};
        }
        c.actor = prev_actor;
        if (flags & k_has_actor) {
            c.actor = actor_of(r.varint());
        }
        if (c.actor == k_no_actor || table.empty()) {
            return Error{"change batch: actor out of range"};
        }
        std::uint64_t seq = std::uint64_t{last_seq[c.actor]} + 1;
        if (flags & k_has_seq) {
            seq = r.varint();
        }
        std::uint64_t start = prev_end + 1;
        if (flags & k_has_start) {
            start = r.varint();
        }
        if (seq == 0 || seq > UINT32_MAX || start == 0 || start >= UINT32_MAX) {
            return Error{"change batch: sequence number or counter out of range"};
        }
        c.seq = static_cast<std::uint32_t>(seq);
        c.start_op = static_cast<std::uint32_t>(start);
        if (flags & k_has_deps) {
            std::size_t nd = r.count(1);
            for (std::size_t d = 0; d < nd; ++d) {
                std::uint64_t back = r.varint();
                if (back == 0) {
                    auto b = r.bytes(32);
                    if (b.size() != 32) {
                        return Error{"change batch truncated in a dependency"};
                    }
                    ChangeHash h{};
                    std::copy(b.begin(), b.end(), h.begin());
                    c.deps.push_back(h);
                } else if (back <= k) {
                    c.deps.push_back(hashes[k - back]);
                } else {
                    return Error{"change batch: dependency refers before the batch"};
                }
            }
        } else if (k > 0) {
            c.deps.push_back(hashes[k - 1]);
        }
        std::size_t n_ops = r.count(1);
        if (n_ops == 0) {
            return Error{"change batch: a change without operations"};
        }
        c.ops.resize(n_ops);
        std::uint64_t ctr = c.start_op;
        for (auto& op : c.ops) {
            if (ctr >= UINT32_MAX || !decode_op(r, op, static_cast<std::uint32_t>(ctr), c.actor,
                                                prev_obj, actor_of, text)) {
                return Error{"change batch: malformed operation"};
            }
            ctr += op_width(op);
        }
        if (ctr >= UINT32_MAX) {
            return Error{"change batch: counter out of range"};
        }
        if (r.failed()) {
            return Error{"change batch truncated"};
        }
        last_seq[c.actor] = c.seq;
        prev_actor = c.actor;
        prev_end = ctr - 1;
        hashes.push_back(hash_change(c, actors));
        fn(c, hashes.back());
    }
    if (!r.at_end() || text.at != text.text.size()) {
        return Error{"change batch: trailing bytes"};
    }
    return Done{};
}

}  // namespace velm_crdt::detail
