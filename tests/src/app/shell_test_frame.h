// A frame to draw into for the shell's GUI tests: an offscreen image, its scene and the text
// renderer, and events built at scale 2 (physical positions), as a HiDPI window delivers them.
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

namespace db_client::app::test {

namespace event = velm_ui::event;

class Frame {
  public:
    explicit Frame(int width = 1280, int height = 800,
                   velm_ui::theme::Theme theme = velm_ui::theme::Theme::light())
        : theme_(theme), image_(width, height, QImage::Format_ARGB32_Premultiplied) {}

    void paint(const std::function<void(velm_ui::widget::DrawCtx&)>& body) {
        image_.fill(Qt::transparent);
        QPainter painter(&image_);
        velm_ui::Scene scene(painter);
        velm_ui::widget::DrawCtx ctx{scene, text_, theme_, 1.0, velm_ui::widget::Clock::now()};
        body(ctx);
        scene.finish();
    }
    velm_ui::widget::EventCtx event_ctx() {
        return velm_ui::widget::EventCtx{text_, theme_, 2.0, velm_ui::widget::Clock::now()};
    }
    velm_ui::text_render::TextRenderer& text() { return text_; }
    const velm_ui::theme::Theme& theme() const { return theme_; }
    const QImage& image() const { return image_; }

  private:
    velm_ui::theme::Theme theme_;
    velm_ui::text_render::TextRenderer text_;
    QImage image_;
};

inline event::KeyEvent named(event::NamedKey k, event::Modifiers m = {}) {
    event::KeyEvent e;
    e.has_named = true;
    e.named = k;
    e.modifiers = m;
    return e;
}

inline event::KeyEvent text_key(std::string text, event::Modifiers m = {}) {
    event::KeyEvent e;
    e.text = std::move(text);
    e.modifiers = m;
    return e;
}

inline event::PointerButtonEvent press(velm_ui::Point p,
                                       event::PointerButton b = event::PointerButton::Primary) {
    event::PointerButtonEvent e;
    e.button = b;
    e.pressed = true;
    e.position = {p.x * 2, p.y * 2};
    e.scale = 2;
    return e;
}

inline event::PointerButtonEvent release(velm_ui::Point p) {
    event::PointerButtonEvent e = press(p);
    e.pressed = false;
    return e;
}

inline event::PointerMove move_to(velm_ui::Point p) {
    event::PointerMove e;
    e.position = {p.x * 2, p.y * 2};
    e.scale = 2;
    return e;
}

}  // namespace db_client::app::test
