// DbClientApp's answer to a server not yet trusted (an unknown SSH host key or TLS certificate):
// the question stays until it is answered or a later connect replaces it; Accept hands the shown
// fingerprint to the session, and for a certificate to this machine's settings, and reconnects.
#include "app/db_client_app.h"

namespace db_client::app {

std::optional<TrustQuestion> DbClientApp::trust_question() const {
    const std::optional<db::UnknownHostKey>& key = session_.ssh_host_key_question();
    if (key && dismissed_host_key_ != session_.ssh_host_key_serial()) {
        return host_key_question_for(*key);
    }
    const std::optional<db::UnknownCertificate>& certificate = session_.tls_certificate_question();
    if (certificate && dismissed_certificate_ != session_.tls_certificate_serial()) {
        return certificate_question_for(*certificate);
    }
    return std::nullopt;
}

void DbClientApp::answer_trust(TrustChoice choice) {
    const std::optional<TrustQuestion> question = trust_question();
    const db::ConnectionRecord* active = session_.active_record();
    if (!question || active == nullptr || choice == TrustChoice::None) {
        return;
    }
    const bool host_key = question->id == k_host_key_prompt_id;
    if (choice == TrustChoice::Cancel) {
        if (host_key) {
            dismissed_host_key_ = session_.ssh_host_key_serial();
        } else {
            dismissed_certificate_ = session_.tls_certificate_serial();
        }
    } else if (host_key) {
        session_.accept_ssh_host_key(active->id, question->fingerprint);
        session_.connect_active();
    } else {
        const db::Uuid id = active->id;
        // Only the fingerprint is kept now; the connect writes the certificate beside it once
        // the server has presented exactly this one again.
        if (auto error = local_settings_.pin(id, question->fingerprint)) {
            session_.set_status(db::Status::error(std::move(*error)));
        } else {
            session_.accept_tls_certificate(id, question->fingerprint,
                                            local_settings_.pin_file(id).string());
            session_.connect_active();
        }
    }
    trust_prompt_.reset();
    request_redraw();
}

std::optional<std::string> DbClientApp::forget_pinned_certificate(const db::Uuid& id) {
    if (auto error = local_settings_.forget_pin(id)) {
        return error;
    }
    session_.accept_tls_certificate(id, {}, {});
    request_redraw();
    return std::nullopt;
}

}  // namespace db_client::app
