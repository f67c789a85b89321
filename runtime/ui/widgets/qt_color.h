// Theme colours as QColor for the widgets that paint through Qt's text engine directly.
#pragma once

#include <QColor>

#include "ui/paint.h"

namespace velm_ui::widget {

inline QColor to_qcolor(paint::Color c) {
    return QColor::fromRgbF(c.red, c.green, c.blue, c.alpha);
}

}  // namespace velm_ui::widget
