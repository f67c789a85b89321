#include "ui/launch.h"

#include <cstdio>
#include <cstdlib>

namespace velm_ui::launch {

bool LaunchArgs::has(std::string_view flag) const {
    for (const auto& f : present_flags) {
        if (f == flag)
            return true;
    }
    return false;
}

int run(Descriptor, int, char**) {
    return 1;
}

void run_or_exit(Descriptor descriptor, int argc, char** argv) {
    std::exit(run(std::move(descriptor), argc, argv));
}

LaunchArgs make_launch_args(const Descriptor&, int, char**) {
    return {};
}
std::filesystem::path state_folder(std::string_view) {
    return {};
}
std::filesystem::path workspace_folder(std::string_view) {
    return {};
}

}  // namespace velm_ui::launch
