/*
 * Keeps the window title and the action registry, and passes title changes to a single listener,
 * which may be attached after the title was set.
 */
#include "ui/app.h"

#include "actions/registry.h"

namespace velm_ui::app {

App::App(std::string application_id) : application_id_(std::move(application_id)) {
    registry_ = {new velm_actions::action::Registry(),
                 [](velm_actions::action::Registry* r) { delete r; }};
}

App::~App() = default;

void App::set_window_title(std::string title) {
    window_title_ = std::move(title);
    if (title_listener_)
        title_listener_(window_title_);
}

velm_actions::action::Registry& App::action_registry_mut() {
    return *registry_;
}

void App::set_title_listener(std::function<void(const std::string&)> listener) {
    title_listener_ = std::move(listener);
    // A title set before the listener arrived is told to it now; an empty one is not.
    if (title_listener_ && !window_title_.empty())
        title_listener_(window_title_);
}

}  // namespace velm_ui::app
