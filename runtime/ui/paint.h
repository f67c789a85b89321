// Colours. Channels are stored as floats in 0..1 (sRGB); r(), g(), b(), a() give the 8-bit
// values that colour arithmetic in the application (mixing, alpha tints) works on.
#pragma once

#include <cstdint>

namespace velm_ui::paint {

struct Color {
    float red = 0;
    float green = 0;
    float blue = 0;
    float alpha = 1;

    static Color rgb8(std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a = 255) {
        return {r / 255.0f, g / 255.0f, b / 255.0f, a / 255.0f};
    }
    // 0xRRGGBB, opaque.
    static Color hex(std::uint32_t rgb) {
        return rgb8((rgb >> 16) & 0xff, (rgb >> 8) & 0xff, rgb & 0xff);
    }
    static Color white() { return {1, 1, 1, 1}; }
    static Color black() { return {0, 0, 0, 1}; }
    static Color transparent() { return {0, 0, 0, 0}; }

    std::uint8_t r() const { return to8(red); }
    std::uint8_t g() const { return to8(green); }
    std::uint8_t b() const { return to8(blue); }
    std::uint8_t a() const { return to8(alpha); }

    friend bool operator==(const Color&, const Color&) = default;

  private:
    static std::uint8_t to8(float v) {
        float c = v < 0 ? 0 : (v > 1 ? 1 : v);
        return static_cast<std::uint8_t>(c * 255.0f + 0.5f);
    }
};

// The colour with alpha n/255 (n clamped to 0..255).
Color with_alpha(Color c, int n);

// Relative luminance (WCAG) of an opaque colour, 0 black .. 1 white.
double luminance(Color c);

}  // namespace velm_ui::paint
