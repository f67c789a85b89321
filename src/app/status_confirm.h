// The modal question asked before a statement that changes data or schema runs: its geometry,
// texts and drawing. The window keeps the pending statement; this keeps the last frame's
// button rectangles so presses hit what was drawn.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "engines/connection_record.h"
#include "ui/geometry.h"

namespace velm_ui::widget {
struct DrawCtx;
}
namespace velm_ui::event {
struct KeyEvent;
}

namespace db_client::app {

// Characters (Unicode scalar values) of the statement shown; the rest is cut without a mark.
inline constexpr std::size_t k_confirm_excerpt_chars = 220;

struct ConfirmationLayout {
    velm_ui::Rect panel;
    velm_ui::Rect statement_box;
    velm_ui::Rect cancel;
    velm_ui::Rect run;
};

ConfirmationLayout confirmation_layout(const velm_ui::Rect& window);
// The first `k_confirm_excerpt_chars` characters, never splitting one.
std::string confirmation_excerpt(std::string_view statement);
std::string confirmation_connection_line(const db::ConnectionRecord* active);

enum class ConfirmChoice { None, Cancel, Run };

// The question's keys: Escape cancels, Control+Enter runs, Tab and the arrows move between the
// buttons, Space presses the focused one and Enter presses Cancel only, so a stray Enter never
// runs the statement. Focus starts on Cancel.
class Confirmation {
  public:
    // The question opens: focus on Cancel; the editor's focus is given back when it closes.
    void open(bool editor_had_focus) {
        focus_ = ConfirmChoice::Cancel;
        editor_had_focus_ = editor_had_focus;
    }
    // What a key answers; None for a key that only moved focus or does nothing (every key is
    // the question's while it is open).
    ConfirmChoice key(const velm_ui::event::KeyEvent& key);
    void focus(ConfirmChoice button) { focus_ = button; }
    ConfirmChoice focused() const { return focus_; }
    bool editor_had_focus() const { return editor_had_focus_; }
    // Draws over the whole window and remembers the buttons.
    void draw(velm_ui::widget::DrawCtx& ctx, const velm_ui::Rect& window,
              std::string_view statement, const db::ConnectionRecord* active,
              velm_ui::Point pointer);
    // Forgets the buttons (no statement pending: nothing to hit).
    void clear() { buttons_ = {}; }
    ConfirmChoice hit(velm_ui::Point p) const;
    const ConfirmationLayout& last_layout() const { return buttons_; }

  private:
    ConfirmationLayout buttons_;
    ConfirmChoice focus_ = ConfirmChoice::Cancel;
    bool editor_had_focus_ = false;
};

}  // namespace db_client::app
