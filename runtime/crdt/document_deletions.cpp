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

void DeletionIndex::split(Segments& m, std::uint32_t at) {
    auto it = m.upper_bound(at);
    if (it == m.end() || it->second.lo >= at) {
        return;  // no segment holds both at - 1 and at
    }
    Segment& upper = it->second;
    Segment lower{upper.lo, upper.first, nullptr};
    if (upper.more) {
        lower.more = std::make_unique<std::vector<Deleter>>(*upper.more);
    }
    const std::int64_t offset = at - upper.lo;
    auto move = [&](Deleter& d) {
        d.seq = static_cast<std::uint32_t>(std::int64_t{d.seq} + std::int64_t{d.step} * offset);
    };
    move(upper.first);
    if (upper.more) {
        std::for_each(upper.more->begin(), upper.more->end(), move);
    }
    upper.lo = at;
    m.emplace_hint(it, at, std::move(lower));
}

bool DeletionIndex::beside_last(std::uint32_t owner, std::uint64_t lo, std::uint64_t hi,
                                Segments::iterator& next) const {
    if (owner != last_owner_) {
        return false;
    }
    const Segments& m = owners_[owner];
    if (last_->second.lo == hi && (last_ == m.begin() || std::prev(last_)->first <= lo)) {
        next = last_;  // the range ends where the last segment begins
        return true;
    }
    if (last_->first == lo) {
        next = std::next(last_);  // it begins where the last segment ends
        return true;
    }
    return false;
}

void DeletionIndex::add(std::uint32_t owner, std::uint32_t lo, std::uint32_t len, Deleter d) {
    const std::uint64_t hi = std::uint64_t{lo} + len;
    if (len == 0 || hi > UINT32_MAX) {
        return;
    }
    if (owners_.size() <= owner) {
        owners_.resize(owner + 1);
        last_owner_ = UINT32_MAX;  // the maps moved
    }
    Segments& m = owners_[owner];
    Segments::iterator next;  // the first segment that ends after lo
    if (!beside_last(owner, lo, hi, next)) {
        next = m.upper_bound(lo);
    }
    last_owner_ = owner;
    if (next == m.end() || next->second.lo >= hi) {
        // A keystroke's deletion continues the record of the one before, forwards or backwards.
        auto continues = [](std::int64_t step) { return step >= -1 && step <= 1; };
        if (next != m.end() && next->second.lo == hi && next->second.alone() &&
            next->second.first.actor == d.actor) {
            Segment& s = next->second;
            const std::int64_t width = next->first - s.lo;
            const std::int64_t step =
                len > 1 ? d.step : (width > 1 ? s.first.step : std::int64_t{s.first.seq} - d.seq);
            if (continues(step) && std::int64_t{d.seq} + step * len == s.first.seq &&
                (width == 1 || s.first.step == step)) {
                s.lo = lo;
                s.first = {d.actor, d.seq, static_cast<std::int32_t>(step)};
                last_ = next;
                return;
            }
        }
        if (next != m.begin()) {
            auto p = std::prev(next);
            Segment& s = p->second;
            if (p->first == lo && s.alone() && s.first.actor == d.actor) {
                Deleter& e = s.first;
                const std::int64_t width = lo - s.lo;
                const std::int64_t step = width > 1 ? e.step : std::int64_t{d.seq} - e.seq;
                if (continues(step) && std::int64_t{e.seq} + step * width == d.seq &&
                    (len == 1 || d.step == step)) {
                    // Its key moves to the new end without a new node.
                    e.step = static_cast<std::int32_t>(step);
                    auto node = m.extract(p);
                    node.key() = static_cast<std::uint32_t>(hi);
                    last_ = m.insert(next, std::move(node));
                    return;
                }
            }
        }
        last_ = m.emplace_hint(next, static_cast<std::uint32_t>(hi), Segment{lo, d, nullptr});
        return;
    }
    last_ = next;
    split(m, lo);
    split(m, static_cast<std::uint32_t>(hi));
    std::uint64_t at = lo;
    for (auto it = m.upper_bound(lo); at < hi;) {
        const Deleter here{
            d.actor,
            static_cast<std::uint32_t>(std::int64_t{d.seq} + std::int64_t{d.step} * (at - lo)),
            d.step};
        if (it == m.end() || it->second.lo > at) {
            const std::uint64_t gap_end =
                it == m.end() ? hi : std::min<std::uint64_t>(hi, it->second.lo);
            m.emplace_hint(it, static_cast<std::uint32_t>(gap_end),
                           Segment{static_cast<std::uint32_t>(at), here, nullptr});
            at = gap_end;
        } else {
            if (!it->second.more) {
                it->second.more = std::make_unique<std::vector<Deleter>>();
            }
            it->second.more->push_back(here);
            at = it->first;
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
