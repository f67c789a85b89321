/*
 * Lets one thread interrupt the statement another thread runs, and lets the worker wait until no
 * interruption is still on its way. cancel and cancel_any copy the token and count the delivery
 * under the slot's mutex, then send after releasing it. The worker must clear the slot before it
 * waits: from then on a cancel finds the slot empty, or was counted already.
 */
#include "engines/cancel_slot.h"

#include <utility>

namespace db {

void CancelDeliveries::started() {
    std::lock_guard lock(mutex_);
    ++in_flight_;
}

void CancelDeliveries::delivered() {
    {
        std::lock_guard lock(mutex_);
        // Keeps the unsigned count from wrapping below zero, which would make every later wait run
        // to its bound.
        if (in_flight_ > 0) {
            --in_flight_;
        }
    }
    idle_.notify_all();
}

void CancelDeliveries::wait(std::chrono::milliseconds bound) {
    std::unique_lock lock(mutex_);
    // Returns at once when nothing is in flight, and after `bound` even if something still is.
    idle_.wait_for(lock, bound, [this] { return in_flight_ == 0; });
}

void CancelSlot::fill(CancelToken token, const Uuid& connection_id, std::uint64_t serial) {
    std::lock_guard lock(mutex_);
    token_ = std::move(token);
    connection_id_ = connection_id;
    serial_ = serial;
}

void CancelSlot::clear(const Uuid& connection_id, std::uint64_t serial) {
    std::lock_guard lock(mutex_);
    if (token_ && connection_id_ == connection_id && serial_ == serial) {
        token_.reset();
    }
}

bool CancelSlot::holds(const Uuid& connection_id, std::uint64_t serial) const {
    std::lock_guard lock(mutex_);
    return token_ && connection_id_ == connection_id && serial_ == serial;
}

bool CancelSlot::cancel(const Uuid& connection_id, std::uint64_t serial) {
    std::optional<CancelToken> token;
    {
        std::lock_guard lock(mutex_);
        if (!token_ || connection_id_ != connection_id || serial_ != serial) {
            return false;
        }
        token = token_;
        // Counted before the slot can be cleared, so the worker's wait after the run sees it.
        deliveries_->started();
    }
    // The callback shares ownership of the counter, so a delivery ending after the slot is gone
    // still has one to update.
    start_cancel(*token, [deliveries = deliveries_] { deliveries->delivered(); });
    return true;
}

void CancelSlot::cancel_any() {
    std::optional<CancelToken> token;
    {
        std::lock_guard lock(mutex_);
        if (!token_) {
            return;
        }
        token = token_;
        deliveries_->started();
    }
    start_cancel(*token, [deliveries = deliveries_] { deliveries->delivered(); });
}

void CancelSlot::wait_for_deliveries(std::chrono::milliseconds bound) {
    deliveries_->wait(bound);
}

}  // namespace db
