// The accessibility bridge as assistive technology sees it: the test root runs under Xvfb with a
// private session bus and the AT-SPI bus, and an AT-SPI client (pyatspi) reads and acts on it.
// Exits 77 (skipped) when Xvfb, D-Bus, at-spi2-core or pyatspi are missing.
#include <cstring>
#include <string>

#include "atspi_session.h"
#include "test_root.h"
#include "ui/app.h"
#include "ui/launch.h"

namespace {

using namespace velm_ui;

class AtspiRoot : public test::TestRoot {
  public:
    std::optional<a11y::AccessNode> accessibility() const override {
        a11y::AccessNode n = *TestRoot::accessibility();
        n.role = a11y::Role::Window;
        n.label = "AT-SPI test";
        n.description = "Root of the bridge test";
        a11y::AccessNode status(
            a11y::Role::Status,
            "pressed " + std::to_string(presses) + " times, divider " + std::to_string(splitter));
        n.children.push_back(status);
        return n;
    }
};

int app_main(int argc, char** argv) {
    launch::Descriptor d;
    d.application_id = "org.velm.atspi-test";
    d.root_view = [](const launch::LaunchArgs&) { return std::make_unique<AtspiRoot>(); };
    d.setup = [](app::App& a) { a.set_window_title("AT-SPI test"); };
    d.default_size = [] { return launch::WindowSize{400, 300}; };
    d.options = {0, 0, 1, 0};
    return launch::run(std::move(d), argc, argv);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 2 && std::strcmp(argv[1], "--app") == 0)
        return app_main(1, argv);

    test_support::AtspiSession s;
    s.name = "atspi test";
    s.home_template = "/tmp/velm_atspi_XXXXXX";
    s.app = {argv[0], "--app"};
    s.client = VELM_ATSPI_CLIENT;  // the python client, from the build
    s.client_seconds = 90;
    return test_support::run_atspi_session(s);
}
