/*
 * Builds the monospace and sans fonts for text widgets, and a tiny image that stands in as a paint
 * device for measuring. Family lookups run once and are kept in function statics, so fonts
 * installed later are not picked up; QFontDatabase needs the GUI application to exist before the
 * first call.
 */
#include "ui/widgets/font.h"

#include <QFontDatabase>
#include <QImage>
#include <QStringList>

#include <algorithm>

namespace velm_ui::widget {

namespace {

QFont sized(QFont f, double pixel_size) {
    // Converts pixels to points at 96 dpi, so 16 pixels become 12 points. The floor keeps the size
    // positive, which Qt requires.
    f.setPointSizeF(std::max(0.25, pixel_size) * 72.0 / 96.0);
    f.setHintingPreference(QFont::PreferNoHinting);
    f.setStyleStrategy(QFont::PreferAntialias);
    return f;
}

}  // namespace

QPaintDevice* metrics_device() {
    static QImage device = [] {
        QImage image(1, 1, QImage::Format_ARGB32_Premultiplied);
        // 3780 dots per metre is 96 dpi (96 / 0.0254 is about 3779.5).
        image.setDotsPerMeterX(3780);
        image.setDotsPerMeterY(3780);
        return image;
    }();
    return &device;
}

QFont monospace_font(double pixel_size) {
    static const QString family = [] {
        const QStringList installed = QFontDatabase::families();
        // Order is preference: the first installed family wins, else the system's fixed font.
        for (const char* want : {"DejaVu Sans Mono", "Noto Sans Mono", "Liberation Mono"}) {
            if (installed.contains(QString::fromLatin1(want))) {
                return QString::fromLatin1(want);
            }
        }
        return QFontDatabase::systemFont(QFontDatabase::FixedFont).family();
    }();
    QFont f(family);
    f.setStyleHint(QFont::Monospace);
    f.setFixedPitch(true);
    return sized(f, pixel_size);
}

const QString& default_sans_family() {
    static const QString family = [] {
        const QStringList installed = QFontDatabase::families();
        for (const char* want : {"Noto Sans", "DejaVu Sans", "Liberation Sans"}) {
            if (installed.contains(QString::fromLatin1(want))) {
                return QString::fromLatin1(want);
            }
        }
        return QFontDatabase::systemFont(QFontDatabase::GeneralFont).family();
    }();
    return family;
}

QFont sans_font(const QString& family, double pixel_size) {
    return sized(QFont(family), pixel_size);
}

}  // namespace velm_ui::widget
