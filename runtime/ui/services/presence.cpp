/*
 * Keeps a peer list and filters it by exact target match, returning copies in stored order; an
 * empty target selects peers that are on nothing.
 */
#include "ui/services/presence.h"

namespace velm_ui::presence {

PresenceCtx PresenceCtx::with_peers(std::vector<PeerPresence> peers) {
    PresenceCtx ctx;
    ctx.peers_ = std::move(peers);
    return ctx;
}

std::vector<PeerPresence> PresenceCtx::on_target(const std::string& target) const {
    std::vector<PeerPresence> out;
    for (const auto& p : peers_) {
        if (p.target == target)
            out.push_back(p);
    }
    return out;
}

}  // namespace velm_ui::presence
