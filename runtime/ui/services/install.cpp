/*
 * Registers the automation commands, then binds k with the command modifier to a handler that
 * opens the palette and returns true even when one is already open.
 */
#include "ui/services/install.h"

#include "ui/host.h"
#include "ui/services/automation_commands.h"
#include "ui/services/command_palette.h"

namespace velm_ui::services {

void install(host::Host& host) {
    register_automation_commands();
    host::Shortcut open_palette;
    open_palette.text = "k";
    open_palette.command = true;
    host.add_shortcut(open_palette, [](host::Host& h) {
        command_palette::open(h);
        return true;
    });
}

}  // namespace velm_ui::services
