/*
 * Forwards a wake to the shared target; an empty handle does nothing.
 */
#include "ui/wake.h"

#include "ui/wake_internal.h"

namespace velm_ui::host {

void WakeHandle::wake() const {
    if (target_)
        target_->wake();
}

}  // namespace velm_ui::host
