// Text measured and drawn in logical pixels, shaped by Qt with font fallback (symbols such as
// ▶ ▾ ▸ ◫ ▦ ⌘ ↵ ✕ « » come from the fallback fonts). Sizes are pixel sizes of the em box.
// Measurements and shaped runs are cached by (text, size, max width), so a frame with thousands
// of labels costs little more than the blits. One renderer per window, used on the interface
// thread only.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "ui/geometry.h"
#include "ui/paint.h"

class QStaticText;

namespace velm_ui {
class Scene;
}

namespace velm_ui::text_render {

struct TextMetrics {
    double width = 0;
    double height = 0;  // line height (ascent + descent), times the line count when wrapped
    double ascent = 0;
};

class TextRenderer {
  public:
    TextRenderer();
    ~TextRenderer();
    TextRenderer(const TextRenderer&) = delete;
    TextRenderer& operator=(const TextRenderer&) = delete;

    // Width and height of `text` at `size`. With a maximum width the text wraps at word
    // boundaries and the width is at most max_width.
    TextMetrics measure(std::string_view text, double size,
                        std::optional<double> max_width = std::nullopt);

    // Draws `text` with the top-left of its measured box at `origin`; line breaks start new
    // lines. With a maximum width each line wider than it is shortened with a trailing ellipsis
    // (draw_text never wraps; measure's wrapping is for callers that break lines themselves).
    void draw_text(Scene& scene, std::string_view text, Point origin, paint::Color color,
                   double size, std::optional<double> max_width = std::nullopt);

    // `text` shortened with "…" so that it is at most `width` wide at `size`; unchanged when
    // it fits; empty when not even the ellipsis fits.
    std::string elide_to_width(std::string_view text, double size, double width);

    // The font family used (the first of the installed sans fonts), for reports and tests.
    std::string family() const;
    void clear_cache();

  private:
    const QStaticText& run(std::string_view text, double size, std::optional<double> max_width,
                           int dpi);
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace velm_ui::text_render
