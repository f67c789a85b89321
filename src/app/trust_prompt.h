// The question put when a server's identity is not yet known: an SSH server's host key or a
// database server's TLS certificate. A title, the lead naming the server, the SHA-256
// fingerprint in a box, details (a certificate's subject and validity), advice, then Cancel and
// "Accept and connect". It is modal like the dialog: while shown it takes every press and key.
// Cancel is focused first, so Enter alone never trusts a server.
#pragma once

#include <string>
#include <vector>

#include "engines/ssh_settings.h"
#include "engines/tls_trust.h"
#include "ui/a11y.h"
#include "ui/event.h"
#include "ui/geometry.h"

namespace velm_ui::widget {
struct DrawCtx;
}

namespace db_client::app {

enum class TrustChoice { None, Cancel, Accept };

inline constexpr std::string_view k_host_key_prompt_id = "db.ssh-host-key";
inline constexpr std::string_view k_certificate_prompt_id = "db.tls-certificate";

struct TrustQuestion {
    std::string id;  // the dialog's accessible id; the buttons add ".cancel" and ".accept"
    std::string title;
    std::string lead;
    std::string fingerprint;
    std::string fingerprint_name;  // what the fingerprint is of, for assistive technology
    std::vector<std::string> details;
    std::string advice;
};

TrustQuestion host_key_question_for(const db::UnknownHostKey& key);
TrustQuestion certificate_question_for(const db::UnknownCertificate& certificate);

class TrustPrompt {
  public:
    void draw(velm_ui::widget::DrawCtx& ctx, const velm_ui::Rect& window,
              const TrustQuestion& question, velm_ui::Point pointer);
    TrustChoice press(velm_ui::Point p) const;
    // Tab moves between the buttons, Enter or Space answers with the focused one, Escape
    // cancels.
    TrustChoice key(const velm_ui::event::KeyEvent& key);
    velm_ui::a11y::AccessNode accessibility(const TrustQuestion& question) const;
    TrustChoice semantic_request(const TrustQuestion& question, std::string_view id,
                                 const velm_ui::a11y::SemanticRequest& req) const;
    // A new question starts with Cancel focused.
    void reset() { accept_focused_ = false; }

    const velm_ui::Rect& panel_rect() const { return panel_; }
    const velm_ui::Rect& cancel_rect() const { return cancel_; }
    const velm_ui::Rect& accept_rect() const { return accept_; }

  private:
    bool accept_focused_ = false;
    velm_ui::Rect panel_;
    velm_ui::Rect cancel_;
    velm_ui::Rect accept_;
};

}  // namespace db_client::app
