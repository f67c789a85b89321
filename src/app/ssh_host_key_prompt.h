// The question put when an SSH server's host key is not yet known: the server, the key type and
// its SHA-256 fingerprint, Cancel and "Accept and connect". It is modal like the dialog: while
// shown it takes every press and key. Cancel is focused first, so Enter alone never trusts a key.
#pragma once

#include <optional>
#include <string>

#include "engines/ssh_settings.h"
#include "ui/a11y.h"
#include "ui/event.h"
#include "ui/geometry.h"

namespace velm_ui::widget {
struct DrawCtx;
}

namespace db_client::app {

enum class HostKeyChoice { None, Cancel, Accept };

inline constexpr std::string_view k_host_key_prompt_id = "db.ssh-host-key";
inline constexpr std::string_view k_host_key_cancel_id = "db.ssh-host-key.cancel";
inline constexpr std::string_view k_host_key_accept_id = "db.ssh-host-key.accept";

class HostKeyPrompt {
  public:
    void draw(velm_ui::widget::DrawCtx& ctx, const velm_ui::Rect& window,
              const db::UnknownHostKey& key, velm_ui::Point pointer);
    HostKeyChoice press(velm_ui::Point p) const;
    // Tab moves between the buttons, Enter or Space answers with the focused one, Escape
    // cancels.
    HostKeyChoice key(const velm_ui::event::KeyEvent& key);
    velm_ui::a11y::AccessNode accessibility(const db::UnknownHostKey& key) const;
    HostKeyChoice semantic_request(std::string_view id,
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
