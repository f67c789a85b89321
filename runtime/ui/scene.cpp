#include "ui/scene.h"

#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <cmath>
#include <unordered_map>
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
    QPainter* base = nullptr;
    std::vector<Layer> layers;
    bool ground_pending = false;
    Rect ground;
    paint::Color ground_color;

    void settle() {
        if (!ground_pending)
            return;
        ground_pending = false;
        base->fillRect(to_qrect(ground), to_qcolor(ground_color));
    }

    QPainter* current() {
        for (auto it = layers.rbegin(); it != layers.rend(); ++it) {
            if (it->inner)
                return it->inner.get();
        }
        return base;
    }
};

Scene::Scene(QPainter& painter) : impl_(std::make_unique<Impl>()) {
    impl_->base = &painter;
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setRenderHint(QPainter::TextAntialiasing, true);
}

Scene::~Scene() {
    finish();
}

QPainter& Scene::painter() {
    impl_->settle();
    return *impl_->current();
}

void Scene::set_ground(const Rect& r, paint::Color c) {
    impl_->settle();
    impl_->ground = r;
    impl_->ground_color = c;
    impl_->ground_pending = true;
}

int Scene::layer_depth() const {
    return static_cast<int>(impl_->layers.size());
}

void Scene::fill_rect(const Rect& r, paint::Color c) {
    if (r.is_empty() || c.alpha <= 0)
        return;
    Impl& d = *impl_;
    if (d.ground_pending && d.layers.empty() && c.alpha >= 1.0f && r.x0 <= d.ground.x0 &&
        r.y0 <= d.ground.y0 && r.x1 >= d.ground.x1 && r.y1 >= d.ground.y1) {
        d.ground_pending = false;  // this fill hides the ground entirely
    }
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

namespace {

// Outlines of cards and buttons repeat at a handful of sizes, and stroking a rounded rect is
// several times dearer than blitting it, so small outlines are stroked once into a bitmap.
struct OutlineKey {
    int w, h, radius, width, fx, fy, ratio;
    QRgb color;
    bool operator==(const OutlineKey&) const = default;
};

struct OutlineHash {
    std::size_t operator()(const OutlineKey& k) const {
        std::size_t h = 1469598103934665603ull;
        for (int v :
             {k.w, k.h, k.radius, k.width, k.fx, k.fy, k.ratio, static_cast<int>(k.color)}) {
            h = (h ^ static_cast<std::size_t>(static_cast<unsigned>(v))) * 1099511628211ull;
        }
        return h;
    }
};

constexpr int k_outline_pad = 2;
constexpr std::size_t k_outline_limit = 512;

std::unordered_map<OutlineKey, QImage, OutlineHash>& outline_cache() {
    static std::unordered_map<OutlineKey, QImage, OutlineHash> cache;
    return cache;
}

int quarter(double v) {
    return static_cast<int>(std::lround(v * 4));
}

}  // namespace

void Scene::stroke_rounded_rect(const Rect& r, double radius, double width, paint::Color c) {
    if (c.alpha <= 0 || width <= 0)
        return;
    QPainter& p = painter();
    double rr = std::max(0.0, std::min(radius, std::min(r.width(), r.height()) / 2));
    const QColor qc = to_qcolor(c);
    if (p.transform().type() <= QTransform::TxTranslate && r.width() <= 512 && r.height() <= 512 &&
        !r.is_empty()) {
        const double ratio = p.device() != nullptr ? p.device()->devicePixelRatioF() : 1.0;
        const double dx = p.transform().dx(), dy = p.transform().dy();
        // The bitmap keeps the rect's sub-pixel phase (in eighths of a device pixel), so it blits
        // at whole device pixels and still matches a direct stroke.
        const double px = (r.x0 + dx) * ratio, py = (r.y0 + dy) * ratio;
        const double ix = std::floor(px), iy = std::floor(py);
        const int fx = static_cast<int>(std::lround((px - ix) * 8)),
                  fy = static_cast<int>(std::lround((py - iy) * 8));
        OutlineKey key{quarter(r.width()),
                       quarter(r.height()),
                       quarter(rr),
                       quarter(width),
                       fx,
                       fy,
                       static_cast<int>(std::lround(ratio * 100)),
                       qc.rgba()};
        auto& cache = outline_cache();
        auto it = cache.find(key);
        if (it == cache.end()) {
            if (cache.size() >= k_outline_limit)
                cache.clear();
            const double pad = std::ceil((k_outline_pad + width) * ratio) / ratio;
            QImage img(static_cast<int>(std::ceil((r.width() + 2 * pad) * ratio + 1)),
                       static_cast<int>(std::ceil((r.height() + 2 * pad) * ratio + 1)),
                       QImage::Format_ARGB32_Premultiplied);
            img.setDevicePixelRatio(ratio);
            img.fill(Qt::transparent);
            QPainter ip(&img);
            ip.setRenderHint(QPainter::Antialiasing, true);
            ip.setPen(QPen(qc, width));
            ip.setBrush(Qt::NoBrush);
            ip.drawRoundedRect(
                QRectF(pad + fx / 8.0 / ratio, pad + fy / 8.0 / ratio, r.width(), r.height()), rr,
                rr);
            ip.end();
            it = cache.emplace(key, std::move(img)).first;
        }
        // A whole number of device pixels, so the blit lands on the pixel grid.
        const double pad = std::ceil((k_outline_pad + width) * ratio) / ratio;
        p.drawImage(QPointF(ix / ratio - dx - pad, iy / ratio - dy - pad), it->second);
        return;
    }
    p.setPen(QPen(qc, width));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(to_qrect(r), rr, rr);
}

void Scene::line(Point a, Point b, double width, paint::Color c) {
    if (c.alpha <= 0 || width <= 0)
        return;
    QPainter& p = painter();
    // Thin axis-aligned lines (grid rules, separators) are the common case. They are snapped to
    // whole device pixels and filled as rectangles: crisp, and far cheaper than the stroker or an
    // antialiased fill straddling two pixel columns. At these widths a round cap covers the same
    // pixels as a square one.
    if (width <= 2.0 && (a.x == b.x || a.y == b.y) &&
        p.transform().type() <= QTransform::TxTranslate) {
        const double s = p.device() != nullptr ? p.device()->devicePixelRatioF() : 1.0;
        const double dx = p.transform().dx(), dy = p.transform().dy();
        auto snap_x = [&](double v) { return std::round((v + dx) * s) / s - dx; };
        auto snap_y = [&](double v) { return std::round((v + dy) * s) / s - dy; };
        const double thick = std::max(1.0, std::round(width * s)) / s;
        QRectF r;
        if (a.x == b.x) {
            double x = snap_x(a.x - thick / 2);
            r = QRectF(QPointF(x, snap_y(std::min(a.y, b.y) - thick / 2)),
                       QPointF(x + thick, snap_y(std::max(a.y, b.y) + thick / 2)));
        } else {
            double y = snap_y(a.y - thick / 2);
            r = QRectF(QPointF(snap_x(std::min(a.x, b.x) - thick / 2), y),
                       QPointF(snap_x(std::max(a.x, b.x) + thick / 2), y + thick));
        }
        const bool aa = p.testRenderHint(QPainter::Antialiasing);
        p.setRenderHint(QPainter::Antialiasing, false);
        // Qt's raster engine hands a blended fill of more than about 95 rows to its thread pool
        // and waits for every piece; for a one-pixel column that wait costs far more than the
        // fill, and on a busy machine it runs to milliseconds. Strips of 64 device rows stay on
        // this thread; their edges lie on whole device pixels, so nothing is blended twice.
        const QColor color = to_qcolor(c);
        const long rows = std::lround(r.height() * s);
        for (long row = 0; row < rows; row += 64) {
            const double y = r.top() + static_cast<double>(row) / s;
            const double h = static_cast<double>(std::min(64L, rows - row)) / s;
            p.fillRect(QRectF(r.left(), y, r.width(), h), color);
        }
        p.setRenderHint(QPainter::Antialiasing, aa);
        return;
    }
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
    impl_->settle();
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
    impl_->settle();
    while (!impl_->layers.empty())
        pop_layer();
}

}  // namespace velm_ui
