// Document: the changes that arrived before what they need, indexed by what they wait for.
#include "crdt/document.h"
#include "crdt/document_internal.h"

namespace velm_crdt {

namespace {

// Key of wait_seq: actor 2 with sequence number 5 gives 0x0000000200000005.
std::uint64_t seq_key(std::uint32_t actor, std::uint32_t seq) {
    return (static_cast<std::uint64_t>(actor) << 32) | seq;
}

}  // namespace

// Must directly follow a fits() that answered Wait, because index_waiting reads what that call
// found lacking.
void Document::Impl::enqueue(const detail::ChangeData& c, const ChangeHash& h) {
    auto q = static_cast<std::uint32_t>(queue.size());
    Queued e;
    e.hash = h;
    e.change = c;
    e.live = true;
    queue.push_back(std::move(e));
    // Lets known() drop a second copy, and take_run see that a run's preceding change is waiting.
    queued.insert(h);
    ++queue_live;
    ++queued_total;
    index_waiting(q, queue.back().change);
}

void Document::Impl::keep_run(const detail::BatchRun& run) {
    auto q = static_cast<std::uint32_t>(queue.size());
    Queued e;
    e.hash = run.before_hash;
    e.change = run.before;
    e.live = true;
    e.run = true;
    e.run_kind = run.kind;
    e.typed = std::u32string(run.typed);
    e.run_count = run.count;
    queue.push_back(std::move(e));
    ++queue_live;
    queued_total += run.count;
    wait_change.emplace(run.before_hash, q);  // it waits for the change before it
    kept_runs.emplace(run.before_hash, q);
}

bool Document::Impl::run_kept(const detail::BatchRun& run) const {
    // A run after the same change, of the same kind and at least as long, holds this one: the
    // changes of a run follow from the change before it.
    auto [from, to] = kept_runs.equal_range(run.before_hash);
    for (auto it = from; it != to; ++it) {
        const Queued& e = queue[it->second];
        if (e.live && e.run && e.run_kind == run.kind && e.run_count >= run.count &&
            std::u32string_view(e.typed).substr(0, run.typed.size()) == run.typed) {
            return true;
        }
    }
    return false;
}

void Document::Impl::apply_kept_run(const Queued& run, std::string& refused) {
    const detail::ChangeData& before = run.change;
    std::uint64_t end = std::uint64_t{before.start_op} + detail::op_width(before.ops[0]) - 1;
    std::vector<ChangeHash> run_hashes;
    std::vector<detail::ChangeData> steps;  // only when it goes one by one
    // Woken when the change before it was applied: the run's history is known now.
    const detail::BatchRun probe{
        run.run_kind, before,        run.hash,
        run.typed,    run.run_count, [&] { return std::span<const ChangeHash>(run_hashes); }};
    std::uint64_t redeleting = run.run_count;
    if (auto at = by_hash.find(run.hash, hashes)) {
        redeleting = first_redeleting(probe, *at);
    }
    if (redeleting == 0) {
        refuse_run(probe, detail::k_redeletes);
        refused = refusal;
        return;
    }
    detail::ChangeData x = before;
    std::uint64_t e = end;
    for (std::uint64_t j = 0; j < run.run_count; ++j) {
        detail::step_run(run.run_kind, run.typed, x, e, j == 0 ? run.hash : run_hashes.back(), j);
        run_hashes.push_back(detail::hash_change(x, actors));
    }
    detail::BatchRun whole{run.run_kind,  before,
                           run.hash,      run.typed,
                           run.run_count, [&] { return std::span<const ChangeHash>(run_hashes); }};
    // From a change that deletes again what its history deleted on, the changes are refused
    // one by one.
    if (redeleting == run.run_count && apply_run(whole)) {
        return;
    }
    x = before;
    e = end;
    for (std::uint64_t j = 0; j < run.run_count; ++j) {
        detail::step_run(run.run_kind, run.typed, x, e, j == 0 ? run.hash : run_hashes[j - 1], j);
        take(x, run_hashes[j], refused);
    }
}

void Document::Impl::index_waiting(std::uint32_t q, const detail::ChangeData& c) {
    if (lacks_dep) {
        wait_change.emplace(lacked_dep, q);
    } else {
        // fits() waits on the sequence only when c.seq is at least 2, so the subtraction cannot
        // wrap.
        wait_seq.emplace(seq_key(c.actor, c.seq - 1), q);
    }
}

// The slot itself stays, because the wait indexes and `ready` refer to entries by position.
void Document::Impl::drop_waiting(std::uint32_t q) {
    Queued& e = queue[q];
    e.live = false;
    if (e.run) {
        queued_total -= e.run_count;
    } else {
        queued.erase(e.hash);
        --queued_total;
    }
    e.change = {};
    e.typed.clear();
    --queue_live;
}

// Only lists the woken entries. Applying them here would start on another change while this one is
// half recorded.
void Document::Impl::note_applied(std::uint32_t actor, std::uint32_t seq, const ChangeHash& h) {
    if (queue_live == 0) {
        return;
    }
    auto wake = [&](auto& index, const auto& key) {
        auto [from, to] = index.equal_range(key);
        for (auto it = from; it != to; ++it) {
            ready.push_back(it->second);
        }
        index.erase(from, to);
    };
    wake(wait_change, h);
    wake(wait_seq, seq_key(actor, seq));
}

void Document::Impl::drain(std::string& refused) {
    // Applying a woken change wakes others; they join the list this loop works through.
    if (draining) {
        return;
    }
    draining = true;
    while (!ready.empty()) {
        std::uint32_t q = ready.back();
        ready.pop_back();
        if (!queue[q].live) {
            continue;
        }
        if (queue[q].run) {
            // Woken when the change before it was applied.
            Queued run = std::move(queue[q]);
            queue[q].run = true;
            queue[q].run_count = run.run_count;
            drop_waiting(q);
            apply_kept_run(run, refused);
            continue;
        }
        if (by_hash.find(queue[q].hash, hashes)) {
            drop_waiting(q);  // arrived again meanwhile and applied
            continue;
        }
        switch (fits(queue[q].change)) {
            case Fit::Apply: {
                detail::ChangeData c = std::move(queue[q].change);
                ChangeHash h = queue[q].hash;
                drop_waiting(q);
                apply_remote(c, h);
                break;
            }
            case Fit::Wait:
                index_waiting(q, queue[q].change);
                break;
            case Fit::Reject:
                refused = refusal;
                refused_here.insert(queue[q].hash);
                drop_waiting(q);
                break;
        }
    }
    draining = false;
    if (queue_live == 0 && !queue.empty()) {
        queue.clear();
        queued.clear();
        wait_change.clear();
        wait_seq.clear();
        kept_runs.clear();
    }
}

}  // namespace velm_crdt
