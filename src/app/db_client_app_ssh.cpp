// DbClientApp's answer to an unknown SSH host key: the question stays until it is answered or
// a later connect replaces it; Accept hands the shown fingerprint to the session and reconnects.
#include "app/db_client_app.h"

namespace db_client::app {

const db::UnknownHostKey* DbClientApp::host_key_question() const {
    const std::optional<db::UnknownHostKey>& question = session_.ssh_host_key_question();
    if (!question || dismissed_host_key_ == session_.ssh_host_key_serial()) {
        return nullptr;
    }
    return &*question;
}

void DbClientApp::answer_host_key(HostKeyChoice choice) {
    const db::UnknownHostKey* question = host_key_question();
    const db::ConnectionRecord* active = session_.active_record();
    if (question == nullptr || active == nullptr) {
        return;
    }
    switch (choice) {
        case HostKeyChoice::None:
            return;
        case HostKeyChoice::Cancel:
            dismissed_host_key_ = session_.ssh_host_key_serial();
            break;
        case HostKeyChoice::Accept:
            session_.accept_ssh_host_key(active->id, question->fingerprint);
            session_.connect_active();
            break;
    }
    host_key_prompt_.reset();
    request_redraw();
}

}  // namespace db_client::app
