// Per-actor views of the history, for carrying changes to a replica that knows only how far it
// has each actor (a relay's server), rather than which heads it holds.
#include "crdt/document.h"
#include "crdt/document_internal.h"

namespace velm_crdt {

std::vector<std::pair<ActorId, std::uint64_t>> Document::version() const {
    std::vector<std::pair<ActorId, std::uint64_t>> out;
    const Impl& d = *impl_;
    for (std::uint32_t a = 0; a < d.actors.ids.size(); ++a) {
        if (std::uint32_t n = d.actor_changes(a); n > 0) {
            out.emplace_back(d.actors.ids[a], n);
        }
    }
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
