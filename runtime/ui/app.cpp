#include "ui/app.h"

#include <cassert>

#if __has_include("actions/registry.h")
#include "actions/registry.h"
#define VELM_HAVE_ACTION_REGISTRY 1
#endif

namespace velm_ui::app {

App::App(std::string application_id) : application_id_(std::move(application_id)) {
#ifdef VELM_HAVE_ACTION_REGISTRY
    registry_ = {new velm_actions::action::Registry(),
                 [](velm_actions::action::Registry* r) { delete r; }};
#endif
}

App::~App() = default;

void App::set_window_title(std::string title) {
    window_title_ = std::move(title);
    if (title_listener_)
        title_listener_(window_title_);
}

velm_actions::action::Registry& App::action_registry_mut() {
    assert(registry_ && "the action registry library is not built in");
    return *registry_;
}

void App::set_title_listener(std::function<void(const std::string&)> listener) {
    title_listener_ = std::move(listener);
    if (title_listener_ && !window_title_.empty())
        title_listener_(window_title_);
}

}  // namespace velm_ui::app
