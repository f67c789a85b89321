// The record through which the interface thread interrupts the statement the worker is running.
// Filled by the worker only while a request executes; its mutex is held only for a copy or a
// compare-and-clear, never while a statement runs or a cancellation is sent.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

#include "engines/cancel_token.h"
#include "engines/uuid.h"

namespace db {

// Counts the interruptions started whose request has not yet reached the server. Shared with the
// cancellation threads, which may outlive the worker.
class CancelDeliveries {
  public:
    void started();
    void delivered();
    // Blocks until every started interruption is delivered, at most `bound`.
    void wait(std::chrono::milliseconds bound);

  private:
    std::mutex mutex_;
    std::condition_variable idle_;
    std::uint64_t in_flight_ = 0;
};

class CancelSlot {
  public:
    // Worker: the Run (connection_id, serial) starts with this token. Serial 0 marks work that
    // no Run owns (a page, a catalogue load): only closing the worker interrupts it.
    void fill(CancelToken token, const Uuid& connection_id, std::uint64_t serial);
    // Worker: the request ended; empties the slot only if it still belongs to it.
    void clear(const Uuid& connection_id, std::uint64_t serial);
    // Interface: interrupts the Run when the slot holds exactly that one; true when started.
    bool cancel(const Uuid& connection_id, std::uint64_t serial);
    // Interface, when closing: interrupts whatever the slot holds.
    void cancel_any();
    // Whether the slot holds exactly this Run now.
    bool holds(const Uuid& connection_id, std::uint64_t serial) const;
    // Worker: waits (bounded) until every interruption started so far has reached the server.
    void wait_for_deliveries(std::chrono::milliseconds bound);

  private:
    mutable std::mutex mutex_;
    std::optional<CancelToken> token_;
    Uuid connection_id_;
    std::uint64_t serial_ = 0;
    std::shared_ptr<CancelDeliveries> deliveries_ = std::make_shared<CancelDeliveries>();
};

}  // namespace db
