// The window's local query history: the statements that recently produced a result, newest
// last. It lives only in the session's memory; it is never written or shared.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "engines/uuid.h"

namespace db {

struct HistoryEntry {
    std::string statement;  // exactly the text sent to the worker
    std::string summary;    // the result's summary line
    std::uint64_t generation = 0;
    Uuid connection_id;
};

class History {
  public:
    static constexpr std::size_t k_capacity = 20;

    // Appends the entry and drops the oldest once more than 20 are held.
    void record(HistoryEntry entry);
    // The first entry, oldest first, with both values equal; null when none (aged out or never
    // recorded).
    const HistoryEntry* find(const Uuid& connection_id, std::uint64_t generation) const;

    // What the search offers: the entries of one connection, oldest first.
    std::vector<const HistoryEntry*> entries_of(const Uuid& connection_id) const;

    const std::deque<HistoryEntry>& entries() const { return entries_; }
    std::size_t size() const { return entries_.size(); }
    bool empty() const { return entries_.empty(); }

  private:
    std::deque<HistoryEntry> entries_;
};

}  // namespace db
