// A frame to draw into for the shell's GUI tests: an offscreen image (at a scale factor), its
// scene and the text renderer; events carry physical positions and their scale, as a window
// delivers them.
#pragma once

#include <QImage>
#include <QPainter>

#include <functional>
#include <string>

#include "ui/event.h"
#include "ui/scene.h"
#include "ui/text_render.h"
#include "ui/theme.h"
#include "ui/widget.h"

#include "../../runtime/ui/widgets/widget_driver.h"

namespace db_client::app::test {

namespace event = velm_ui::event;

class Frame {
  public:
    explicit Frame(int width = 1280, int height = 800, double scale = 1,
                   velm_ui::theme::Theme theme = velm_ui::theme::Theme::light())
        : theme_(theme),
          scale_(scale),
          image_(static_cast<int>(width * scale), static_cast<int>(height * scale),
                 QImage::Format_ARGB32_Premultiplied) {
        image_.setDevicePixelRatio(scale);
    }

    void paint(const std::function<void(velm_ui::widget::DrawCtx&)>& body) {
        image_.fill(Qt::transparent);
        QPainter painter(&image_);
        velm_ui::Scene scene(painter);
        velm_ui::widget::DrawCtx ctx{scene, text_, theme_, scale_, velm_ui::widget::Clock::now()};
        body(ctx);
        scene.finish();
    }
    velm_ui::widget::EventCtx event_ctx() {
        return velm_ui::widget::EventCtx{text_, theme_, scale_, velm_ui::widget::Clock::now()};
    }
    velm_ui::text_render::TextRenderer& text() { return text_; }
    const velm_ui::theme::Theme& theme() const { return theme_; }
    const QImage& image() const { return image_; }

  private:
    velm_ui::theme::Theme theme_;
    double scale_;
    velm_ui::text_render::TextRenderer text_;
    QImage image_;
};

// Key events are built as in the runtime's own widget tests.
using velm_test::named;
using velm_test::text_key;

// `p` in logical pixels; the event carries it in physical pixels at `scale` (2 by default, as
// on a HiDPI screen, so every handler must divide).
inline event::PointerButtonEvent press(velm_ui::Point p,
                                       event::PointerButton b = event::PointerButton::Primary,
                                       double scale = 2) {
    event::PointerButtonEvent e;
    e.button = b;
    e.pressed = true;
    e.position = {p.x * scale, p.y * scale};
    e.scale = scale;
    return e;
}

inline event::PointerButtonEvent release(velm_ui::Point p, double scale = 2) {
    event::PointerButtonEvent e = press(p, event::PointerButton::Primary, scale);
    e.pressed = false;
    return e;
}

inline event::PointerMove move_to(velm_ui::Point p, double scale = 2) {
    event::PointerMove e;
    e.position = {p.x * scale, p.y * scale};
    e.scale = scale;
    return e;
}

}  // namespace db_client::app::test
