// Push buttons as the window paints them: a rounded fill and a centred label, in four styles.
#pragma once

#include <string_view>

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

namespace velm_ui::widget::button {

enum class ButtonStyle {
    Normal,   // secondary action on a panel
    Primary,  // the panel's main action
    Neutral,  // a quiet choice beside a dangerous one
    Danger,   // destructive action
};

struct Button {
    static void paint(Scene& scene, text_render::TextRenderer& text, const theme::Theme& theme,
                      const Rect& rect, std::string_view label, ButtonStyle style, bool hovered,
                      double radius = 6, double text_size = 12.5);
};

}  // namespace velm_ui::widget::button
