#include "engines/cancel_slot.h"

#include <utility>

namespace db {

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

std::optional<CancelToken> CancelSlot::token_for(const Uuid& connection_id,
                                                 std::uint64_t serial) const {
    std::lock_guard lock(mutex_);
    if (!token_ || connection_id_ != connection_id || serial_ != serial) {
        return std::nullopt;
    }
    return token_;
}

}  // namespace db
