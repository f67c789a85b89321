#include "ui/text_render.h"

#include <QFont>
#include <QFontDatabase>
#include <QFontMetricsF>
#include <QImage>
#include <QPainter>
#include <QStaticText>
#include <QString>
#include <cmath>
#include <unordered_map>

#include "ui/scene.h"

namespace velm_ui::text_render {

namespace {

// Sizes are cached in quarter pixels: no caller needs finer steps, and it keeps keys exact.
int size_key(double size) {
    return static_cast<int>(std::lround(size * 4));
}

struct Key {
    std::string text;
    int size = 0;
    int width = -1;  // max width in quarter pixels; -1 none
    int dpi = 0;
    std::uint32_t color = 0;  // bitmaps only: ARGB
    int ratio = 0;            // bitmaps only: device pixel ratio in hundredths
};

// Lookups use a view of the text, so a cache hit allocates nothing.
struct KeyView {
    std::string_view text;
    int size = 0;
    int width = -1;
    int dpi = 0;
    std::uint32_t color = 0;
    int ratio = 0;
};

std::size_t hash_of(std::string_view text, int size, int width, int dpi, std::uint32_t color,
                    int ratio) {
    std::size_t h = std::hash<std::string_view>{}(text);
    h ^=
        (static_cast<std::size_t>(color) << 7) ^ static_cast<std::size_t>(ratio) * 0x100000001b3ull;
    h ^= static_cast<std::size_t>(size) * 0x9e3779b97f4a7c15ull;
    h ^= static_cast<std::size_t>(width + 7) * 0xc2b2ae3d27d4eb4full;
    h ^= static_cast<std::size_t>(dpi) << 3;
    return h;
}

struct KeyHash {
    using is_transparent = void;
    std::size_t operator()(const Key& k) const {
        return hash_of(k.text, k.size, k.width, k.dpi, k.color, k.ratio);
    }
    std::size_t operator()(const KeyView& k) const {
        return hash_of(k.text, k.size, k.width, k.dpi, k.color, k.ratio);
    }
};

struct KeyEq {
    using is_transparent = void;
    template <class A, class B>
    bool operator()(const A& a, const B& b) const {
        return a.size == b.size && a.width == b.width && a.dpi == b.dpi && a.color == b.color &&
               a.ratio == b.ratio && std::string_view(a.text) == std::string_view(b.text);
    }
};

Key own(const KeyView& k) {
    return Key{std::string(k.text), k.size, k.width, k.dpi, k.color, k.ratio};
}

int width_key(std::optional<double> w) {
    return w ? static_cast<int>(std::lround(std::max(0.0, *w) * 4)) : -1;
}

QString qstr(std::string_view s) {
    return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}

// Caches grow with the distinct texts of a session; clearing them when they get large keeps
// memory bounded without an LRU's bookkeeping on the hot path.
constexpr std::size_t k_cache_limit = 20000;
// Text bitmaps cost memory per pixel, so they have a byte budget instead of a count.
constexpr std::size_t k_bitmap_budget = 48u << 20;
// Bitmaps are drawn with this margin around the measured box, for overhanging glyphs.
constexpr int k_pad = 2;

// A label rendered once and blitted afterwards: a blit costs a fraction of shaping and
// rasterising the glyphs again.
struct Bitmap {
    QImage image;  // empty for a text that draws nothing
};

}  // namespace

struct TextRenderer::Impl {
    QString family;
    QImage reference{1, 1, QImage::Format_ARGB32_Premultiplied};  // 96 dpi metrics device
    std::unordered_map<long long, QFont> fonts;                   // (size, dpi) -> font
    std::unordered_map<Key, TextMetrics, KeyHash, KeyEq> metrics;
    std::unordered_map<Key, QStaticText, KeyHash, KeyEq> runs;
    std::unordered_map<Key, std::string, KeyHash, KeyEq> elided;
    std::unordered_map<Key, Bitmap, KeyHash, KeyEq> bitmaps;
    std::size_t bitmap_bytes = 0;

    Impl() {
        // 96 dpi: pixel size = point size * 96 / 72.
        reference.setDotsPerMeterX(3780);
        reference.setDotsPerMeterY(3780);
        const QStringList installed = QFontDatabase::families();
        for (const char* want : {"Noto Sans", "DejaVu Sans", "Liberation Sans"}) {
            if (installed.contains(QString::fromLatin1(want))) {
                family = QString::fromLatin1(want);
                break;
            }
        }
        if (family.isEmpty())
            family = QFontDatabase::systemFont(QFontDatabase::GeneralFont).family();
    }

    const QFont& font(double size, int dpi) {
        long long k = static_cast<long long>(size_key(size)) * 100000 + dpi;
        auto it = fonts.find(k);
        if (it != fonts.end())
            return it->second;
        QFont f(family);
        f.setPointSizeF(std::max(0.25, size) * 72.0 / dpi);
        f.setHintingPreference(QFont::PreferNoHinting);
        f.setStyleStrategy(QFont::PreferAntialias);
        return fonts.emplace(k, f).first->second;
    }

    void trim() {
        if (metrics.size() > k_cache_limit)
            metrics.clear();
        if (runs.size() > k_cache_limit)
            runs.clear();
        if (elided.size() > k_cache_limit)
            elided.clear();
        if (bitmap_bytes > k_bitmap_budget) {
            bitmaps.clear();
            bitmap_bytes = 0;
        }
    }
};

TextRenderer::TextRenderer() : impl_(std::make_unique<Impl>()) {}
TextRenderer::~TextRenderer() = default;

std::string TextRenderer::family() const {
    return impl_->family.toStdString();
}

void TextRenderer::clear_cache() {
    impl_->metrics.clear();
    impl_->runs.clear();
    impl_->elided.clear();
    impl_->bitmaps.clear();
    impl_->bitmap_bytes = 0;
}

TextMetrics TextRenderer::measure(std::string_view text, double size,
                                  std::optional<double> max_width) {
    KeyView key{text, size_key(size), width_key(max_width), 96};
    auto it = impl_->metrics.find(key);
    if (it != impl_->metrics.end())
        return it->second;
    impl_->trim();
    QFontMetricsF fm(impl_->font(size, 96), &impl_->reference);
    TextMetrics m;
    m.ascent = fm.ascent();
    QString s = qstr(text);
    if (max_width && s.contains(QLatin1Char('\n')) == false &&
        fm.horizontalAdvance(s) <= *max_width) {
        m.width = fm.horizontalAdvance(s);
        m.height = fm.height();
    } else if (max_width) {
        QRectF r = fm.boundingRect(QRectF(0, 0, std::max(0.0, *max_width), 1e6),
                                   Qt::TextWordWrap | Qt::AlignLeft | Qt::AlignTop, s);
        m.width = std::min(r.width(), std::max(0.0, *max_width));
        m.height = std::max(r.height(), fm.height());
    } else if (s.contains(QLatin1Char('\n'))) {
        QRectF r = fm.boundingRect(QRectF(0, 0, 1e6, 1e6), Qt::AlignLeft | Qt::AlignTop, s);
        m.width = r.width();
        m.height = r.height();
    } else {
        m.width = fm.horizontalAdvance(s);
        m.height = fm.height();
    }
    impl_->metrics.emplace(own(key), m);
    return m;
}

std::string TextRenderer::elide_to_width(std::string_view text, double size, double width) {
    KeyView key{text, size_key(size), width_key(width), 96};
    auto it = impl_->elided.find(key);
    if (it != impl_->elided.end())
        return it->second;
    impl_->trim();
    std::string out;
    if (measure(text, size).width <= width) {
        out = std::string(text);
    } else {
        QFontMetricsF fm(impl_->font(size, 96), &impl_->reference);
        QString e = fm.elidedText(qstr(text), Qt::ElideRight, std::max(0.0, width));
        // Qt gives back a lone ellipsis even when that does not fit; the contract is empty.
        if (fm.horizontalAdvance(e) > width)
            e.clear();
        out = e.toStdString();
    }
    impl_->elided.emplace(own(key), out);
    return out;
}

const QStaticText& TextRenderer::run(std::string_view text, double size,
                                     std::optional<double> max_width, int dpi) {
    KeyView key{text, size_key(size), width_key(max_width), dpi};
    auto it = impl_->runs.find(key);
    if (it != impl_->runs.end())
        return it->second;
    impl_->trim();
    QString s = max_width ? qstr(elide_to_width(text, size, *max_width)) : qstr(text);
    QStaticText st(s);
    st.setTextFormat(Qt::PlainText);
    st.setPerformanceHint(QStaticText::AggressiveCaching);
    st.prepare(QTransform(), impl_->font(size, dpi));
    return impl_->runs.emplace(own(key), std::move(st)).first->second;
}

void TextRenderer::draw_text(Scene& scene, std::string_view text, Point origin, paint::Color color,
                             double size, std::optional<double> max_width) {
    if (text.empty() || color.alpha <= 0)
        return;
    // Shaped runs are single lines; a text with line breaks is drawn line by line, spaced as
    // measure() counts them.
    if (std::size_t nl = text.find('\n'); nl != std::string_view::npos) {
        const double step = QFontMetricsF(impl_->font(size, 96), &impl_->reference).lineSpacing();
        double y = origin.y;
        for (;;) {
            draw_text(scene, text.substr(0, nl), {origin.x, y}, color, size, max_width);
            if (nl == std::string_view::npos)
                break;
            text.remove_prefix(nl + 1);
            nl = text.find('\n');
            y += step;
        }
        return;
    }
    QPainter& p = scene.painter();
    QPaintDevice* dev = p.device();
    int dpi = dev != nullptr ? dev->logicalDpiY() : 96;
    if (dpi <= 0)
        dpi = 96;
    const QColor qc = QColor::fromRgbF(color.red, color.green, color.blue, color.alpha);

    if (p.transform().type() > QTransform::TxTranslate) {
        const QStaticText& st = run(text, size, max_width, dpi);
        p.setFont(impl_->font(size, dpi));
        p.setPen(qc);
        p.drawStaticText(QPointF(origin.x, origin.y), st);
        return;
    }
    // Bitmaps hold the opaque colour and translucent text is blitted with opacity, so a fading
    // label reuses one bitmap instead of making one per alpha step.
    QColor opaque = qc;
    opaque.setAlpha(255);
    const double ratio = dev != nullptr ? dev->devicePixelRatioF() : 1.0;
    KeyView key{text, size_key(size), width_key(max_width),
                dpi,  opaque.rgba(),  static_cast<int>(std::lround(ratio * 100))};
    auto it = impl_->bitmaps.find(key);
    if (it == impl_->bitmaps.end()) {
        impl_->trim();
        const QStaticText& st = run(text, size, max_width, dpi);
        Bitmap b;
        if (!st.text().isEmpty()) {
            QSizeF box = st.size();
            int w = static_cast<int>(std::ceil((box.width() + 2 * k_pad) * ratio));
            int h = static_cast<int>(std::ceil((box.height() + 2 * k_pad) * ratio));
            b.image = QImage(std::max(1, w), std::max(1, h), QImage::Format_ARGB32_Premultiplied);
            b.image.setDevicePixelRatio(ratio);
            // Same dpi as the target, so the font has the same pixel size in both.
            const int dpm = static_cast<int>(std::lround(dpi / 0.0254));
            b.image.setDotsPerMeterX(dpm);
            b.image.setDotsPerMeterY(dpm);
            b.image.fill(Qt::transparent);
            QPainter ip(&b.image);
            ip.setRenderHints(p.renderHints());
            ip.setFont(impl_->font(size, dpi));
            ip.setPen(opaque);
            ip.drawStaticText(QPointF(k_pad, k_pad), st);
            ip.end();
            impl_->bitmap_bytes += static_cast<std::size_t>(b.image.sizeInBytes());
        }
        it = impl_->bitmaps.emplace(own(key), std::move(b)).first;
    }
    if (it->second.image.isNull())
        return;
    // Snapped to whole device pixels: the bitmap then blits without resampling.
    const double dx = p.transform().dx(), dy = p.transform().dy();
    const double x = std::round((origin.x - k_pad + dx) * ratio) / ratio - dx;
    const double y = std::round((origin.y - k_pad + dy) * ratio) / ratio - dy;
    if (qc.alpha() == 255) {
        p.drawImage(QPointF(x, y), it->second.image);
        return;
    }
    const qreal before = p.opacity();
    p.setOpacity(before * qc.alphaF());
    p.drawImage(QPointF(x, y), it->second.image);
    p.setOpacity(before);
}

}  // namespace velm_ui::text_render
