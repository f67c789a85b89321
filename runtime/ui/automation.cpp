#include "ui/automation.h"

#include <ostream>

namespace velm_ui::automation {

bool register_command(std::string, CommandHandler) {
    return false;
}
std::optional<std::vector<std::string>> split_line(std::string_view, std::string& error) {
    error = "not implemented";
    return std::nullopt;
}
CommandOutcome run_line(host::Host&, std::string_view) {
    return CommandOutcome::failure("x");
}
int run_script(host::Host&, const std::filesystem::path&, std::ostream&, std::ostream&) {
    return 1;
}

}  // namespace velm_ui::automation
