// The record through which the interface thread interrupts the statement the worker is running.
// Filled by the worker only for the duration of a Run; its mutex is held only for a copy or a
// compare-and-clear, never while a statement runs or a cancellation is sent.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>

#include "engines/cancel_token.h"
#include "engines/uuid.h"

namespace db {

class CancelSlot {
  public:
    // Worker: the Run (connection_id, serial) starts with this token.
    void fill(CancelToken token, const Uuid& connection_id, std::uint64_t serial);
    // Worker: the Run ended; empties the slot only if it still belongs to that Run.
    void clear(const Uuid& connection_id, std::uint64_t serial);
    // Interface: a copy of the token when the slot holds exactly that Run.
    std::optional<CancelToken> token_for(const Uuid& connection_id, std::uint64_t serial) const;

  private:
    mutable std::mutex mutex_;
    std::optional<CancelToken> token_;
    Uuid connection_id_;
    std::uint64_t serial_ = 0;
};

}  // namespace db
