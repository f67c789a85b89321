/*
 * Appends at the back and evicts from the front, so both lookups scan oldest first. The pointers
 * they return refer to entries still inside the deque and stay usable until a later record drops
 * that entry.
 */
#include "engines/history.h"

#include <utility>

namespace db {

void History::record(HistoryEntry entry) {
    entries_.push_back(std::move(entry));
    while (entries_.size() > k_capacity) {
        entries_.pop_front();
    }
}

const HistoryEntry* History::find(const Uuid& connection_id, std::uint64_t generation) const {
    for (const HistoryEntry& entry : entries_) {
        if (entry.connection_id == connection_id && entry.generation == generation) {
            return &entry;
        }
    }
    return nullptr;
}

std::vector<const HistoryEntry*> History::entries_of(const Uuid& connection_id) const {
    std::vector<const HistoryEntry*> out;
    for (const HistoryEntry& entry : entries_) {
        if (entry.connection_id == connection_id) {
            out.push_back(&entry);
        }
    }
    return out;
}

}  // namespace db
