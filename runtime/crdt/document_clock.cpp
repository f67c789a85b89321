// Per-actor views of the history, for a replica that knows how far it has each actor (a relay
// store) rather than which heads it holds.
#include <algorithm>

#include "crdt/document_internal.h"

namespace velm_crdt {

std::vector<std::pair<ActorId, std::uint64_t>> Document::clock() const {
    std::vector<std::pair<ActorId, std::uint64_t>> out;
    for (std::uint32_t i = 0; i < impl_->actors.ids.size(); ++i) {
        if (std::uint64_t n = impl_->actor_changes(i); n > 0) {
            out.emplace_back(impl_->actors.ids[i], n);
        }
    }
    std::sort(out.begin(), out.end());
    return out;
}

std::vector<std::uint8_t> Document::changes_of(const ActorId& actor, std::uint64_t after_seq) {
    commit();
    Impl& d = *impl_;
    auto it = d.actors.index.find(actor);
    if (it == d.actors.index.end()) {
        return {};
    }
    const std::uint32_t a = it->second;
    const std::uint32_t n = d.actor_changes(a);
    if (after_seq >= n) {
        return {};
    }
    std::vector<std::uint32_t> indices;
    indices.reserve(n - after_seq);
    for (std::uint64_t s = after_seq + 1; s <= n; ++s) {
        indices.push_back(d.change_at(a, static_cast<std::uint32_t>(s)));
    }
    return d.batch(indices, false);
}

}  // namespace velm_crdt
