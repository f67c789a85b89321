// Fonts for the text widgets at fractional pixel sizes, resolved at 96 dpi like the window's
// text renderer, so a size in logical pixels means the same everywhere.
#pragma once

#include <QFont>
#include <QPaintDevice>
#include <QString>

namespace velm_ui::widget {

QFont monospace_font(double pixel_size);
QFont sans_font(const QString& family, double pixel_size);
// The sans family the window's text renderer picks, for widgets measuring before a frame.
const QString& default_sans_family();
// A 96 dpi device for layouts and metrics that have no painter yet.
QPaintDevice* metrics_device();

}  // namespace velm_ui::widget
