// Document: whether what a received change names (the objects it edits, the elements its inserts
// stand beside and its deletions remove) was made in its own history. Only then is it present,
// whatever the order of arrival, on every replica that applies the change.
#include <algorithm>
#include <vector>

#include "crdt/document.h"
#include "crdt/document_internal.h"

namespace velm_crdt {

using detail::ChangeData;
using detail::Id;
using detail::OpData;
using detail::OpType;

namespace {

std::uint64_t reach_key(std::uint32_t span, std::uint32_t actor) {
    return (static_cast<std::uint64_t>(span) << 32) | actor;
}

// Lookups repeat along a history; the memo is a cache, dropped whole when it grows too big.
constexpr std::size_t k_max_memo = std::size_t{1} << 22;

}  // namespace

std::uint32_t Document::Impl::seq_reached(std::uint32_t change, std::uint32_t actor) {
    std::uint32_t si = span_of(change);
    const detail::ChangeSpan& s = spans[si];
    if (s.actor == actor) {
        return s.seq + (change - s.first);
    }
    // The later changes of a span depend only on the one before, of the span's own actor.
    return span_reach(si, actor);
}

std::uint32_t Document::Impl::span_reach(std::uint32_t span, std::uint32_t actor) {
    if (auto it = reach_memo.find(reach_key(span, actor)); it != reach_memo.end()) {
        return it->second;
    }
    if (reach_memo.size() > k_max_memo) {
        reach_memo.clear();
    }
    // Depth first without recursion: a span is settled once the spans of all its first change's
    // dependencies are.
    std::vector<std::uint32_t> stack{span};
    while (!stack.empty()) {
        std::uint32_t top = stack.back();
        if (reach_memo.count(reach_key(top, actor))) {
            stack.pop_back();
            continue;
        }
        const detail::ChangeSpan s = spans[top];
        std::uint32_t best = 0;
        bool settled = true;
        for (std::uint32_t k = 0; k < s.dep_count; ++k) {
            std::uint32_t d = deps[s.dep_begin + k];
            std::uint32_t ds = span_of(d);
            const detail::ChangeSpan& dspan = spans[ds];
            if (dspan.actor == actor) {
                best = std::max(best, dspan.seq + (d - dspan.first));
            } else if (auto it = reach_memo.find(reach_key(ds, actor)); it != reach_memo.end()) {
                best = std::max(best, it->second);
            } else {
                stack.push_back(ds);
                settled = false;
            }
        }
        if (settled) {
            reach_memo[reach_key(top, actor)] = best;
            stack.pop_back();
        }
    }
    return reach_memo[reach_key(span, actor)];
}

bool Document::Impl::change_of(Id id, std::uint32_t& change, std::uint32_t& seq) const {
    if (id.actor >= actor_spans.size() || actor_spans[id.actor].empty()) {
        return false;
    }
    const auto& list = actor_spans[id.actor];
    // An actor's counters grow with its sequence numbers, span after span.
    auto it =
        std::upper_bound(list.begin(), list.end(), id.ctr,
                         [&](std::uint32_t c, std::uint32_t si) { return c < spans[si].start_op; });
    if (it == list.begin()) {
        return false;
    }
    const detail::ChangeSpan& s = spans[*std::prev(it)];
    if (id.ctr > s.end_op) {
        return false;  // between two changes: no change made it
    }
    // The changes of a longer span are one counter wide each.
    std::uint32_t j = s.count == 1 ? 0 : id.ctr - s.start_op;
    change = s.first + j;
    seq = s.seq + j;
    return true;
}

const char* Document::Impl::outside_history(const ChangeData& c) {
    auto reached = [&](std::uint32_t actor) {
        if (actor == c.actor) {
            return c.seq;
        }
        std::uint32_t best = 0;
        for (auto d : dep_scratch) {
            best = std::max(best, seq_reached(d, actor));
        }
        return best;
    };
    if (c.seq > 1) {
        std::uint32_t best = 0;
        for (auto d : dep_scratch) {
            best = std::max(best, seq_reached(d, c.actor));
        }
        if (best + 1 != c.seq) {
            return "a change was refused: it does not depend on its actor's previous change";
        }
    }
    std::uint64_t own_end = c.start_op;
    for (const OpData& op : c.ops) {
        own_end += detail::op_width(op);
    }
    std::vector<std::uint64_t> own_named;  // named objects this change puts
    auto made_here = [&](Id id) {
        return id.actor == c.actor && id.ctr >= c.start_op && id.ctr < own_end;
    };
    auto in_history = [&](Id id) {
        if (id.none() || made_here(id)) {
            return true;
        }
        if (id.ctr == detail::k_named_counter) {
            std::uint64_t key = detail::obj_key(id);
            if (std::find(own_named.begin(), own_named.end(), key) != own_named.end()) {
                return true;
            }
            auto it = named_makers.find(key);
            if (it == named_makers.end()) {
                return false;
            }
            return std::any_of(it->second.begin(), it->second.end(), [&](std::uint32_t m) {
                const detail::ChangeSpan& s = spans[span_of(m)];
                return reached(s.actor) >= s.seq + (m - s.first);
            });
        }
        std::uint32_t change = 0;
        std::uint32_t seq = 0;
        // change_of finds a change of id's own actor.
        return change_of(id, change, seq) && reached(id.actor) >= seq;
    };
    // The elements this change inserted before the op at hand: (object, first counter, width).
    struct Made {
        Id obj;
        std::uint64_t first, width;
    };
    std::vector<Made> inserted;
    std::uint64_t ctr = c.start_op;
    auto inserted_here = [&](Id obj, std::uint64_t lo, std::uint64_t len) {
        // Covered piecewise: an insertion op may have been split by the typing around it.
        bool progress = true;
        while (len > 0 && progress) {
            progress = false;
            for (const Made& m : inserted) {
                if (m.obj == obj && lo >= m.first && lo < m.first + m.width) {
                    std::uint64_t take = std::min(len, m.first + m.width - lo);
                    lo += take;
                    len -= take;
                    progress = true;
                }
            }
        }
        return len == 0;
    };
    for (const OpData& op : c.ops) {
        const std::uint64_t op_ctr = ctr;
        ctr += detail::op_width(op);
        if (!in_history(op.obj)) {
            return "a change was refused: it edits an object made outside its history";
        }
        switch (op.type) {
            case OpType::Put:
            case OpType::PutObject:
            case OpType::DeleteKey:
                break;
            case OpType::PutNamed:
                own_named.push_back(detail::obj_key(named_id(to_obj(op.obj), op.key, op.kind)));
                break;
            case OpType::Insert:
            case OpType::InsertObject:
            case OpType::InsertText:
                if (!in_history(op.left) || !in_history(op.right)) {
                    return "a change was refused: it inserts beside an element made outside its "
                           "history";
                }
                inserted.push_back({op.obj, op_ctr, detail::op_width(op)});
                break;
            case OpType::Delete: {
                // The highest id of the range: an actor's lower ids were made no later.
                Id last{op.target.ctr + (op.len - 1), op.target.actor};
                if (std::uint64_t{op.target.ctr} + op.len - 1 >= detail::k_named_counter ||
                    !in_history(last)) {
                    return "a change was refused: it deletes an element made outside its history";
                }
                // Every id it deletes is an element of the object, in its history: made before
                // (there now), or inserted into it by an earlier op of this change. A deletion
                // names what exists, so that a run of them cannot outgrow the object.
                // A range may run from elements made before into this change's own.
                std::uint32_t older = op.len;
                if (made_here(last)) {
                    older = op.target.ctr < c.start_op ? c.start_op - op.target.ctr : 0;
                    if (!inserted_here(op.obj, std::uint64_t{op.target.ctr} + older,
                                       op.len - older)) {
                        return "a change was refused: it deletes what is not an element of its "
                               "object";
                    }
                }
                if (older > 0) {
                    const detail::Object* o = object(op.obj);
                    if (!o || !o->seq || o->seq->held(op.target, older) != older) {
                        return "a change was refused: it deletes what is not an element of its "
                               "object";
                    }
                    // Deleted before by a concurrent change only: its author saw it.
                    std::uint32_t low = 0;
                    std::uint32_t high = 0;
                    if (deletions.deleted_within(op.target.actor, op.target.ctr, older, reached,
                                                 low, high)) {
                        return detail::k_redeletes;
                    }
                }
                break;
            }
        }
    }
    return nullptr;
}

}  // namespace velm_crdt
