// Document: the changes that arrived before what they need, indexed by what they wait for.
#include "crdt/document.h"
#include "crdt/document_internal.h"

namespace velm_crdt {

namespace {

std::uint64_t seq_key(std::uint32_t actor, std::uint32_t seq) {
    return (static_cast<std::uint64_t>(actor) << 32) | seq;
}

}  // namespace

void Document::Impl::enqueue(const detail::ChangeData& c, const ChangeHash& h) {
    auto q = static_cast<std::uint32_t>(queue.size());
    queue.push_back({h, c, true});
    queued.insert(h);
    ++queue_live;
    index_waiting(q, queue.back().change);
}

void Document::Impl::index_waiting(std::uint32_t q, const detail::ChangeData& c) {
    if (lacks_dep) {
        wait_change.emplace(lacked_dep, q);
    } else {
        wait_seq.emplace(seq_key(c.actor, c.seq - 1), q);
    }
}

void Document::Impl::drop_waiting(std::uint32_t q) {
    Queued& e = queue[q];
    e.live = false;
    queued.erase(e.hash);
    e.change = {};
    --queue_live;
}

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
    while (!ready.empty()) {
        std::uint32_t q = ready.back();
        ready.pop_back();
        if (!queue[q].live) {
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
                drop_waiting(q);
                break;
        }
    }
    if (queue_live == 0 && !queue.empty()) {
        queue.clear();
        queued.clear();
        wait_change.clear();
        wait_seq.clear();
    }
}

}  // namespace velm_crdt
