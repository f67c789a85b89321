// A thread-safe handle that wakes the window: any thread may call wake(); the host then runs
// the root's document-sync hook and a frame soon on the interface thread. Repeated wakes before
// the host gets to them coalesce into one. Copies share the target; after the window is gone
// wake() does nothing.
#pragma once

#include <memory>

namespace velm_ui::host {

struct WakeTarget;

class WakeHandle {
  public:
    WakeHandle() = default;
    explicit WakeHandle(std::shared_ptr<WakeTarget> target) : target_(std::move(target)) {}
    void wake() const;
    explicit operator bool() const { return static_cast<bool>(target_); }

  private:
    std::shared_ptr<WakeTarget> target_;
};

}  // namespace velm_ui::host
