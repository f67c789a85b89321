// Loads the system's font configuration on a thread of its own while the platform connects, so
// the first text measured on the interface thread finds it loaded instead of reading it there.
#pragma once

#include <thread>

namespace velm_ui::launch {

class FontWarmup {
  public:
    FontWarmup();
    ~FontWarmup();
    FontWarmup(const FontWarmup&) = delete;
    FontWarmup& operator=(const FontWarmup&) = delete;

    // Waits for the configuration: called before the first text is measured, which would
    // otherwise load a second one beside it.
    void join();

  private:
    std::thread thread_;
};

}  // namespace velm_ui::launch
