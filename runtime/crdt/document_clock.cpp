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

}  // namespace velm_crdt
