// Document: which changes deleted which elements, and the deletions that would delete again what
// their own history deleted. An author deletes only the elements it sees, so an element deleted
// twice was deleted by changes concurrent with each other; one deleted again after its deletion
// was seen is a forgery (a few bytes of deletion run could make a change per tombstone, again
// and again). Whether a change does so is a property of the change and its history, so every
// replica decides alike, whatever the order the changes came in.
#include <algorithm>

#include "crdt/document.h"
#include "crdt/document_internal.h"

namespace velm_crdt {

namespace detail {

DeletionIndex::Segments::iterator DeletionIndex::split(Segments& m, std::uint32_t at) {
    auto it = m.upper_bound(at);
    if (it == m.begin()) {
        return it;
    }
    auto p = std::prev(it);
    if (p->first == at) {
        return p;
    }
    if (p->second.hi <= at) {
        return it;
    }
    Segment upper{p->second.hi, p->second.by};
    for (Deleter& d : upper.by) {
        d.seq = static_cast<std::uint32_t>(std::int64_t{d.seq} +
                                           std::int64_t{d.step} * (at - p->first));
    }
    p->second.hi = at;
    return m.emplace_hint(it, at, std::move(upper));
}

void DeletionIndex::add(std::uint32_t owner, std::uint32_t lo, std::uint32_t len, Deleter d) {
    const std::uint64_t hi = std::uint64_t{lo} + len;
    if (len == 0 || hi > UINT32_MAX) {
        return;
    }
    if (owners_.size() <= owner) {
        owners_.resize(owner + 1);
    }
    Segments& m = owners_[owner];
    auto next = m.lower_bound(lo);
    const bool overlaps = (next != m.end() && next->first < hi) ||
                          (next != m.begin() && std::prev(next)->second.hi > lo);
    if (!overlaps) {
        // A keystroke's deletion continues the record of the one before, forwards or backwards.
        auto continues = [](std::int64_t step) { return step >= -1 && step <= 1; };
        if (next != m.begin()) {
            auto p = std::prev(next);
            Segment& s = p->second;
            if (s.hi == lo && s.by.size() == 1 && s.by[0].actor == d.actor) {
                Deleter& e = s.by[0];
                const std::int64_t width = s.hi - p->first;
                const std::int64_t step = width > 1 ? e.step : std::int64_t{d.seq} - e.seq;
                if (continues(step) && std::int64_t{e.seq} + step * width == d.seq &&
                    (len == 1 || d.step == step)) {
                    e.step = static_cast<std::int32_t>(step);
                    s.hi = static_cast<std::uint32_t>(hi);
                    return;
                }
            }
        }
        if (next != m.end() && next->first == hi && next->second.by.size() == 1 &&
            next->second.by[0].actor == d.actor) {
            const Deleter& e = next->second.by[0];
            const std::int64_t width = next->second.hi - next->first;
            const std::int64_t step =
                len > 1 ? d.step : (width > 1 ? e.step : std::int64_t{e.seq} - d.seq);
            if (continues(step) && std::int64_t{d.seq} + step * len == e.seq &&
                (width == 1 || e.step == step)) {
                Segment merged{next->second.hi,
                               {Deleter{d.actor, d.seq, static_cast<std::int32_t>(step)}}};
                next = m.erase(next);
                m.emplace_hint(next, lo, std::move(merged));
                return;
            }
        }
        m.emplace_hint(next, lo, Segment{static_cast<std::uint32_t>(hi), {d}});
        return;
    }
    split(m, lo);
    split(m, static_cast<std::uint32_t>(hi));
    std::uint64_t at = lo;
    auto it = m.lower_bound(lo);
    while (at < hi) {
        const Deleter here{
            d.actor,
            static_cast<std::uint32_t>(std::int64_t{d.seq} + std::int64_t{d.step} * (at - lo)),
            d.step};
        if (it == m.end() || it->first > at) {
            const std::uint64_t gap_end =
                it == m.end() ? hi : std::min<std::uint64_t>(hi, it->first);
            m.emplace_hint(it, static_cast<std::uint32_t>(at),
                           Segment{static_cast<std::uint32_t>(gap_end), {here}});
            at = gap_end;
        } else {
            it->second.by.push_back(here);
            at = it->second.hi;
            ++it;
        }
    }
}

}  // namespace detail

void Document::Impl::note_deletions(const detail::ChangeData& c) {
    for (const detail::OpData& op : c.ops) {
        if (op.type == detail::OpType::Delete) {
            deletions.add(op.target.actor, op.target.ctr, op.len, {c.actor, c.seq, 0});
        }
    }
}

std::uint64_t Document::Impl::first_redeleting(const detail::BatchRun& run, std::uint32_t before) {
    if ((run.kind != detail::RunKind::Backspace && run.kind != detail::RunKind::ForwardDelete) ||
        run.count >= UINT32_MAX) {
        return run.count;
    }
    const detail::OpData& op = run.before.ops[0];
    auto n = static_cast<std::uint32_t>(run.count);
    std::uint64_t lo = op.target.ctr;
    if (run.kind == detail::RunKind::Backspace) {
        if (lo < n) {
            return run.count;  // refused one by one
        }
        lo -= n;
    } else {
        lo += op.len;
        if (lo + n >= detail::k_named_counter) {
            return run.count;
        }
    }
    // The run's history is the change before it and that one's: the run's own changes delete
    // other elements.
    std::uint32_t low = 0;
    std::uint32_t high = 0;
    if (!deletions.deleted_within(
            op.target.actor, static_cast<std::uint32_t>(lo), n,
            [&](std::uint32_t actor) { return seq_reached(before, actor); }, low, high)) {
        return run.count;
    }
    // Change j deletes lo + n - 1 - j backwards, lo + j forwards.
    return run.kind == detail::RunKind::Backspace ? lo + n - 1 - high : low - lo;
}

}  // namespace velm_crdt
