// The panel that shows one cell's whole value: text wrapped to the panel, JSON pretty-printed,
// binary as its length (the grid holds no binary content), with Copy. The window opens it on a
// cell, routes keys and the wheel to it while open and closes it on Escape.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "engines/result_set.h"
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

struct ViewerContent {
    enum class Kind { Null, Text, Json, Binary };
    Kind kind = Kind::Null;
    std::string body;   // what is shown and copied
    std::string label;  // "text · 1,234 characters", "JSON", "binary · 16 bytes", "NULL"
};

// Text that parses as a JSON object or array is pretty-printed with two-space indents.
ViewerContent viewer_content(const Cell& cell);

// `text` broken into lines of at most `columns` characters, at a space where one is near.
std::vector<std::string> wrap_lines(std::string_view text, std::size_t columns);

class ValueViewer {
  public:
    void open(std::string column, const Cell& cell);
    void close() { open_ = false; }
    bool is_open() const { return open_; }
    const ViewerContent& content() const { return content_; }
    const std::string& column() const { return column_; }

    // Scrolls by lines (clamped); true when it moved.
    bool scroll(std::int64_t lines);
    std::size_t page_lines() const { return page_lines_; }

    // The panel inside `area`; remembers the Copy and Close buttons.
    void draw(velm_ui::Scene& scene, velm_ui::text_render::TextRenderer& text,
              const velm_ui::theme::Theme& theme, const velm_ui::Rect& area);
    const velm_ui::Rect& panel_rect() const { return panel_; }
    const velm_ui::Rect& copy_rect() const { return copy_; }
    const velm_ui::Rect& close_rect() const { return close_; }

  private:
    bool open_ = false;
    std::string column_;
    ViewerContent content_;
    std::vector<std::string> lines_;
    std::size_t wrapped_for_ = 0;  // the column count lines_ was wrapped for
    std::size_t first_line_ = 0;
    std::size_t page_lines_ = 1;
    velm_ui::Rect panel_;
    velm_ui::Rect copy_;
    velm_ui::Rect close_;
};

}  // namespace db::views
