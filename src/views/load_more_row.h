// The row that follows a query grid's last row while the result's rest is open: "Load 1,000 more
// rows", or what is loading. The grid scrolls one row further to show it; pressing it, or
// scrolling it into view, asks for the next rows. Drawn over the grid's free row; keeps nothing
// but where it was last drawn.
#pragma once

#include <cstddef>
#include <optional>

#include "ui/geometry.h"
#include "views/result_grid.h"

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

class LoadMoreRow {
  public:
    // Where the row lies for a grid holding `rows` rows, when it is on screen.
    static std::optional<Rect> place(const ResultGrid& grid, std::size_t rows);

    void draw(velm_ui::Scene& scene, velm_ui::text_render::TextRenderer& text,
              const velm_ui::theme::Theme& theme, const ResultGrid& grid, std::size_t rows,
              bool loading, Point pointer);
    // Nothing drawn from now on (no rest to load).
    void hide() { drawn_.reset(); }
    bool contains(Point p) const { return drawn_ && drawn_->contains(p); }
    const std::optional<Rect>& drawn() const { return drawn_; }

  private:
    std::optional<Rect> drawn_;
};

inline constexpr const char* k_loading_more_label = "Loading 1,000 more rows\u2026";

}  // namespace db::views
