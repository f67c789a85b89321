// The state behind Document, shared by its translation units: the objects with their current
// content, and the history of changes from which every replica's state is rebuilt.
#pragma once

#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "crdt/change.h"
#include "crdt/document.h"
#include "crdt/sequence.h"

namespace velm_crdt {

namespace detail {

// A growable array in fixed chunks: appending never copies what is there, so a history of
// hundreds of thousands of changes grows without the doubling peaks of a vector.
template <class T>
class Chunked {
  public:
    static constexpr std::size_t k_shift = 12;
    static constexpr std::size_t k_chunk = std::size_t{1} << k_shift;

    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    T& operator[](std::size_t i) { return chunks_[i >> k_shift][i & (k_chunk - 1)]; }
    const T& operator[](std::size_t i) const { return chunks_[i >> k_shift][i & (k_chunk - 1)]; }
    T& back() { return (*this)[size_ - 1]; }
    const T& back() const { return (*this)[size_ - 1]; }
    void pop_back() { --size_; }
    void push_back(const T& v) {
        if ((size_ & (k_chunk - 1)) == 0 && (size_ >> k_shift) == chunks_.size()) {
            chunks_.push_back(std::make_unique<T[]>(k_chunk));
        }
        (*this)[size_++] = v;
    }

  private:
    std::vector<std::unique_ptr<T[]>> chunks_;
    std::size_t size_ = 0;
};

// Open-addressing set of change indices keyed by their hashes (the hashes live in a vector
// beside it), far leaner than a node-based map at hundreds of thousands of changes. Every
// applied change is in it, but it catches up only when asked: replaying a linear history finds
// each dependency as the change just before and never builds the table.
class HashIndex {
  public:
    std::optional<std::uint32_t> find(const ChangeHash& h, const Chunked<ChangeHash>& hashes) const;

  private:
    void catch_up(const Chunked<ChangeHash>& hashes) const;
    void place(std::uint32_t change, const Chunked<ChangeHash>& hashes) const;
    mutable std::vector<std::uint32_t> slots_;
    mutable std::size_t used_ = 0;  // changes 0..used_-1 are in the table
};

struct MapEntry {
    Id op;  // the op that last set or deleted the key (last writer wins by op id)
    Value value;
    bool present = false;
};

struct Object {
    Kind kind = Kind::Map;
    std::unordered_map<std::string, MapEntry> entries;  // Map
    std::unique_ptr<Sequence> seq;                      // List, Text
    std::u32string chars;                               // Text: every value ever inserted
    std::vector<Value> values;                          // List: every element ever inserted
};

// An applied op, compactly: strings and values live in pools, text in its object.
struct StoredOp {
    OpType type = OpType::Put;
    Kind kind = Kind::Null;
    bool orphan = false;  // content kept in the orphan pools (its object was missing)
    // A map op names a key, a sequence op a length, never both: one field, 4 bytes a change.
    union {
        std::uint32_t key = 0;
        std::uint32_t len;
    };
    std::uint32_t aux = 0;
    Id obj, a, b;
};

// How the changes of a span after its first one follow from it (see ChangeSpan).
enum class SpanKind : std::uint8_t { Single, Typing, Backspace, ForwardDelete };

// Consecutive changes of one actor, each one op wide and depending only on the change before it,
// that continue a keystroke pattern: typing one character after the previous one (same right
// origin, content right after it), or deleting the character before (backspace) or after the
// previous deletion. Only the first change's op and dependencies are stored; change j of the
// span is derived from them, so a history of keystrokes costs its hashes and little else.
struct ChangeSpan {
    std::uint32_t first;  // change index of the first change
    std::uint32_t count;
    std::uint32_t actor, seq, start_op;                      // of the first change
    std::uint32_t end_op;                                    // of the last change
    std::uint32_t dep_begin, dep_count, op_begin, op_count;  // of the first change
    SpanKind kind;
};

struct ChangeHashOf {
    std::size_t operator()(const ChangeHash& h) const {
        std::size_t v = 0;
        std::memcpy(&v, h.data(), sizeof v);
        return v;
    }
};

inline constexpr char k_redeletes[] =
    "a change was refused: it deletes again what its own history deleted";

// Which changes deleted which elements, so that a deletion of what its own history deleted is
// known (an author deletes only what it sees, so only a concurrent change may have deleted it
// first). A record covers consecutive element ids of one actor deleted by one change, or one
// each by consecutive changes of one actor (a deletion run): a history of keystrokes costs a
// record per run. Concurrent deletions of the same elements are all kept.
class DeletionIndex {
  public:
    // The change deleting element `lo` is `seq` of `actor`; element lo + i is deleted by seq +
    // step * i (step 0: one change deletes them all).
    struct Deleter {
        std::uint32_t actor, seq;
        std::int32_t step;
    };
    // Elements lo..lo+len-1 of `owner`.
    void add(std::uint32_t owner, std::uint32_t lo, std::uint32_t len, Deleter d);
    // The lowest and highest of the elements lo..lo+len-1 of `owner` deleted by a change that
    // `reach(actor)` (the highest sequence number of that actor in a history) holds; false when
    // there is none.
    template <class Reach>
    bool deleted_within(std::uint32_t owner, std::uint32_t lo, std::uint32_t len,
                        const Reach& reach, std::uint32_t& low, std::uint32_t& high) const;

  private:
    struct Segment {
        std::uint32_t lo;  // its first element; the key is one past its last
        Deleter first;
        std::unique_ptr<std::vector<Deleter>> more;  // concurrent deleters, rarely any
        bool alone() const { return !more; }
        template <class Fn>
        void each(const Fn& fn) const {
            fn(first);
            if (more) {
                for (const Deleter& d : *more) {
                    fn(d);
                }
            }
        }
    };
    // Not overlapping, by one past the last element: deleting backwards (the usual keystroke)
    // grows a segment where it is.
    using Segments = std::map<std::uint32_t, Segment>;
    void split(Segments& m, std::uint32_t at);
    // The first segment of `owner` that ends after lo, found beside the one last touched when
    // lo..hi-1 continues it (a keystroke's deletion beside the one before), which spares the
    // walk down the tree. False when that does not settle it.
    bool beside_last(std::uint32_t owner, std::uint64_t lo, std::uint64_t hi,
                     Segments::iterator& next) const;
    std::vector<Segments> owners_;
    std::uint32_t last_owner_ = UINT32_MAX;
    Segments::iterator last_;
};

template <class Reach>
bool DeletionIndex::deleted_within(std::uint32_t owner, std::uint32_t lo, std::uint32_t len,
                                   const Reach& reach, std::uint32_t& low,
                                   std::uint32_t& high) const {
    if (owner >= owners_.size() || len == 0) {
        return false;
    }
    const Segments& m = owners_[owner];
    const std::uint64_t hi = std::uint64_t{lo} + len;
    Segments::iterator beside;
    if (beside_last(owner, lo, hi, beside) && (beside == m.end() || beside->second.lo >= hi)) {
        return false;
    }
    bool found = false;
    for (auto it = m.upper_bound(lo); it != m.end() && it->second.lo < hi; ++it) {
        const std::int64_t first = it->second.lo;
        const std::int64_t from = std::max<std::int64_t>(first, lo);
        const std::int64_t to = std::min<std::uint64_t>(it->first, hi);  // exclusive
        it->second.each([&](const Deleter& d) {
            // Element x is deleted by seq(x) = d.seq + step * (x - first): those with seq(x) <=
            // r are all of the segment, none, a prefix (step > 0) or a suffix (step < 0).
            const std::int64_t r = reach(d.actor);
            const std::int64_t s0 = d.seq;
            std::int64_t a = from;
            std::int64_t b = to;
            if (d.step == 0) {
                if (s0 > r) {
                    return;
                }
            } else if (d.step > 0) {
                if (r < s0) {
                    return;
                }
                b = std::min<std::int64_t>(b, first + (r - s0) / d.step + 1);
            } else {
                const std::int64_t k = -std::int64_t{d.step};
                if (s0 > r) {
                    a = std::max<std::int64_t>(a, first + (s0 - r + k - 1) / k);
                }
            }
            if (a >= b) {
                return;
            }
            if (!found || a < low) {
                low = static_cast<std::uint32_t>(a);
            }
            if (!found || b - 1 > high) {
                high = static_cast<std::uint32_t>(b - 1);
            }
            found = true;
        });
    }
    return found;
}

inline std::uint64_t obj_key(Id id) {
    return (static_cast<std::uint64_t>(id.actor) << 32) | id.ctr;
}

}  // namespace detail

struct Document::Impl {
    detail::ActorTable actors;  // index 0 is this replica
    std::unordered_map<std::uint64_t, detail::Object> objects;
    std::uint64_t last_object_key = 0;
    detail::Object* last_object = nullptr;

    // Changes are numbered in the order applied (dependencies first); `hashes` holds one per
    // change, `spans` groups them.
    detail::Chunked<detail::ChangeSpan> spans;
    detail::Chunked<ChangeHash> hashes;
    detail::Chunked<std::uint32_t> deps;
    detail::Chunked<detail::StoredOp> ops;
    std::vector<std::string> keys;
    std::unordered_map<std::string, std::uint32_t> key_index;
    std::vector<Value> values;
    std::u32string orphan_text;
    detail::HashIndex by_hash;
    std::vector<std::uint32_t> heads;                     // change indices
    std::vector<std::vector<std::uint32_t>> actor_spans;  // span indices in sequence order
    std::uint32_t max_op = 0;

    bool in_txn = false;
    std::uint32_t txn_ops_begin = 0;
    std::uint32_t txn_start = 0;
    std::uint32_t next_ctr = 0;

    // Received changes waiting for what they lack. Each waits for one thing at a time (a
    // dependency, or its actor's previous change) and is looked at again only when that thing is
    // applied, so a history delivered in any order costs about what it costs in causal order.
    // A run whose change before it is waiting is kept as that change's hash and data, its
    // kind, typed text and length: a few bytes however many changes it stands for.
    struct Queued {
        ChangeHash hash;
        detail::ChangeData change;
        bool live = false;
        bool run = false;
        detail::RunKind run_kind = detail::RunKind::None;
        std::u32string typed;
        std::uint64_t run_count = 0;
    };
    std::vector<Queued> queue;  // entries no longer live are emptied, and all go when none is
    std::size_t queue_live = 0;
    std::uint64_t queued_total = 0;  // changes, counting those of kept runs
    std::unordered_set<ChangeHash, detail::ChangeHashOf> queued;
    std::unordered_multimap<ChangeHash, std::uint32_t, detail::ChangeHashOf> wait_change;
    std::unordered_multimap<std::uint64_t, std::uint32_t> wait_seq;  // by (actor << 32) | seq
    // Kept runs by the hash of the change before them: a run delivered again is known there.
    std::unordered_multimap<ChangeHash, std::uint32_t, detail::ChangeHashOf> kept_runs;
    std::vector<std::uint32_t> ready;  // woken, to be looked at again
    // What the last fits() answering Wait lacks: a dependency, else the actor's change before.
    bool lacks_dep = false;
    ChangeHash lacked_dep{};
    // Why the last fits() answered Reject.
    const char* refusal = "";
    void enqueue(const detail::ChangeData& c, const ChangeHash& h);
    void index_waiting(std::uint32_t q, const detail::ChangeData& c);
    void drop_waiting(std::uint32_t q);
    // Wakes the changes waiting for this one; they are looked at by drain.
    void note_applied(std::uint32_t actor, std::uint32_t seq, const ChangeHash& h);
    void drain(std::string& refused);
    bool draining = false;
    void keep_run(const detail::BatchRun& run);
    bool run_kept(const detail::BatchRun& run) const;
    void apply_kept_run(const Queued& run, std::string& refused);
    std::uint32_t end_op_of(std::uint32_t change) const;

    Impl();
    detail::Object* object(ObjId id, Kind kind);
    detail::Object* object(detail::Id id);
    detail::Object& create(detail::Id id, Kind kind);
    std::uint32_t intern_key(std::string_view key);
    bool actor_less(std::uint32_t a, std::uint32_t b) const;
    bool op_greater(detail::Id a, detail::Id b) const;
    detail::Id next_id(std::uint32_t width);
    // An error when `width` more counters would reach the named objects' counter.
    Status counters_left(std::uint64_t width) const;
    // The id of the named object (interning its actor).
    detail::Id named_id(ObjId map, std::string_view key, Kind kind);
    void store(const detail::StoredOp& op) { ops.push_back(op); }

    std::size_t change_total() const { return hashes.size(); }
    std::uint32_t actor_changes(std::uint32_t actor) const;  // = its last sequence number
    // Change index of an actor's change; seq in 1..actor_changes(actor).
    std::uint32_t change_at(std::uint32_t actor, std::uint32_t seq) const;
    std::uint32_t span_of(std::uint32_t change) const;
    mutable std::uint32_t span_hint = 0;
    // Calls fn with the change index of each dependency of a change.
    template <class Fn>
    void for_each_dep(std::uint32_t change, const Fn& fn) const {
        const detail::ChangeSpan& s = spans[span_of(change)];
        if (change != s.first) {
            fn(change - 1);
            return;
        }
        for (std::uint32_t k = 0; k < s.dep_count; ++k) {
            fn(deps[s.dep_begin + k]);
        }
    }
    // Fills c (reused, so that walking a history does not allocate per change).
    void change_data(std::uint32_t index, detail::ChangeData& c) const;
    // A change's op(s) are in ops from op_begin; a change that continues the last span is
    // folded into it (and its op dropped).
    void record_change(std::uint32_t actor, std::uint32_t seq, std::uint32_t start_op,
                       std::uint32_t end_op, std::uint32_t op_begin,
                       std::span<const std::uint32_t> dep_indices, const ChangeHash& h);
    bool extend_span(std::uint32_t actor, std::uint32_t seq, std::uint32_t start_op,
                     std::uint32_t index, std::uint32_t op_begin,
                     std::span<const std::uint32_t> dep_indices);
    // Applies a run of keystroke changes from a batch in one step; false when it cannot (the
    // change before it is not the last applied, or changes are waiting).
    bool apply_run(const detail::BatchRun& run);
    // Who deleted which elements (every deletion applied, local or received).
    detail::DeletionIndex deletions;
    void note_deletions(const detail::ChangeData& c);
    // The first change of a deletion run (after the applied change `before`) that deletes an
    // element its own history deleted, or run.count when none does.
    std::uint64_t first_redeleting(const detail::BatchRun& run, std::uint32_t before);
    detail::RunFate take_run(const detail::BatchRun& run);
    // A received change: applied, kept waiting or refused.
    void take(const detail::ChangeData& c, const ChangeHash& h, std::string& refused);
    // Changes refused while applying the current batch; what depends on them is refused too.
    std::unordered_set<ChangeHash, detail::ChangeHashOf> refused_here;
    // The last changes of runs refused whole in the current batch, by (actor << 32) | seq
    // (their hashes are not worked out): the actor's change after one is refused too, not kept
    // waiting. Another change of that actor could only take a sequence number the run holds.
    std::unordered_set<std::uint64_t> refused_run_ends;
    detail::RunFate refuse_run(const detail::BatchRun& run, const char* why);
    bool follows_refused_run(const detail::ChangeData& c) const;
    bool extend_run_span(detail::SpanKind kind, std::uint32_t ctr, const ChangeHash& h);
    // The changes of a run from counter `ctr` on, all continuing the last span: all taken, or
    // none (0) when they do not continue it or waiting changes must be woken one by one.
    std::size_t extend_run_span_by(detail::SpanKind kind, std::uint32_t ctr,
                                   std::span<const ChangeHash> hs);
    detail::OpData op_data(const detail::StoredOp& op) const;
    // `dep_indices` are the change indices of c.deps, in the same order.
    void record(const detail::ChangeData& c, const ChangeHash& h, std::uint32_t op_begin,
                std::span<const std::uint32_t> dep_indices);
    void apply_op(const detail::OpData& op, detail::Id id);
    enum class Fit { Apply, Wait, Reject };
    // Whether c can be applied now; on Apply, dep_scratch holds its dependencies' indices.
    Fit fits(const detail::ChangeData& c);
    bool known(const detail::ChangeData& c, const ChangeHash& h) const;
    std::vector<std::uint32_t> dep_scratch;

    // What a change's history holds. Every change depends, directly or not, on its actor's
    // previous one (a change that does not is refused), so a history holds an actor's changes 1 to
    // n for some n: the highest sequence number of that actor it reaches.
    std::uint32_t seq_reached(std::uint32_t change, std::uint32_t actor);
    std::uint32_t span_reach(std::uint32_t span,
                             std::uint32_t actor);                // of its first change's deps
    std::unordered_map<std::uint64_t, std::uint32_t> reach_memo;  // by (span << 32) | actor
    // The applied change whose counters hold `id`, and its sequence number.
    bool change_of(detail::Id id, std::uint32_t& change, std::uint32_t& seq) const;
    // The changes that put each named object (by obj_key), any of which makes it exist.
    std::unordered_map<std::uint64_t, std::vector<std::uint32_t>> named_makers;
    // Why c (its dependencies in dep_scratch) names an object or element made outside its
    // history, or nullptr when it names none.
    const char* outside_history(const detail::ChangeData& c);
    detail::ChangeData commit_change;  // commit's scratch
    std::vector<std::uint32_t> commit_deps;
    void apply_remote(const detail::ChangeData& c, const ChangeHash& h);
    Status apply_batch(std::span<const std::uint8_t> bytes);
    // `for_save`: the waiting changes go along, and the text is packed (a saved document is
    // read far less often than batches between replicas are, and its size counts more).
    std::vector<std::uint8_t> batch(const std::vector<std::uint32_t>& indices, bool for_save) const;
    void json(std::string& out, Value v) const;
    // Between public ids (full actor ids) and document-local ones; an unknown actor gives an id
    // that names no object.
    detail::Id to_id(ObjId o) const;
    ObjId to_obj(detail::Id id) const;
};

}  // namespace velm_crdt
