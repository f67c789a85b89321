// The op encoding shared by the canonical form of a change (hashed) and the batch form (written
// and read): constants of the batch layout and the writers of ids, values and ops.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>

#include "crdt/change.h"
#include "crdt/codec.h"

namespace velm_crdt::detail {

inline constexpr std::uint8_t k_change_version = 2;
// Version 3 adds the hash checkpoints and packs sections in pieces; version 2 is still read.
inline constexpr std::uint8_t k_batch_version = 3;
inline constexpr std::uint8_t k_batch_version_2 = 2;
// A packed section of version 3 is in at most this many pieces, unpacked in parallel.
inline constexpr std::uint64_t k_max_chunks = 4;
// How a batch holds its text and its changes: as they are, or packed (pack_text).
inline constexpr std::uint8_t k_text_plain = 0;
inline constexpr std::uint8_t k_text_packed = 1;
// Packing text of this many bytes or more pays for the model's start-up.
inline constexpr std::size_t k_pack_from = 512;
// A packed text's length is bounded by its packed size, so hostile bytes cannot make the reader
// allocate or work without limit; text that packs tighter than this (long repeats) stays plain.
inline constexpr std::uint64_t k_max_pack_ratio = 8;
inline constexpr std::uint8_t k_same_obj = 0x08;

// Change header flags in a batch: set when the field is written rather than inferred.
inline constexpr std::uint64_t k_has_actor = 1;
inline constexpr std::uint64_t k_has_seq = 2;
inline constexpr std::uint64_t k_has_start = 4;
inline constexpr std::uint64_t k_has_deps = 8;
// A run of changes continuing the one before (see BatchWriter), instead of a change header.
inline constexpr std::uint64_t k_run_typing = 16;
inline constexpr std::uint64_t k_run_backspace = 32;
inline constexpr std::uint64_t k_run_forward = 64;

// `map` turns a document actor index into the index written; a template parameter rather than
// a std::function, since it runs for every id of every change hashed.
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

inline int value_tag(Kind k) {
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
    } else if (op.type == OpType::PutObject || op.type == OpType::InsertObject ||
               op.type == OpType::PutNamed) {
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
        case OpType::PutNamed:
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

}  // namespace velm_crdt::detail
