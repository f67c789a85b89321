// The application object the setup hook receives: the window title and the action registry
// (where the application registers its action decoders). One per process.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "ui/wake.h"

namespace velm_actions::action {
class Registry;
}
namespace velm_crdt {
class Relay;
}

namespace velm_ui::app {

class App {
  public:
    explicit App(std::string application_id);
    ~App();
    App(const App&) = delete;
    App& operator=(const App&) = delete;

    const std::string& application_id() const { return application_id_; }

    void set_window_title(std::string title);
    const std::string& window_title() const { return window_title_; }

    velm_actions::action::Registry& action_registry_mut();

    // Wakes the window from any thread (see wake.h).
    host::WakeHandle wake_handle() const { return wake_; }

    // A relay that shares the workspace document beyond its folder: set by the setup hook,
    // started by the launch once the document is open. Unset: the folder alone.
    using RelayFactory = std::function<std::unique_ptr<velm_crdt::Relay>()>;
    void set_document_relay(RelayFactory factory) { relay_factory_ = std::move(factory); }
    const RelayFactory& document_relay() const { return relay_factory_; }

    // Host side: told about title changes; gives the wake handle.
    void set_title_listener(std::function<void(const std::string&)> listener);
    void set_wake_handle(host::WakeHandle wake) { wake_ = std::move(wake); }

  private:
    std::string application_id_;
    std::string window_title_;
    // A deleter pointer keeps this header free of the registry's definition.
    std::unique_ptr<velm_actions::action::Registry, void (*)(velm_actions::action::Registry*)>
        registry_{nullptr, nullptr};
    std::function<void(const std::string&)> title_listener_;
    host::WakeHandle wake_;
    RelayFactory relay_factory_;
};

}  // namespace velm_ui::app
