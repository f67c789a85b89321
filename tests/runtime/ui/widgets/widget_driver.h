// Scripted input for widget tests: builds toolkit events, delivers them one frame at a time and
// paints each frame into an offscreen image, as the host would.
#pragma once

#include <QImage>
#include <QPainter>

#include <string>

#include "ui/event.h"
#include "ui/scene.h"
#include "ui/text_render.h"
#include "ui/theme.h"
#include "ui/widget.h"

namespace velm_test {

using namespace velm_ui;

// Free functions fill in toolkit events and Driver hands them to a widget, so a test reads as a
// list of inputs followed by a look at the painted result. Key events carry either a named key or
// text, while pointer events take logical coordinates and store them doubled. One Driver keeps the
// text renderer, theme and image that its calls share. Handling an event does not paint, so a
// change shows in the image only after the next call to frame.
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

inline event::Modifiers shift() {
    return {.shift = true};
}
inline event::Modifiers ctrl() {
    return {.control = true};
}
inline event::Modifiers ctrl_shift() {
    return {.shift = true, .control = true};
}
inline event::Modifiers meta() {
    return {.meta = true};
}

inline event::PointerButtonEvent press(double x, double y, int clicks = 1, event::Modifiers m = {},
                                       event::PointerButton b = event::PointerButton::Primary) {
    event::PointerButtonEvent e;
    e.button = b;
    e.pressed = true;
    e.position = {x * 2, y * 2};  // physical pixels at scale 2, as on a HiDPI screen
    e.scale = 2;
    e.click_count = clicks;
    e.modifiers = m;
    return e;
}

// Only the pressed flag differs from a default press: primary button, one click, no modifiers.
// release(10, 5) lands on physical (20, 10), exactly where press(10, 5) does.
inline event::PointerButtonEvent release(double x, double y) {
    event::PointerButtonEvent e = press(x, y);
    e.pressed = false;
    return e;
}

inline event::PointerMove move_to(double x, double y) {
    event::PointerMove e;
    e.position = {x * 2, y * 2};
    e.scale = 2;
    return e;
}

class Driver {
  public:
    Driver()
        : theme_(theme::Theme::light()), image_(400, 300, QImage::Format_ARGB32_Premultiplied) {}

    bool send(widget::Widget& w, const event::Event& e) {
        widget::EventCtx ctx{text_, theme_, 1.0, widget::Clock::now()};
        return w.handle_event(e, ctx);
    }
    // Types each character as its own key event, the way a keyboard delivers text.
    void type(widget::Widget& w, std::string_view text) {
        // Goes byte by byte, so the text has to be ASCII.
        for (char c : text) {
            if (c == '\n') {
                send(w, named(event::NamedKey::Enter));
            } else {
                send(w, text_key(std::string(1, c)));
            }
        }
    }
    // Returns a reference to the one shared image, which the next call clears and repaints; copy
    // it to compare two frames.
    const QImage& frame(widget::Widget& w) {
        image_.fill(Qt::white);
        QPainter painter(&image_);
        Scene scene(painter);
        widget::DrawCtx ctx{scene, text_, theme_, 1.0, widget::Clock::now()};
        w.draw(ctx);
        // Has to come while the painter, which is destroyed on return, is still active on the
        // image.
        scene.finish();
        return image_;
    }
    text_render::TextRenderer& text() { return text_; }
    const theme::Theme& theme() const { return theme_; }

  private:
    text_render::TextRenderer text_;
    theme::Theme theme_;
    QImage image_;
};

}  // namespace velm_test
