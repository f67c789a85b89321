// The reading side of the batch layout shared by every batch version: ids, values and ops as
// encode_op writes them, the batch's text taken by ops in order, the header, and one change
// record (its dependencies as batch positions, resolved by the caller).
#pragma once

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "crdt/change.h"
#include "crdt/change_encoding_internal.h"
#include "crdt/codec.h"

namespace velm_crdt::detail {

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

inline bool kind_of_tag(int tag, Kind& k) {
    static constexpr Kind kinds[] = {Kind::Null, Kind::String, Kind::Int,  Kind::Uint, Kind::Bool,
                                     Kind::F64,  Kind::Map,    Kind::List, Kind::Text};
    if (tag < 0 || tag > 8) {
        return false;
    }
    k = kinds[tag];
    return true;
}

inline bool read_value(Reader& r, Kind k, Value& v) {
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
    if (r.failed() || type > 7) {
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
        case OpType::PutNamed:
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

// What precedes the change records: the actor table (as document indices) and the count.
struct BatchHeader {
    std::uint8_t version = 0;
    std::vector<std::uint32_t> actors;
    std::uint64_t count = 0;
};

Status read_header(Reader& r, ActorTable& actors, BatchHeader& h);

// The text section (into `text`) and the changes section: `records` reads the changes, from
// `unpacked` when they were packed, else from the rest of the input. Version 3 packs each
// section in up to k_max_chunks pieces, unpacked in parallel.
Status read_sections(Reader& r, std::uint8_t version, TextSource& text, std::string& unpacked,
                     Reader& records);

// What a change record leaves out follows from the records before it.
struct RecordContext {
    RecordContext(const std::vector<std::uint32_t>& t, std::size_t n_actors)
        : table(t), last_seq(n_actors, 0), prev_actor(t.empty() ? 0 : t[0]) {}
    std::uint32_t actor_of(std::uint64_t i) const {
        return i < table.size() ? table[i] : k_no_actor;
    }
    const std::vector<std::uint32_t>& table;
    // By document actor index; 0 before an actor's first change, so the next is last + 1.
    std::vector<std::uint32_t> last_seq;
    std::uint32_t prev_actor;
    std::uint64_t prev_end = 0;
    Id prev_obj;
};

// Change k's record after its flags, into c. A dependency written as a back reference goes to
// dep_pos as its batch position (and a zero hash to c.deps, for the caller to fill); one
// written whole goes to c.deps, with -1 in dep_pos.
Status read_change(Reader& r, RecordContext& ctx, TextSource& text, std::uint64_t k,
                   std::uint64_t flags, ChangeData& c, std::vector<std::int64_t>& dep_pos);

// The change records, hashed one after another as they are read, a run's changes only when the
// document asks for them (version 2's reader).
Status read_records_in_order(Reader& records, ActorTable& actors, const BatchHeader& header,
                             TextSource& text,
                             const std::function<void(const ChangeData&, const ChangeHash&)>& fn,
                             const RunSink& run_sink);

// The rest of a version 3 batch of `size` bytes after its header: checkpoints, sections and
// records.
Status decode_batch_v3(Reader& r, std::size_t size, ActorTable& actors, const BatchHeader& header,
                       const std::function<void(const ChangeData&, const ChangeHash&)>& fn,
                       const RunSink& run_sink);

}  // namespace velm_crdt::detail
