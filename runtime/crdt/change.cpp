// Changes as values: op widths and the actor table.
#include "crdt/change.h"

#include <cstring>

namespace velm_crdt::detail {

// Gives the counters an op takes up, so a three-character insert uses 3 and a delete of any length
// 1, and maps actor ids to dense indexes.
std::uint32_t op_width(const OpData& op) {
    if (op.type == OpType::InsertText) {
        return static_cast<std::uint32_t>(op.text.size());
    }
    return 1;
}

std::size_t ActorHash::operator()(const ActorId& a) const {
    std::uint64_t h = 0;
    std::memcpy(&h, a.data(), 8);
    return static_cast<std::size_t>(h);
}

// Indexes follow first use; a repeated id keeps its own.
std::uint32_t ActorTable::intern(const ActorId& a) {
    auto [it, fresh] = index.emplace(a, static_cast<std::uint32_t>(ids.size()));
    if (fresh) {
        ids.push_back(a);
    }
    return it->second;
}

}  // namespace velm_crdt::detail
