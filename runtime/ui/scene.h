// Immediate-mode vector drawing in logical pixels, backed by a QPainter.
//
// Layers: push_layer(clip, opacity) starts a group clipped to `clip`; pop_layer() ends it. A
// layer with opacity below 1 is painted into an offscreen buffer and composited once, so the
// opacity applies to the group (two overlapping shapes at half opacity give one blend, not two).
// Layers nest; an unbalanced pop is ignored and unpopped layers are closed by finish().
#pragma once

#include <memory>

#include "ui/geometry.h"
#include "ui/paint.h"

class QPainter;

namespace velm_ui {

class Scene {
  public:
    // Draws on `painter`, whose device is in logical pixels (the host sets the device pixel
    // ratio). The painter must outlive the scene.
    explicit Scene(QPainter& painter);
    ~Scene();
    Scene(const Scene&) = delete;
    Scene& operator=(const Scene&) = delete;

    void fill_rect(const Rect& r, paint::Color c);
    void stroke_rect(const Rect& r, double width, paint::Color c);
    void fill_rounded_rect(const Rect& r, double radius, paint::Color c);
    void stroke_rounded_rect(const Rect& r, double radius, double width, paint::Color c);
    // A line with round caps.
    void line(Point a, Point b, double width, paint::Color c);
    void fill_circle(Point center, double radius, paint::Color c);
    void stroke_circle(Point center, double radius, double width, paint::Color c);

    // The window ground: `r` is filled with `c` before anything else is drawn, unless the first
    // thing drawn is an opaque fill covering it (a root painting its own background), which
    // makes the ground fill redundant and it is skipped.
    void set_ground(const Rect& r, paint::Color c);

    void push_layer(const Rect& clip, double opacity = 1.0);
    void pop_layer();
    int layer_depth() const;
    // Closes every open layer; called by the host after the root has drawn.
    void finish();

    // The current painter (the layer buffer's while an opacity layer is open). For the text
    // renderer and for widgets that need a QPainter operation the scene does not wrap.
    QPainter& painter();

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace velm_ui
