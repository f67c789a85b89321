#include "ui/host.h"

#include "ui/app.h"
#include "ui/document_store.h"
#include "ui/text_render.h"
#include "ui/widget.h"

namespace velm_ui::host {

struct Host::Impl {
    app::App* app;
    std::unique_ptr<widget::Widget> root;
    std::unique_ptr<launch::DocumentStore> store;
    text_render::TextRenderer text;
};

Host::Host(app::App& app, std::unique_ptr<widget::Widget> root,
           std::unique_ptr<launch::DocumentStore> store)
    : impl_(std::make_unique<Impl>()) {
    impl_->app = &app;
    impl_->root = std::move(root);
    impl_->store = std::move(store);
}
Host::~Host() = default;

app::App& Host::app() {
    return *impl_->app;
}
widget::Widget* Host::root() {
    return impl_->root.get();
}
velm_crdt::Document* Host::document() {
    return impl_->store ? &impl_->store->document() : nullptr;
}
launch::DocumentStore* Host::document_store() {
    return impl_->store.get();
}
text_render::TextRenderer& Host::text() {
    return impl_->text;
}
void Host::show(int, int) {}
void Host::resize(int, int) {}
Size Host::logical_size() const {
    return {};
}
double Host::scale() const {
    return 1;
}
void Host::open_overlay(std::unique_ptr<widget::Widget>) {}
void Host::close_overlay() {}
widget::Widget* Host::overlay() {
    return nullptr;
}
void Host::add_shortcut(Shortcut, std::function<bool(Host&)>) {}
bool Host::dispatch(const event::Event&) {
    return false;
}
void Host::sync() {}
void Host::paint_now() {}
void Host::request_frame() {}
bool Host::wait_idle(std::chrono::milliseconds) {
    return true;
}
void Host::process_events() {}
void Host::close() {}
bool Host::closed() const {
    return false;
}
bool Host::capture_png(const std::filesystem::path&, std::string& error) {
    error = "not implemented";
    return false;
}
AccessEntry Host::access_tree() {
    return {};
}
bool Host::semantic_request(std::string_view, const a11y::SemanticRequest&) {
    return false;
}
bool Host::act_on(const AccessEntry&, a11y::ActionKind, std::string) {
    return false;
}
WakeHandle Host::wake_handle() const {
    return {};
}
std::uint64_t Host::frames_painted() const {
    return 0;
}

void on_host_created(std::function<void(Host&)>) {}
Host* current() {
    return nullptr;
}

}  // namespace velm_ui::host
