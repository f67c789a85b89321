// Document: recording changes, applying changes from other replicas (waiting for missing
// dependencies), and producing batches for save and exchange.
#include <algorithm>
#include <cstring>
#include <queue>
#include <unordered_map>

#include "crdt/codec.h"
#include "crdt/document.h"
#include "crdt/document_internal.h"

namespace velm_crdt {

using detail::ChangeData;
using detail::Id;
using detail::Object;
using detail::OpData;
using detail::OpType;
using detail::StoredOp;

namespace detail {

namespace {
// Marks a free slot, so no change may have this index.
constexpr std::uint32_t k_empty = UINT32_MAX;
// Uses the first bytes of the hash directly as the table hash. The mask works only for a
// power-of-two table: with 64 slots it is 63 and keeps the low six bits.
std::size_t slot_of(const ChangeHash& h, std::size_t mask) {
    std::uint64_t v = 0;
    std::memcpy(&v, h.data(), 8);
    return static_cast<std::size_t>(v) & mask;
}
}  // namespace

// Linear probing: a taken slot sends the change on to the next one, wrapping at the end. The loop
// ends because catch_up keeps at least half of the slots free.
void HashIndex::place(std::uint32_t change, const Chunked<ChangeHash>& hashes) const {
    std::size_t mask = slots_.size() - 1;
    std::size_t s = slot_of(hashes[change], mask);
    while (slots_[s] != k_empty) {
        s = (s + 1) & mask;
    }
    slots_[s] = change;
}

// Adds the changes applied since the last lookup. The table doubles once it would be more than
// half full: 32 changes fit in 64 slots, the 33rd makes it 128.
void HashIndex::catch_up(const Chunked<ChangeHash>& hashes) const {
    std::size_t n = hashes.size();
    if (n == used_) {
        return;
    }
    if (n * 2 > slots_.size()) {
        std::size_t size = slots_.empty() ? 64 : slots_.size();
        while (n * 2 > size) {
            size *= 2;
        }
        // Rebuilt in change order, which reads the hashes front to back.
        slots_.assign(size, k_empty);
        // The table was just wiped, so every change has to be placed again, from index 0.
        used_ = 0;
    }
    for (; used_ < n; ++used_) {
        place(static_cast<std::uint32_t>(used_), hashes);
    }
}

// Gives the change index for a hash, or nothing if no such change is applied. It updates the table
// through mutable members, so even this const call must not run at the same time as another one.
std::optional<std::uint32_t> HashIndex::find(const ChangeHash& h,
                                             const Chunked<ChangeHash>& hashes) const {
    catch_up(hashes);
    // With no changes there is no table, and size() - 1 below would wrap.
    if (slots_.empty()) {
        return std::nullopt;
    }
    std::size_t mask = slots_.size() - 1;
    // Different hashes can share a slot, so the whole hash is compared. A free slot ends the
    // search, which holds because entries are never removed one by one.
    for (std::size_t s = slot_of(h, mask); slots_[s] != k_empty; s = (s + 1) & mask) {
        if (hashes[slots_[s]] == h) {
            return slots_[s];
        }
    }
    return std::nullopt;
}

}  // namespace detail

// Rebuilds an op from its stored form, reversing what apply_op stores. The meaning of aux depends
// on the op: an index into the document's values, an index into the list's own values, or an
// offset into text.
OpData Document::Impl::op_data(const StoredOp& s) const {
    OpData op;
    op.type = s.type;
    op.kind = s.kind;
    op.obj = s.obj;
    switch (s.type) {
        case OpType::Put:
            op.key = keys[s.key];
            op.value = values[s.aux];
            break;
        case OpType::PutObject:
        case OpType::PutNamed:
        case OpType::DeleteKey:
            op.key = keys[s.key];
            break;
        case OpType::Insert:
        case OpType::InsertObject:
        case OpType::InsertText: {
            op.left = s.a;
            op.right = s.b;
            if (s.type == OpType::Insert) {
                if (s.orphan) {
                    op.value = values[s.aux];
                } else {
                    // An insert not marked orphan was stored together with its list, so the object
                    // is expected to be there.
                    op.value = objects.at(detail::obj_key(s.obj)).values[s.aux];
                }
            } else if (s.type == OpType::InsertText) {
                const std::u32string& pool =
                    s.orphan ? orphan_text : objects.at(detail::obj_key(s.obj)).chars;
                // The text keeps deleted characters too, so the slice is still there whatever was
                // removed since. An aux of 10 with a len of 3 gives characters 10 to 12.
                op.text = pool.substr(s.aux, s.len);
            }
            break;
        }
        case OpType::Delete:
            op.target = s.a;
            op.len = s.len;
            break;
    }
    return op;
}

// An actor's numbers run from 1 without gaps, so its last number is also its count. A last span
// with seq 5 and count 3 gives 7; an actor with nothing applied gives 0.
std::uint32_t Document::Impl::actor_changes(std::uint32_t actor) const {
    if (actor >= actor_spans.size() || actor_spans[actor].empty()) {
        return 0;
    }
    const detail::ChangeSpan& s = spans[actor_spans[actor].back()];
    return s.seq + s.count - 1;
}

std::uint32_t Document::Impl::change_at(std::uint32_t actor, std::uint32_t seq) const {
    const auto& list = actor_spans[actor];
    // Sequence numbers of one actor run 1, 2, ... across its spans in order.
    auto it =
        std::upper_bound(list.begin(), list.end(), seq,
                         [&](std::uint32_t q, std::uint32_t si) { return q < spans[si].seq; });
    // upper_bound finds the first span that starts after seq, so the one before it holds seq. With
    // spans starting at 1, 5 and 9, seq 7 falls in the second, two changes past its first.
    const detail::ChangeSpan& s = spans[*std::prev(it)];
    return s.first + (seq - s.seq);
}

// The change must be an applied one; spans cover the indices from 0 up without gaps. The result is
// remembered in a mutable hint, so calls on one document must not overlap.
std::uint32_t Document::Impl::span_of(std::uint32_t change) const {
    // Walks over a history go front to back or look at the latest changes: try the last span
    // found, its successor and the last span before searching.
    auto within = [&](std::uint32_t si) {
        const detail::ChangeSpan& s = spans[si];
        // Comparing the distance with count avoids a sum of first and count that could pass 32
        // bits.
        return change >= s.first && change - s.first < s.count;
    };
    if (span_hint < spans.size() && within(span_hint)) {
        return span_hint;
    }
    if (span_hint + 1 < spans.size() && within(span_hint + 1)) {
        return ++span_hint;
    }
    std::size_t lo = 0;
    std::size_t hi = spans.size();
    // Keeps spans[lo].first <= change, with the spans from hi on starting after it. For firsts 0,
    // 4, 10 and change 6, lo moves to 1, hi to 2, and the answer is 1.
    while (hi - lo > 1) {
        std::size_t mid = (lo + hi) / 2;
        if (spans[mid].first <= change) {
            lo = mid;
        } else {
            hi = mid;
        }
    }
    span_hint = static_cast<std::uint32_t>(lo);
    return span_hint;
}

// Rebuilds a change in full. The first of a span comes from the stored dependencies and ops; a
// later one is the first op shifted by its distance j. The result must equal what was applied,
// since its hash was taken from that.
void Document::Impl::change_data(std::uint32_t index, ChangeData& c) const {
    const detail::ChangeSpan& s = spans[span_of(index)];
    std::uint32_t j = index - s.first;
    c.actor = s.actor;
    c.seq = s.seq + j;
    c.start_op = s.start_op + j;
    c.deps.clear();
    c.ops.resize(j == 0 ? s.op_count : 1);
    if (j == 0) {
        for (std::uint32_t i = 0; i < s.dep_count; ++i) {
            c.deps.push_back(hashes[deps[s.dep_begin + i]]);
        }
        for (std::uint32_t i = 0; i < s.op_count; ++i) {
            c.ops[i] = op_data(ops[s.op_begin + i]);
        }
        return;
    }
    c.deps.push_back(hashes[index - 1]);
    StoredOp op = ops[s.op_begin];
    switch (s.kind) {
        case detail::SpanKind::Single:
            break;  // a single change has no j > 0
        case detail::SpanKind::Typing:
            // The left origin is the character typed just before, whose id is the previous
            // counter. In a span starting at counter 20, j = 3 has counter 23, left origin 22 and
            // its text three places further on.
            op.a = {c.start_op - 1, s.actor};
            op.aux += j;
            break;
        case detail::SpanKind::Backspace:
            // If the first change deleted counter 50, j = 2 deletes 48; a forward span deletes 52
            // instead.
            op.a.ctr -= j;
            break;
        case detail::SpanKind::ForwardDelete:
            op.a.ctr += j;
            break;
    }
    c.ops[0] = op_data(op);
}

// Folds a change into the last span only when change_data would derive exactly this change from
// it. Each check matches one thing derived there; on false nothing has been altered.
bool Document::Impl::extend_span(std::uint32_t actor, std::uint32_t seq, std::uint32_t start_op,
                                 std::uint32_t index, std::uint32_t op_begin,
                                 std::span<const std::uint32_t> dep_indices) {
    // A derived change has one op and, as its only dependency, the change with the index just
    // before its own.
    if (spans.empty() || dep_indices.size() != 1 || dep_indices[0] + 1 != index ||
        ops.size() - op_begin != 1) {
        return false;
    }
    detail::ChangeSpan& s = spans.back();
    // Actor, sequence number and counter are all derived by adding j, so each must go on without a
    // gap.
    if (s.first + s.count != index || s.actor != actor || s.op_count != 1 ||
        seq != s.seq + s.count || start_op != std::uint64_t{s.end_op} + 1) {
        return false;
    }
    const StoredOp& f = ops[s.op_begin];
    const StoredOp& n = ops[op_begin];
    if (n.type != f.type || n.obj != f.obj || n.orphan != f.orphan || n.len != 1 || f.len != 1) {
        return false;
    }
    detail::SpanKind kind = detail::SpanKind::Single;
    if (n.type == OpType::InsertText) {
        // Typing needs the previous character as left origin, the same right origin as the first
        // op, and content lying right behind the span's text.
        if (n.a != Id{s.end_op, actor} || n.b != f.b ||
            std::uint64_t{n.aux} != std::uint64_t{f.aux} + s.count) {
            return false;
        }
        kind = detail::SpanKind::Typing;
    } else if (n.type == OpType::Delete && n.a.actor == f.a.actor) {
        // Targets are measured from the first deletion. With a first target of 50 and two changes
        // in the span, 48 continues a backspace and 52 a forward deletion.
        if (std::uint64_t{n.a.ctr} + s.count == f.a.ctr) {
            kind = detail::SpanKind::Backspace;
        } else if (n.a.ctr == std::uint64_t{f.a.ctr} + s.count) {
            kind = detail::SpanKind::ForwardDelete;
        } else {
            return false;
        }
    } else {
        return false;
    }
    // The second change fixes the direction. Without this test, deletions of 50, 49 and 52 would
    // pass, as 52 alone fits a forward span.
    if (s.count > 1 && s.kind != kind) {
        return false;
    }
    s.kind = kind;
    ++s.count;
    s.end_op = start_op;
    // The op can now be derived from the span, so the stored copy goes.
    ops.pop_back();
    return true;
}

// Works out the last counter from the widths of the ops: a start of 10 and a total width of 5 end
// at 14.
void Document::Impl::record(const ChangeData& c, const ChangeHash& h, std::uint32_t op_begin,
                            std::span<const std::uint32_t> dep_indices) {
    std::uint32_t width = 0;
    for (const auto& op : c.ops) {
        width += detail::op_width(op);
    }
    record_change(c.actor, c.seq, c.start_op, c.start_op + width - 1, op_begin, dep_indices, h);
}

// The ops from op_begin to the end of `ops` must belong to this change and already be stored. Its
// index is the number of changes recorded so far.
void Document::Impl::record_change(std::uint32_t actor, std::uint32_t seq, std::uint32_t start_op,
                                   std::uint32_t end_op, std::uint32_t op_begin,
                                   std::span<const std::uint32_t> dep_indices,
                                   const ChangeHash& h) {
    auto index = static_cast<std::uint32_t>(hashes.size());
    // Heads are the applied changes that no other applied change depends on, so the dependencies
    // leave the list and the new change joins it.
    for (auto di : dep_indices) {
        auto it = std::find(heads.begin(), heads.end(), di);
        if (it != heads.end()) {
            heads.erase(it);
        }
    }
    hashes.push_back(h);
    heads.push_back(index);
    max_op = std::max(max_op, end_op);
    // The span is not written yet at this point, which is fine because this only lists the waiting
    // changes for a later drain.
    note_applied(actor, seq, h);
    if (actor_spans.size() <= actor) {
        actor_spans.resize(actor + 1);
    }
    if (extend_span(actor, seq, start_op, index, op_begin, dep_indices)) {
        return;
    }
    detail::ChangeSpan s{};
    s.first = index;
    s.count = 1;
    s.actor = actor;
    s.seq = seq;
    s.start_op = start_op;
    s.end_op = end_op;
    s.dep_begin = static_cast<std::uint32_t>(deps.size());
    s.dep_count = static_cast<std::uint32_t>(dep_indices.size());
    for (auto di : dep_indices) {
        deps.push_back(di);
    }
    s.op_begin = op_begin;
    // Every op stored since op_begin counts as part of this change.
    s.op_count = static_cast<std::uint32_t>(ops.size() - op_begin);
    s.kind = detail::SpanKind::Single;
    spans.push_back(s);
    actor_spans[actor].push_back(static_cast<std::uint32_t>(spans.size() - 1));
}

// Returns false when the last span does not yet have this kind or does not end at the last change.
// The caller then stores the op and goes through record_change, which may start or turn the span
// so that the next call succeeds.
bool Document::Impl::extend_run_span(detail::SpanKind kind, std::uint32_t ctr,
                                     const ChangeHash& h) {
    // Inside a run whose previous change already continues the last span, the next one does too
    // (same kind, op and origins derived alike); only the bookkeeping is left.
    detail::ChangeSpan& s = spans.back();
    auto index = static_cast<std::uint32_t>(hashes.size());
    if (s.kind != kind || s.first + s.count != index) {
        return false;
    }
    // The new change replaces its dependency as a head in place.
    auto it = std::find(heads.begin(), heads.end(), index - 1);
    if (it == heads.end()) {
        return false;
    }
    *it = index;
    // Neither the op nor the dependency is stored, since change_data derives both from the span.
    hashes.push_back(h);
    ++s.count;
    s.end_op = ctr;
    max_op = std::max(max_op, ctr);
    note_applied(s.actor, s.seq + s.count - 1, h);
    return true;
}

// Decides by the state of the change before the run: refused, applied, or waiting. If it is none
// of these, or apply_run declines, the run is left to be taken one by one, where each change gets
// the full checks.
detail::RunFate Document::Impl::take_run(const detail::BatchRun& run) {
    if (refused_here.count(run.before_hash)) {
        refusal = "a change was refused: it depends on a refused change";
        return detail::RunFate::Refused;
    }
    // Looking at the last hash first spares building the hash index while a history arrives in
    // order.
    bool applied = (!hashes.empty() && hashes.back() == run.before_hash) ||
                   by_hash.find(run.before_hash, hashes).has_value();
    if (!applied) {
        if (queued.count(run.before_hash)) {
            keep_run(run);
            return detail::RunFate::Kept;
        }
        return detail::RunFate::OneByOne;
    }
    return apply_run(run) ? detail::RunFate::Applied : detail::RunFate::OneByOne;
}

// All checks come before the first change to content or history, so after false the same run can
// still be taken one by one.
bool Document::Impl::apply_run(const detail::BatchRun& run) {
    // The run's changes then fit one after the other without checks: each has the next sequence
    // number and counter of its actor and depends only on the change before it, just applied.
    if (hashes.empty() || hashes.back() != run.before_hash || run.count >= UINT32_MAX) {
        return false;
    }
    const OpData& op = run.before.ops[0];
    Object* o = object(op.obj);
    std::uint32_t actor = run.before.actor;
    // The change before the run is the last one applied, so this is its last counter, and change j
    // of the run gets end + 1 + j.
    std::uint32_t end = spans[actor_spans[actor].back()].end_op;
    auto n = static_cast<std::uint32_t>(run.count);
    StoredOp s;
    s.obj = op.obj;
    s.len = 1;
    if (run.kind == detail::RunKind::Typing) {
        // Text offsets are stored in 32 bits, so the object's text must stay below that limit with
        // the run added.
        if (!o || o->kind != Kind::Text || o->chars.size() + n >= UINT32_MAX) {
            return false;
        }
        std::span<const ChangeHash> run_hashes = run.hashes();
        auto content = static_cast<std::uint32_t>(o->chars.size());
        o->chars += run.typed;
        // Each character's left origin is the one before, which nothing else can name yet: the
        // run lands where its first character would, and the rest follow it, as one by one.
        o->seq->integrate(Id{end + 1, actor}, Id{end, actor}, op.right, n, content,
                          [this](std::uint32_t a, std::uint32_t b) { return actor_less(a, b); });
        s.type = OpType::InsertText;
        s.b = op.right;
        for (std::uint32_t j = 0; j < n; ++j) {
            // Often only the first change misses here: record_change then turns the last span into
            // a typing span, and the rest extend it.
            if (extend_run_span(detail::SpanKind::Typing, end + 1 + j, run_hashes[j])) {
                continue;
            }
            // With end at 40, the first character has id 41 and left origin 40, the second 42 and
            // 41.
            s.a = {end + j, actor};
            s.aux = content + j;
            store(s);
            // Read before record_change adds the new hash, so it is the index of the change just
            // before.
            std::uint32_t dep = static_cast<std::uint32_t>(hashes.size()) - 1;
            record_change(actor, run.before.seq + 1 + j, end + 1 + j, end + 1 + j,
                          static_cast<std::uint32_t>(ops.size() - 1), std::span(&dep, 1),
                          run_hashes[j]);
        }
        return true;
    }
    if (!o || !o->seq) {
        return false;
    }
    s.type = OpType::Delete;
    if (run.kind == detail::RunKind::ForwardDelete) {
        // Deleting forwards names ever higher ids: the last must have been made in the history
        // of the change before the run (lower ids of an actor were made no later). Anything
        // else takes the one-by-one path, which refuses what it must.
        Id last{static_cast<std::uint32_t>(std::uint64_t{op.target.ctr} + op.len + n - 1),
                op.target.actor};
        std::uint32_t change = 0;
        std::uint32_t seq = 0;
        // The sum is tested in 64 bits because `last` holds it cut to 32. The order of the tests
        // matters too: change_of sets the seq that seq_reached is compared with.
        if (std::uint64_t{op.target.ctr} + op.len + n - 1 >= detail::k_named_counter ||
            !change_of(last, change, seq) ||
            seq_reached(static_cast<std::uint32_t>(hashes.size() - 1), op.target.actor) < seq) {
            return false;
        }
    }
    // The run deletes one stretch of consecutive ids, backwards or forwards; each must be an
    // element of the object, as for a single deletion (else the one-by-one path refuses).
    Id lo = op.target;
    // For a target of 50 and three backspaces the stretch is 47 to 49. Forwards from 50 with a
    // length of 1 it is 51 to 53.
    if (run.kind == detail::RunKind::Backspace) {
        lo.ctr -= n;
    } else {
        lo.ctr += op.len;
    }
    // A count below n means that some id in the stretch is not an element of this object.
    if (o->seq->held(lo, n) != n) {
        return false;
    }
    std::span<const ChangeHash> run_hashes = run.hashes();
    // The content changes in one step; the loop below only writes the history, one change for each
    // deletion.
    o->seq->remove(lo, n);
    auto kind = run.kind == detail::RunKind::Backspace ? detail::SpanKind::Backspace
                                                       : detail::SpanKind::ForwardDelete;
    for (std::uint32_t j = 0; j < n; ++j) {
        if (extend_run_span(kind, end + 1 + j, run_hashes[j])) {
            continue;
        }
        // Targets count from the change before the run: from 50, backspaces store 49, 48 and so
        // on, forward deletions 51, 52 if that change deleted one element.
        s.a = op.target;
        if (run.kind == detail::RunKind::Backspace) {
            s.a.ctr -= j + 1;
        } else {
            s.a.ctr += op.len + j;
        }
        store(s);
        std::uint32_t dep = static_cast<std::uint32_t>(hashes.size()) - 1;
        record_change(actor, run.before.seq + 1 + j, end + 1 + j, end + 1 + j,
                      static_cast<std::uint32_t>(ops.size() - 1), std::span(&dep, 1),
                      run_hashes[j]);
    }
    o->seq->reset_cursor();
    return true;
}

// A different change under an already applied sequence number is not known; fits() then refuses
// it.
bool Document::Impl::known(const ChangeData& c, const ChangeHash& h) const {
    // An applied change is found through its actor and sequence number, without a hash lookup.
    if (c.seq <= actor_changes(c.actor)) {
        return hashes[change_at(c.actor, c.seq)] == h;
    }
    return queued.count(h) > 0;
}

std::uint32_t Document::Impl::end_op_of(std::uint32_t change) const {
    const detail::ChangeSpan& s = spans[span_of(change)];
    // The changes of a longer span are one counter wide each.
    return s.count == 1 ? s.end_op : s.start_op + (change - s.first);
}

// Checks the actor's sequence first, then the counters, the dependencies and finally what the ops
// name. It leaves history and content alone and reports through dep_scratch, lacks_dep, lacked_dep
// and refusal, which hold until the next call.
Document::Impl::Fit Document::Impl::fits(const ChangeData& c) {
    std::size_t have = actor_changes(c.actor);
    if (c.seq <= have) {
        refusal = "a change was refused: another change already holds its actor's sequence number";
        return Fit::Reject;
    }
    // A gap in the actor's numbers: the change waits for its actor's previous change, and its
    // dependencies are not looked at yet.
    if (c.seq > have + 1) {
        lacks_dep = false;
        return Fit::Wait;
    }
    // Here c is the actor's next change. An id is a counter and an actor, so a counter used again
    // would give two things the same id.
    if (have > 0 && c.start_op <= spans[actor_spans[c.actor].back()].end_op) {
        refusal = "a change was refused: its counters do not follow its actor's earlier changes";
        return Fit::Reject;
    }
    dep_scratch.clear();
    for (const auto& d : c.deps) {
        // Most changes follow the one applied just before them.
        std::optional<std::uint32_t> i;
        if (!hashes.empty() && hashes.back() == d) {
            i = static_cast<std::uint32_t>(hashes.size() - 1);
        } else {
            i = by_hash.find(d, hashes);
        }
        if (!i) {
            // Only the first missing dependency is noted. Once that is applied, the change is
            // checked again and may then wait for the next one.
            lacks_dep = true;
            lacked_dep = d;
            return Fit::Wait;
        }
        dep_scratch.push_back(*i);
    }
    // A change's first counter is one past the highest counter of what it depends on, which is
    // how counters stay far below their limit; one that jumps ahead would leave the replicas that
    // take it no room for their own edits.
    std::uint64_t highest = 0;
    for (auto i : dep_scratch) {
        highest = std::max<std::uint64_t>(highest, end_op_of(i));
    }
    // Dependencies ending at 30 and 42 allow a start of 43 at most; a change without dependencies
    // can start no later than 1.
    if (c.start_op > highest + 1) {
        refusal = "a change was refused: its counters run ahead of the changes it depends on";
        return Fit::Reject;
    }
    // Comes last because it needs dep_scratch to hold all the dependencies.
    if (const char* why = outside_history(c)) {
        refusal = why;
        return Fit::Reject;
    }
    return Fit::Apply;
}

// Updates the current content and appends the op to the history. The op is stored even when its
// object is missing or of another kind, since the change must still be reproducible for other
// replicas.
void Document::Impl::apply_op(const OpData& op, Id id) {
    StoredOp s;
    s.type = op.type;
    s.kind = op.kind;
    s.obj = op.obj;
    Object* o = object(op.obj);
    auto set_key = [&](const Value& v, bool present) {
        if (!o || o->kind != Kind::Map) {
            return;
        }
        detail::MapEntry& e = o->entries[op.key];
        // The greater op id wins whatever the order of arrival, so replicas end with the same
        // entry. A new entry has no op yet and takes the first one.
        if (e.op.none() || op_greater(id, e.op)) {
            e = {id, v, present};
        }
    };
    // Actor numbers are local to this document, so the sequence gets this comparison to order
    // actors by.
    auto less = [this](std::uint32_t a, std::uint32_t b) { return actor_less(a, b); };
    switch (op.type) {
        case OpType::Put:
            s.key = intern_key(op.key);
            s.aux = static_cast<std::uint32_t>(values.size());
            // The history needs its own copy, since the map entry can be overwritten by a later
            // op.
            values.push_back(op.value);
            set_key(op.value, true);
            break;
        case OpType::PutObject: {
            s.key = intern_key(op.key);
            Value v = Value::object(op.kind, to_obj(id));
            set_key(v, true);
            // Created even when a greater op holds the key, because other ops may still name this
            // object by its id.
            if (o && o->kind == Kind::Map) {
                create(id, op.kind);
            }
            break;
        }
        case OpType::PutNamed: {
            s.key = intern_key(op.key);
            if (o && o->kind == Kind::Map) {
                // The id follows from the map, key and kind and not from the op, so a second op
                // naming the same object finds it and keeps its content.
                Id named = named_id(to_obj(op.obj), op.key, op.kind);
                set_key(Value::object(op.kind, to_obj(named)), true);
                if (!object(named)) {
                    create(named, op.kind);
                }
                // This op's change is the next one recorded.
                named_makers[detail::obj_key(named)].push_back(
                    static_cast<std::uint32_t>(hashes.size()));
            }
            break;
        }
        case OpType::DeleteKey:
            s.key = intern_key(op.key);
            // The entry stays and remembers the deleting op, so that a lesser put arriving later
            // cannot bring the key back.
            set_key(Value{}, false);
            break;
        case OpType::Insert:
        case OpType::InsertObject: {
            s.a = op.left;
            s.b = op.right;
            Value v = op.value;
            if (op.type == OpType::InsertObject) {
                v = Value::object(op.kind, to_obj(id));
            }
            if (o && o->kind == Kind::List) {
                s.aux = static_cast<std::uint32_t>(o->values.size());
                o->values.push_back(v);
                o->seq->integrate(id, op.left, op.right, 1, s.aux, less);
                if (op.type == OpType::InsertObject) {
                    create(id, op.kind);
                }
            } else {
                // There is no list to hold the value, so it goes to the shared pool and the flag
                // tells op_data where to look.
                s.orphan = true;
                s.aux = static_cast<std::uint32_t>(values.size());
                values.push_back(v);
            }
            break;
        }
        case OpType::InsertText:
            s.a = op.left;
            s.b = op.right;
            s.len = static_cast<std::uint32_t>(op.text.size());
            // Text that would pass the 32-bit offset limit goes to the orphan pool as well.
            if (o && o->kind == Kind::Text && o->chars.size() + op.text.size() < UINT32_MAX) {
                s.aux = static_cast<std::uint32_t>(o->chars.size());
                o->chars += op.text;
                o->seq->integrate(id, op.left, op.right, s.len, s.aux, less);
            } else {
                s.orphan = true;
                s.aux = static_cast<std::uint32_t>(orphan_text.size());
                orphan_text += op.text;
            }
            break;
        case OpType::Delete:
            s.a = op.target;
            s.len = op.len;
            if (o && o->seq) {
                o->seq->remove(op.target, op.len);
                o->seq->reset_cursor();
            }
            break;
    }
    // Exactly one stored op for each op applied; record_change counts a change's ops by the growth
    // of this array.
    store(s);
}

// Needs dep_scratch from a fits() that has just answered Apply for this change. The ops take
// consecutive counters: if the first starts at 10 and is 3 wide, the next starts at 13.
void Document::Impl::apply_remote(const ChangeData& c, const ChangeHash& h) {
    auto op_begin = static_cast<std::uint32_t>(ops.size());
    std::uint32_t ctr = c.start_op;
    for (const OpData& op : c.ops) {
        apply_op(op, Id{ctr, c.actor});
        ctr += detail::op_width(op);
    }
    // Recorded only after its ops, so hashes.size() is this change's index while they are applied,
    // as PutNamed relies on.
    record(c, h, op_begin, dep_scratch);
}

// Copies of applied or waiting changes are dropped first, which makes receiving a batch twice
// harmless.
void Document::Impl::take(const ChangeData& c, const ChangeHash& h, std::string& refused) {
    if (known(c, h)) {
        return;
    }
    // What depends on a change refused in this batch waits for nothing that will come.
    if (std::any_of(c.deps.begin(), c.deps.end(),
                    [&](const ChangeHash& d) { return refused_here.count(d) > 0; })) {
        refused = "a change was refused: it depends on a refused change";
        refused_here.insert(h);
        return;
    }
    switch (fits(c)) {
        case Fit::Apply:
            apply_remote(c, h);
            // Only an applied change can wake others, so the other two cases need no drain.
            drain(refused);
            break;
        case Fit::Wait:
            enqueue(c, h);
            break;
        case Fit::Reject:
            refused = refusal;
            // Remembered until the end of the batch, so that changes depending on this one are
            // refused instead of waiting.
            refused_here.insert(h);
            break;
    }
}

// Changes applied before a failure stay applied. A decoding error is reported ahead of a refusal,
// and of several refusals the last one gives the message. Changes that merely wait are no error.
Status Document::Impl::apply_batch(std::span<const std::uint8_t> bytes) {
    if (in_txn) {
        return Error{"commit the open transaction before applying changes"};
    }
    std::string refused;
    refused_here.clear();
    auto decoded = detail::decode_batch(
        bytes, actors, [&](const ChangeData& c, const ChangeHash& h) { take(c, h, refused); },
        [&](const detail::BatchRun& run) {
            detail::RunFate fate = take_run(run);
            if (fate == detail::RunFate::Refused) {
                refused = refusal;
            }
            // apply_run only lists what it wakes, so the waiting changes are looked at here.
            drain(refused);
            return fate;
        });
    drain(refused);
    refused_here.clear();
    if (!decoded.ok()) {
        return decoded;
    }
    if (!refused.empty()) {
        return Error{refused};
    }
    return Done{};
}

std::vector<std::uint8_t> Document::Impl::batch(const std::vector<std::uint32_t>& indices,
                                                bool for_save) const {
    detail::BatchWriter w(actors, for_save);
    // Batch positions by change index: an array for much of the history, a hash map for a few
    // changes, so that sending one keystroke does not cost an array the size of the history.
    bool dense = indices.size() * 8 >= change_total();
    std::vector<std::int64_t> flat(dense ? change_total() : 0, -1);
    std::unordered_map<std::uint32_t, std::int64_t> sparse;
    auto position = [&](std::uint32_t i) -> std::int64_t {
        if (dense) {
            return flat[i];
        }
        auto it = sparse.find(i);
        return it == sparse.end() ? -1 : it->second;
    };
    std::vector<std::int64_t> dep_pos;
    ChangeData c;
    for (std::size_t k = 0; k < indices.size(); ++k) {
        std::uint32_t i = indices[k];
        dep_pos.clear();
        for_each_dep(i, [&](std::uint32_t d) { dep_pos.push_back(position(d)); });
        change_data(i, c);
        w.add(c, dep_pos, &hashes[i]);
        if (dense) {
            flat[i] = static_cast<std::int64_t>(k);
        } else {
            sparse[i] = static_cast<std::int64_t>(k);
        }
    }
    if (for_save) {
        // Received changes still waiting for their dependencies go along, so that saving and
        // loading loses nothing a replica was given.
        auto at = static_cast<std::int64_t>(indices.size());
        std::unordered_map<ChangeHash, std::int64_t, detail::ChangeHashOf> written;
        for (const Queued& q : queue) {
            if (!q.live) {
                continue;
            }
            if (q.run) {
                // A kept run: its changes follow the one before it, one after the other.
                ChangeData x = q.change;
                std::uint64_t end = std::uint64_t{x.start_op} + detail::op_width(x.ops[0]) - 1;
                ChangeHash prev = q.hash;
                for (std::uint64_t j = 0; j < q.run_count; ++j) {
                    detail::step_run(q.run_kind, q.typed, x, end, prev, j);
                    dep_pos.assign(1, j > 0 ? at - 1 : -1);
                    if (j == 0) {
                        if (auto it = written.find(prev); it != written.end()) {
                            dep_pos[0] = it->second;
                        }
                    }
                    prev = detail::hash_change(x, actors);
                    w.add(x, dep_pos, &prev);
                    written[prev] = at++;
                }
                continue;
            }
            dep_pos.clear();
            for (const auto& h : q.change.deps) {
                auto i = by_hash.find(h, hashes);
                auto it = written.find(h);
                dep_pos.push_back(i ? position(*i) : it != written.end() ? it->second : -1);
            }
            w.add(q.change, dep_pos, &q.hash);
            written[q.hash] = at++;
        }
    }
    return w.finish();
}

// Commits first so that an open transaction is saved too. The change indices already run in
// dependency order, as batch needs.
std::vector<std::uint8_t> Document::save() {
    commit();
    std::vector<std::uint32_t> all(impl_->change_total());
    for (std::uint32_t i = 0; i < all.size(); ++i) {
        all[i] = i;
    }
    return impl_->batch(all, true);
}

// For a chain 0, 1, 2, 3 and a remote head at 1, the walk collects 3 and 2, then meets 1 as known
// there and stops. The batch holds 2 and 3.
std::vector<std::uint8_t> Document::changes_since(std::span<const ChangeHash> heads) {
    commit();
    Impl& d = *impl_;
    // Walks back from this replica's heads in falling change index, which is a topological
    // order (dependencies are applied first), marking what the other side's heads lead to, and
    // stops once everything left to visit is known there: the cost follows what is sent and the
    // stretch of history where the two sides part, not the length of the history.
    std::priority_queue<std::uint32_t> todo;
    // The mark can only turn from false to true. Everything depending on a change has a higher
    // index and is popped earlier, so the mark is final when the change itself is popped.
    std::unordered_map<std::uint32_t, bool> known_there;
    std::size_t unknown_left = 0;
    auto visit = [&](std::uint32_t i, bool theirs) {
        auto [it, fresh] = known_there.emplace(i, theirs);
        if (fresh) {
            todo.push(i);
            unknown_left += theirs ? 0 : 1;
        } else if (theirs && !it->second) {
            it->second = true;
            --unknown_left;
        }
    };
    for (const auto& h : heads) {
        // A head this replica does not have is skipped. The batch may then hold changes the other
        // side already has, which it drops as known.
        if (auto i = d.by_hash.find(h, d.hashes)) {
            visit(*i, true);
        }
    }
    for (auto i : d.heads) {
        visit(i, false);
    }
    std::vector<std::uint32_t> out;
    while (unknown_left > 0) {
        std::uint32_t i = todo.top();
        todo.pop();
        bool theirs = known_there[i];
        if (!theirs) {
            --unknown_left;
            out.push_back(i);
        }
        d.for_each_dep(i, [&](std::uint32_t dep) { visit(dep, theirs); });
    }
    // The walk collected falling indices; batch needs dependencies first.
    std::reverse(out.begin(), out.end());
    return d.batch(out, false);
}

// Actor 0 is this replica. With five local changes and after_seq 3, changes 4 and 5 are sent; 0
// sends them all, and a number at or past the last gives an empty batch.
std::vector<std::uint8_t> Document::local_changes(std::uint64_t after_seq) {
    commit();
    std::vector<std::uint32_t> out;
    for (std::uint64_t s = after_seq + 1; s <= impl_->actor_changes(0); ++s) {
        out.push_back(impl_->change_at(0, static_cast<std::uint32_t>(s)));
    }
    return impl_->batch(out, false);
}

Status Document::apply_changes(std::span<const std::uint8_t> bytes) {
    // apply_batch refuses to work while a transaction is open.
    commit();
    return impl_->apply_batch(bytes);
}

// Unlike apply_changes, which keeps what it could apply, any refusal or decoding error here
// discards the whole document. Changes still waiting for others do not make the load fail.
Result<Document> Document::load(std::span<const std::uint8_t> bytes, std::optional<ActorId> actor) {
    Document doc = actor ? Document(*actor) : Document();
    auto st = doc.impl_->apply_batch(bytes);
    if (!st.ok()) {
        return Error{st.error()};
    }
    return doc;
}

}  // namespace velm_crdt
