// The presence context: what collaborators currently look at (which resource, which control, where
// their text cursor is), handed to widgets that draw other people's positions. A window that
// shares nothing passes PresenceCtx::empty().
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace velm_ui::presence {

struct PeerPresence {
    std::string actor;         // the collaborator's actor id (lower-case hex)
    std::string display_name;  // shown next to their cursor
    std::string target;        // control or resource id the peer is on; empty for none
    // Text selection inside the target, in characters: anchor and head (equal for a caret).
    std::optional<std::size_t> anchor;
    std::optional<std::size_t> head;
    std::size_t color_slot = 0;  // index into the theme's accent colours
};

class PresenceCtx {
  public:
    static PresenceCtx empty() { return PresenceCtx{}; }
    static PresenceCtx with_peers(std::vector<PeerPresence> peers);

    bool is_empty() const { return peers_.empty(); }
    const std::vector<PeerPresence>& peers() const { return peers_; }
    // The peers whose target is `target`, in order.
    std::vector<PeerPresence> on_target(const std::string& target) const;

  private:
    std::vector<PeerPresence> peers_;
};

}  // namespace velm_ui::presence
