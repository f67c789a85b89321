// Installs the runtime services into a new host window: the Control+K / Command+K shortcut of the
// command palette and the automation commands operation, invoke, resources, search and
// save-answer. Called by the launch code for every host before its first frame.
#pragma once

namespace velm_ui::host {
class Host;
}

namespace velm_ui::services {

void install(host::Host& host);

}  // namespace velm_ui::services
