// The session's side of applying staged table edits.
#include "engines/session.h"

namespace db {

bool Session::apply_edits(std::vector<BoundStatement> statements) {
    const ConnectionRecord* active = active_record();
    if (active == nullptr || !connected()) {
        status_ = Status::error("Not connected: the changes stay staged");
        return false;
    }
    if (applying_)
        return false;
    applying_ = true;
    status_ = Status::working("Applying changes\u2026");
    send(ApplyEdits{std::move(statements), active->id});
    return true;
}

void Session::apply_edits_applied(EditsApplied reply) {
    applying_ = false;
    apply_generation_ += 1;
    if (!matches_active(reply.connection_id)) {
        last_apply_ = ApplyResult{false, false, std::nullopt, "the connection changed"};
        return;
    }
    if (reply.result.ok) {
        status_ = Status::success(reply.result.joined_transaction
                                      ? "Changes applied inside the open transaction: COMMIT to "
                                        "keep them"
                                      : "Changes applied");
        request_page();
    } else {
        status_ = Status::error("Nothing was changed: " + reply.result.error);
    }
    last_apply_ = std::move(reply.result);
}

}  // namespace db
