// The program's entry: fills the launch descriptor and hands the process to the runtime.
#include "app/launch.h"
#include "ui/launch.h"
#include "ui/persist.h"
#include "ui/widget.h"

int main(int argc, char** argv) {
    namespace app = db_client::app;
    velm_ui::launch::Descriptor descriptor;
    descriptor.application_id = std::string(app::k_application_id);
    // The flags are copied one by one, so the descriptor holds its own list.
    descriptor.flags.assign(app::k_launch_flags.begin(), app::k_launch_flags.end());
    descriptor.fresh_root = app::fresh_root;
    descriptor.root_view = app::root_view;
    descriptor.setup = app::setup;
    descriptor.default_size = [] {
        return velm_ui::launch::WindowSize{app::k_default_width, app::k_default_height};
    };
    descriptor.constant = [] { return 1; };
    descriptor.persistence = velm_ui::persist::open;
    descriptor.options = {1, 0, 1, 1};
    // The descriptor is moved away here, so its fields must all be set before this call. Should
    // the call return, main ends without a return statement, which gives exit status 0.
    velm_ui::launch::run_or_exit(std::move(descriptor), argc, argv);
}
