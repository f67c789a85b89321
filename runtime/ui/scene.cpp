#include "ui/scene.h"

#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <cmath>
#include <vector>

namespace velm_ui {

namespace {

QColor to_qcolor(paint::Color c) {
    return QColor::fromRgbF(c.red, c.green, c.blue, c.alpha);
}

QRectF to_qrect(const Rect& r) {
    return QRectF(r.x0, r.y0, r.width(), r.height());
}

}  // namespace

// A layer is either a clip on the current painter (opacity 1: saved and restored), or an
// offscreen buffer with its own painter that is composited at pop with the layer's opacity.
struct Layer {
    double opacity = 1;
    QPainter* outer = nullptr;        // where the buffer is composited
    std::unique_ptr<QImage> buffer;   // only for opacity < 1
    std::unique_ptr<QPainter> inner;  // paints into buffer
    QRectF device_rect;               // buffer placement in the outer painter's coordinates
};

struct Scene::Impl {
    QPainter* base;
    std::vector<Layer> layers;

    QPainter* current() {
        for (auto it = layers.rbegin(); it != layers.rend(); ++it) {
            if (it->inner)
                return it->inner.get();
        }
        return base;
    }
};

Scene::Scene(QPainter& painter) : impl_(std::make_unique<Impl>(Impl{&painter, {}})) {
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setRenderHint(QPainter::TextAntialiasing, true);
}

Scene::~Scene() {
    finish();
}

QPainter& Scene::painter() {
    return *impl_->current();
}

int Scene::layer_depth() const {
    return static_cast<int>(impl_->layers.size());
}

void Scene::fill_rect(const Rect& r, paint::Color c) {
    if (r.is_empty() || c.alpha <= 0)
        return;
    painter().fillRect(to_qrect(r), to_qcolor(c));
}

void Scene::stroke_rect(const Rect& r, double width, paint::Color c) {
    if (c.alpha <= 0 || width <= 0)
        return;
    QPainter& p = painter();
    QPen pen(to_qcolor(c), width);
    pen.setJoinStyle(Qt::MiterJoin);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    p.drawRect(to_qrect(r));
}

void Scene::fill_rounded_rect(const Rect& r, double radius, paint::Color c) {
    if (r.is_empty() || c.alpha <= 0)
        return;
    if (radius <= 0) {
        fill_rect(r, c);
        return;
    }
    QPainter& p = painter();
    double rr = std::min(radius, std::min(r.width(), r.height()) / 2);
    p.setPen(Qt::NoPen);
    p.setBrush(to_qcolor(c));
    p.drawRoundedRect(to_qrect(r), rr, rr);
}

void Scene::stroke_rounded_rect(const Rect& r, double radius, double width, paint::Color c) {
    if (c.alpha <= 0 || width <= 0)
        return;
    QPainter& p = painter();
    double rr = std::max(0.0, std::min(radius, std::min(r.width(), r.height()) / 2));
    p.setPen(QPen(to_qcolor(c), width));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(to_qrect(r), rr, rr);
}

void Scene::line(Point a, Point b, double width, paint::Color c) {
    if (c.alpha <= 0 || width <= 0)
        return;
    QPainter& p = painter();
    QPen pen(to_qcolor(c), width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    p.setPen(pen);
    p.drawLine(QPointF(a.x, a.y), QPointF(b.x, b.y));
}

void Scene::fill_circle(Point center, double radius, paint::Color c) {
    if (c.alpha <= 0 || radius <= 0)
        return;
    QPainter& p = painter();
    p.setPen(Qt::NoPen);
    p.setBrush(to_qcolor(c));
    p.drawEllipse(QPointF(center.x, center.y), radius, radius);
}

void Scene::stroke_circle(Point center, double radius, double width, paint::Color c) {
    if (c.alpha <= 0 || radius <= 0 || width <= 0)
        return;
    QPainter& p = painter();
    p.setPen(QPen(to_qcolor(c), width));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(QPointF(center.x, center.y), radius, radius);
}

void Scene::push_layer(const Rect& clip, double opacity) {
    opacity = std::clamp(opacity, 0.0, 1.0);
    QPainter* outer = impl_->current();
    Layer layer;
    layer.opacity = opacity;
    layer.outer = outer;
    if (opacity >= 1.0) {
        outer->save();
        outer->setClipRect(to_qrect(clip), Qt::IntersectClip);
        impl_->layers.push_back(std::move(layer));
        return;
    }
    // The group is painted unblended into a buffer covering the clip (in device pixels), then
    // composited once. The buffer inherits the outer transform so shapes land where they would
    // have without the layer.
    QTransform t = outer->transform();
    QRectF device = t.mapRect(to_qrect(clip));
    if (outer->hasClipping()) {
        device = device.intersected(t.mapRect(outer->clipBoundingRect()));
    }
    QRect pixels = device.toAlignedRect();
    if (pixels.isEmpty())
        pixels = QRect(0, 0, 1, 1);
    qreal dpr = outer->device() ? outer->device()->devicePixelRatioF() : 1.0;
    layer.buffer = std::make_unique<QImage>(static_cast<int>(std::ceil(pixels.width() * dpr)),
                                            static_cast<int>(std::ceil(pixels.height() * dpr)),
                                            QImage::Format_ARGB32_Premultiplied);
    layer.buffer->setDevicePixelRatio(dpr);
    layer.buffer->fill(Qt::transparent);
    layer.inner = std::make_unique<QPainter>(layer.buffer.get());
    layer.inner->setRenderHints(outer->renderHints());
    layer.inner->setFont(outer->font());
    QTransform shifted = t * QTransform::fromTranslate(-pixels.x(), -pixels.y());
    layer.inner->setTransform(shifted);
    layer.inner->setClipRect(to_qrect(clip));
    layer.device_rect = QRectF(pixels);
    impl_->layers.push_back(std::move(layer));
}

void Scene::pop_layer() {
    if (impl_->layers.empty())
        return;
    Layer layer = std::move(impl_->layers.back());
    impl_->layers.pop_back();
    if (!layer.inner) {
        layer.outer->restore();
        return;
    }
    layer.inner->end();
    QPainter* outer = layer.outer;
    outer->save();
    outer->resetTransform();
    outer->setClipping(false);
    outer->setOpacity(outer->opacity() * layer.opacity);
    outer->drawImage(layer.device_rect.topLeft(), *layer.buffer);
    outer->restore();
}

void Scene::finish() {
    while (!impl_->layers.empty())
        pop_layer();
}

}  // namespace velm_ui
