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
    bool operator==(const Key&) const = default;
};

struct KeyHash {
    std::size_t operator()(const Key& k) const {
        std::size_t h = std::hash<std::string>{}(k.text);
        h ^= static_cast<std::size_t>(k.size) * 0x9e3779b97f4a7c15ull;
        h ^= static_cast<std::size_t>(k.width + 7) * 0xc2b2ae3d27d4eb4full;
        h ^= static_cast<std::size_t>(k.dpi) << 3;
        return h;
    }
};

QString qstr(std::string_view s) {
    return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}

// Caches grow with the distinct texts of a session; clearing them when they get large keeps
// memory bounded without an LRU's bookkeeping on the hot path.
constexpr std::size_t k_cache_limit = 20000;

}  // namespace

struct TextRenderer::Impl {
    QString family;
    QImage reference{1, 1, QImage::Format_ARGB32_Premultiplied};  // 96 dpi metrics device
    std::unordered_map<long long, QFont> fonts;                   // (size, dpi) -> font
    std::unordered_map<Key, TextMetrics, KeyHash> metrics;
    std::unordered_map<Key, QStaticText, KeyHash> runs;
    std::unordered_map<Key, std::string, KeyHash> elided;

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
}

TextMetrics TextRenderer::measure(std::string_view text, double size,
                                  std::optional<double> max_width) {
    Key key{std::string(text), size_key(size),
            max_width ? static_cast<int>(std::lround(*max_width * 4)) : -1, 96};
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
    impl_->metrics.emplace(std::move(key), m);
    return m;
}

std::string TextRenderer::elide_to_width(std::string_view text, double size, double width) {
    Key key{std::string(text), size_key(size), static_cast<int>(std::lround(width * 4)), 96};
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
    impl_->elided.emplace(std::move(key), out);
    return out;
}

void TextRenderer::draw_text(Scene& scene, std::string_view text, Point origin, paint::Color color,
                             double size, std::optional<double> max_width) {
    if (text.empty() || color.alpha <= 0)
        return;
    QPainter& p = scene.painter();
    QPaintDevice* dev = p.device();
    int dpi = dev != nullptr ? dev->logicalDpiY() : 96;
    if (dpi <= 0)
        dpi = 96;
    Key key{std::string(text), size_key(size),
            max_width ? static_cast<int>(std::lround(*max_width * 4)) : -1, dpi};
    auto it = impl_->runs.find(key);
    if (it == impl_->runs.end()) {
        impl_->trim();
        QString s = max_width ? qstr(elide_to_width(text, size, *max_width)) : qstr(text);
        QStaticText st(s);
        st.setTextFormat(Qt::PlainText);
        st.setPerformanceHint(QStaticText::AggressiveCaching);
        st.prepare(QTransform(), impl_->font(size, dpi));
        it = impl_->runs.emplace(std::move(key), std::move(st)).first;
    }
    if (it->second.text().isEmpty())
        return;
    p.setFont(impl_->font(size, dpi));
    p.setPen(QColor::fromRgbF(color.red, color.green, color.blue, color.alpha));
    p.drawStaticText(QPointF(origin.x, origin.y), it->second);
}

}  // namespace velm_ui::text_render
