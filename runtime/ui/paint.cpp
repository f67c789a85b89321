/*
 * Builds colours from 8-bit alpha values and computes relative luminance from the float channels.
 */
#include "ui/paint.h"

#include <cmath>

namespace velm_ui::paint {

Color with_alpha(Color c, int n) {
    int a = n < 0 ? 0 : (n > 255 ? 255 : n);
    c.alpha = static_cast<float>(a) / 255.0f;
    return c;
}

double luminance(Color c) {
    // Undoes the sRGB curve, since the weights below apply to linear light.
    auto lin = [](float v) {
        double x = v;
        return x <= 0.04045 ? x / 12.92 : std::pow((x + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * lin(c.red) + 0.7152 * lin(c.green) + 0.0722 * lin(c.blue);
}

}  // namespace velm_ui::paint
