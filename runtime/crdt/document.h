// A mergeable document: a root map holding maps, lists, text objects and scalars, kept as a graph
// of changes so that replicas which exchange their changes in any order end with the same content
// and the same heads.
//
// Edits go into the open transaction (every writing call opens one when none is open) and
// `commit` seals them into one change: an actor, a sequence number, the hashes of the changes it
// depends on, its operations and the SHA-256 hash of its encoding. `heads` are the hashes no
// other change depends on. Text positions and lengths count Unicode scalar values, not bytes;
// text goes in and out as UTF-8 (invalid bytes are replaced by U+FFFD).
//
// Not thread-safe: one thread owns a Document at a time.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "crdt/result.h"

namespace velm_crdt {

using ActorId = std::array<std::uint8_t, 16>;
using ChangeHash = std::array<std::uint8_t, 32>;

// Names a map, list or text object on every replica: the counter and actor of the operation that
// made it. The root map is all zeros.
struct ObjId {
    std::uint64_t counter = 0;
    ActorId actor{};
    friend bool operator==(const ObjId&, const ObjId&) = default;
};
inline constexpr ObjId k_root{};

enum class Kind { Null, String, Int, Uint, Bool, F64, Map, List, Text };

// A scalar, or a reference to a map, list or text object (kind Map, List or Text, in `obj`).
struct Value {
    Kind kind = Kind::Null;
    std::string str;
    std::int64_t i = 0;
    std::uint64_t u = 0;
    bool b = false;
    double f = 0;
    ObjId obj;

    static Value null() { return {}; }
    static Value string(std::string s) {
        Value v;
        v.kind = Kind::String;
        v.str = std::move(s);
        return v;
    }
    static Value int64(std::int64_t x) {
        Value v;
        v.kind = Kind::Int;
        v.i = x;
        return v;
    }
    static Value uint64(std::uint64_t x) {
        Value v;
        v.kind = Kind::Uint;
        v.u = x;
        return v;
    }
    static Value boolean(bool x) {
        Value v;
        v.kind = Kind::Bool;
        v.b = x;
        return v;
    }
    static Value f64(double x) {
        Value v;
        v.kind = Kind::F64;
        v.f = x;
        return v;
    }
    static Value object(Kind k, ObjId id) {
        Value v;
        v.kind = k;
        v.obj = id;
        return v;
    }
    bool is_object() const { return kind == Kind::Map || kind == Kind::List || kind == Kind::Text; }
    friend bool operator==(const Value&, const Value&) = default;
};

class Document {
  public:
    Document();                        // a fresh replica with a random actor
    explicit Document(ActorId actor);  // for tests that need a fixed order of actors
    Document(Document&&) noexcept;
    Document& operator=(Document&&) noexcept;
    ~Document();

    // A replica holding every change of a saved document, with a fresh random actor (or `actor`).
    static Result<Document> load(std::span<const std::uint8_t> bytes,
                                 std::optional<ActorId> actor = std::nullopt);

    const ActorId& actor() const;
    // Sorted, so that equal documents give equal lists.
    std::vector<ChangeHash> heads() const;

    // Reading. A wrong kind of object, a missing key or an index past the end gives nullopt / 0 /
    // empty; reads see the open transaction's own edits.
    std::optional<Value> get(ObjId map, std::string_view key) const;
    std::optional<Value> at(ObjId list, std::size_t index) const;
    std::vector<std::string> keys(ObjId map) const;  // sorted
    std::size_t length(ObjId list_or_text) const;    // elements, or scalar values of a text
    std::string text(ObjId text) const;
    // The whole tree as JSON (maps as objects, lists as arrays, text objects as strings).
    std::string to_json(ObjId obj = k_root) const;

    // Writing, into the open transaction. A failure (no such object, wrong kind, index out of
    // range) changes nothing.
    Status put(ObjId map, std::string_view key, const Value& scalar);
    Result<ObjId> put_object(ObjId map, std::string_view key, Kind kind);  // Map, List or Text
    // The map, list or text named by (map, key, kind), put under `key` unless the key already
    // holds it. Every replica gets the same object for the same map, key and kind, so replicas
    // that each create a top-level object before they meet share one object and keep both
    // sides' content, where put_object would make two and keep one.
    Result<ObjId> put_named(ObjId map, std::string_view key, Kind kind);
    Status insert(ObjId list, std::size_t index, const Value& scalar);
    Result<ObjId> insert_object(ObjId list, std::size_t index, Kind kind);
    Status splice_text(ObjId text, std::size_t pos, std::size_t del, std::string_view insert);
    Status remove(ObjId map, std::string_view key);
    Status remove_at(ObjId list, std::size_t index);

    // Seals the open transaction into one change; nullopt when it made no edit.
    std::optional<ChangeHash> commit();
    bool in_transaction() const;

    // Moving changes between replicas. All of these produce, and apply_changes and load accept,
    // one batch encoding (`save` is the batch of every change, including those still waiting).
    // Applying is idempotent and order-free: a change whose dependencies have not arrived waits
    // inside the document until they do. Malformed bytes give an error; the well-formed changes
    // before the damage have been applied. Each call commits the open transaction first.
    std::vector<std::uint8_t> save();
    std::vector<std::uint8_t> changes_since(std::span<const ChangeHash> heads);
    // This replica's own changes with a sequence number above `after_seq`.
    std::vector<std::uint8_t> local_changes(std::uint64_t after_seq);
    std::uint64_t local_seq() const;  // sequence number of this replica's last committed change
    // For every actor with applied changes, the highest sequence number n such that its changes
    // 1..n are applied (waiting changes do not count). Sorted by actor.
    std::vector<std::pair<ActorId, std::uint64_t>> clock() const;
    // One actor's applied changes with a sequence number above `after_seq`, as a batch (empty
    // when there are none).
    std::vector<std::uint8_t> changes_of(const ActorId& actor, std::uint64_t after_seq);
    Status apply_changes(std::span<const std::uint8_t> bytes);

    std::size_t change_count() const;    // applied changes
    std::size_t queued_changes() const;  // received, waiting for dependencies

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace velm_crdt
