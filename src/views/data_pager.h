// The Data tab's pager at the right end of its line: "Export all…", first, previous, next and
// last page buttons and a "Go to row" field, with the page keys. It holds only its layout and the
// field's text; where the pages stand is handed in at every call.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "engines/table_page.h"
#include "ui/event.h"
#include "ui/geometry.h"

namespace velm_ui {
class Scene;
namespace text_render {
class TextRenderer;
}
namespace theme {
struct Theme;
}
}  // namespace velm_ui

namespace db::views {

// Where the page held stands.
struct PagerState {
    std::uint64_t first_row = 0;  // from 0
    std::size_t rows = 0;
    std::size_t page_size = 100;
    std::optional<std::uint64_t> counted;  // the rows counted when the last page was read
};

enum class PagerControl { First, Previous, Next, Last, RowField, ExportAll };

inline constexpr const char* k_export_all_label = "Export all\u2026";

// Whether a control can move from the page shown.
bool pager_enabled(PagerControl control, const PagerState& state);
// The move a control makes (the row field's is At).
PageMove pager_move(PagerControl control);
// Page Up, Page Down, Control+Home and Control+End.
std::optional<PageMove> page_key_move(const velm_ui::event::KeyEvent& key);
// "1,000,000".
std::string grouped_number(std::uint64_t value);

class DataPager {
  public:
    // Places the controls at the right end of `band`; the x where they begin.
    double layout(const velm_ui::Rect& band);
    void draw(velm_ui::Scene& scene, velm_ui::text_render::TextRenderer& text,
              const velm_ui::theme::Theme& theme, const PagerState& state,
              velm_ui::Point pointer) const;
    std::optional<PagerControl> hit(velm_ui::Point p) const;
    velm_ui::Rect rect_of(PagerControl control) const;

    // The row field takes digits, Backspace, Enter (the row to go to, from 0) and Escape.
    bool field_focused() const { return field_focused_; }
    void focus_field(bool focused);
    const std::string& field_text() const { return field_text_; }
    // Keeps the digits of `text`.
    void set_field_text(std::string_view text);
    // A key or entered text while the field has focus; `row` is set by Enter on a number.
    bool field_event(const velm_ui::event::Event& e, std::optional<std::uint64_t>& row);

  private:
    velm_ui::Rect buttons_[4];
    velm_ui::Rect field_;
    velm_ui::Rect export_;
    std::string field_text_;
    bool field_focused_ = false;
};

}  // namespace db::views
