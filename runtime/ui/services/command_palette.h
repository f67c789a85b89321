// The command palette: the search surface a person opens with Control+K (Command+K) in any
// window. It searches the root's search providers as the person types, lists the chosen
// resource's actions, asks for an action's text argument and for confirmation of a destructive
// action, runs it (typed actions through the action host, operations through the root's
// operation interface, polled each frame with Escape to cancel) and shows the outcome. It works
// by keyboard alone and describes itself to assistive technology.
#pragma once

namespace velm_ui::host {
class Host;
}

namespace velm_ui::command_palette {

// Opens the palette over the root of `host` (does nothing when one is already open).
void open(host::Host& host);
bool is_open(host::Host& host);

}  // namespace velm_ui::command_palette
