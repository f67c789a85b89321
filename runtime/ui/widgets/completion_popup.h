// The list a completion source proposes, drawn under the caret by the text widget that owns it.
// It never takes keyboard focus: the owner keeps it (and its input method) and passes keys here
// first while the list is open. Up and Down move the selection, Page Up and Page Down by a page,
// Enter and Tab accept, Escape closes; every other key is the owner's.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

#include "ui/a11y.h"
#include "ui/event.h"
#include "ui/geometry.h"
#include "ui/widgets/completion.h"

namespace velm_ui {
class Scene;
}
namespace velm_ui::text_render {
class TextRenderer;
}
namespace velm_ui::theme {
struct Theme;
}

namespace velm_ui::widget::completion {

class CompletionPopup {
  public:
    enum class KeyResult { Ignored, Moved, Accept, Close };

    bool is_open() const { return open_; }
    // Opens with the proposal, or replaces the open list's items. With `keep_selection` the
    // selected label stays selected when the new items still hold it; otherwise the first item.
    void show(Proposal proposal, bool keep_selection);
    void close();
    const Proposal& proposal() const { return proposal_; }
    std::optional<std::size_t> selected() const;
    const Item* selected_item() const;
    void select(std::size_t index);

    KeyResult handle_key(const event::KeyEvent& key);
    // Scrolls the shown rows (not the selection) by whole rows; false when nothing moved.
    bool scroll_rows(int rows);

    // Places the list under `anchor` (the start of the word), above it when there is no room
    // below, kept inside `bounds`, and draws it.
    void draw(Scene& scene, text_render::TextRenderer& text, const theme::Theme& theme,
              const Rect& anchor, const Rect& bounds);
    // From the last draw: the list's rectangle (empty while closed) and the row under a point.
    Rect rect() const { return open_ ? rect_ : Rect{}; }
    std::optional<std::size_t> item_at(Point p) const;

    // A list labelled "Completions" whose value is the selected item (so a change of selection
    // is announced), with one item per entry; nothing while closed.
    std::optional<a11y::AccessNode> accessibility(std::string_view id) const;

    static constexpr std::size_t k_visible_rows = 8;

  private:
    void step(int delta, bool wrap);
    void keep_visible();
    Rect row_rect(std::size_t visible_index) const;

    Proposal proposal_;
    bool open_ = false;
    std::size_t selected_ = 0;
    std::size_t first_visible_ = 0;
    Rect rect_;
    double row_height_ = 24;
};

}  // namespace velm_ui::widget::completion
