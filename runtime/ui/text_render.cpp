#include "ui/text_render.h"

namespace velm_ui::text_render {

struct TextRenderer::Impl {};

TextRenderer::TextRenderer() : impl_(std::make_unique<Impl>()) {}
TextRenderer::~TextRenderer() = default;

TextMetrics TextRenderer::measure(std::string_view text, double size, std::optional<double>) {
    return {static_cast<double>(text.size()) * size * 0.5, size * 1.2, size};
}
void TextRenderer::draw_text(Scene&, std::string_view, Point, paint::Color, double,
                             std::optional<double>) {}
std::string TextRenderer::elide_to_width(std::string_view text, double, double) {
    return std::string(text);
}
std::string TextRenderer::family() const {
    return {};
}
void TextRenderer::clear_cache() {}

}  // namespace velm_ui::text_render
