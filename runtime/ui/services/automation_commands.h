// The automation commands of the services (see the automation table of the design notes).
#pragma once

namespace velm_ui::services {

// Registers operation, invoke, resources, search, save-answer and open-answer with the automation
// driver.
void register_automation_commands();

}  // namespace velm_ui::services
