#include "views/value_viewer.h"

#include <algorithm>
#include <cmath>
#include <nlohmann/json.hpp>

#include "ui/paint.h"
#include "ui/scene.h"
#include "ui/text_render.h"
#include "ui/theme.h"
#include "views/grid_copy.h"
#include "views/grid_palette.h"

namespace db::views {

namespace {

constexpr double k_text_size = 13;
constexpr double k_pad = 14;

bool is_continuation(char c) {
    return (static_cast<unsigned char>(c) & 0xc0) == 0x80;
}

std::string grouped(std::uint64_t n) {
    std::string digits = std::to_string(n);
    for (std::ptrdiff_t at = static_cast<std::ptrdiff_t>(digits.size()) - 3; at > 0; at -= 3)
        digits.insert(static_cast<std::size_t>(at), ",");
    return digits;
}

std::optional<std::string> pretty_json(const std::string& text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos || (text[first] != '{' && text[first] != '['))
        return std::nullopt;
    nlohmann::json parsed = nlohmann::json::parse(text, nullptr, false);
    if (parsed.is_discarded())
        return std::nullopt;
    return parsed.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

ViewerContent viewer_content(const Cell& cell) {
    switch (cell.kind()) {
        case CellKind::Null:
            return {ViewerContent::Kind::Null, "", "NULL"};
        case CellKind::Binary: {
            const auto bytes = std::get<BinaryLength>(cell.value).bytes;
            return {ViewerContent::Kind::Binary, copy_cell_text(cell),
                    "binary \u00b7 " + grouped(bytes) + " bytes (the content is not read)"};
        }
        case CellKind::Text:
            if (auto json = pretty_json(std::get<std::string>(cell.value)))
                return {ViewerContent::Kind::Json, std::move(*json), "JSON"};
            break;
        case CellKind::Integer:
        case CellKind::Float:
            break;
    }
    std::string body = copy_cell_text(cell);
    const auto chars = static_cast<std::uint64_t>(
        std::count_if(body.begin(), body.end(), [](char c) { return !is_continuation(c); }));
    return {ViewerContent::Kind::Text, std::move(body),
            "text \u00b7 " + grouped(chars) + (chars == 1 ? " character" : " characters")};
}

std::vector<std::string> wrap_lines(std::string_view text, std::size_t columns) {
    columns = std::max<std::size_t>(columns, 1);
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos)
            end = text.size();
        std::string_view line = text.substr(start, end - start);
        do {
            // Byte offset of the first `columns` characters.
            std::size_t cut = 0;
            std::size_t chars = 0;
            while (cut < line.size() && chars < columns) {
                ++cut;
                while (cut < line.size() && is_continuation(line[cut]))
                    ++cut;
                ++chars;
            }
            if (cut < line.size()) {
                const std::size_t space = line.rfind(' ', cut);
                if (space != std::string_view::npos && space > cut / 2)
                    cut = space + 1;
            }
            out.emplace_back(line.substr(0, cut));
            line.remove_prefix(cut);
        } while (!line.empty());
        start = end + 1;
    }
    return out;
}

void ValueViewer::open(std::string column, const Cell& cell) {
    open_ = true;
    column_ = std::move(column);
    content_ = viewer_content(cell);
    lines_.clear();
    wrapped_for_ = 0;
    first_line_ = 0;
}

bool ValueViewer::scroll(std::int64_t lines) {
    const auto count = static_cast<std::int64_t>(lines_.size());
    const auto last = std::max<std::int64_t>(count - static_cast<std::int64_t>(page_lines_), 0);
    const auto next =
        std::clamp<std::int64_t>(static_cast<std::int64_t>(first_line_) + lines, 0, last);
    const bool moved = static_cast<std::size_t>(next) != first_line_;
    first_line_ = static_cast<std::size_t>(next);
    return moved;
}

void ValueViewer::draw(velm_ui::Scene& scene, velm_ui::text_render::TextRenderer& text,
                       const velm_ui::theme::Theme& theme, const velm_ui::Rect& area) {
    if (!open_)
        return;
    const double width = std::min(area.width() - 32, 720.0);
    const double height = std::min(area.height() - 32, 520.0);
    const double x0 = area.x0 + (area.width() - width) / 2;
    const double y0 = area.y0 + (area.height() - height) / 2;
    panel_ = {x0, y0, x0 + width, y0 + height};
    scene.fill_rect(area, velm_ui::paint::with_alpha(theme.scrim, 90));
    velm_ui::surface::card(scene, panel_, 8, velm_ui::chrome::shell::panel_ground(theme));
    velm_ui::surface::edge_outline(scene, panel_, 8, velm_ui::chrome::shell::panel_border(theme));

    const double title_h = 40;
    text.draw_text(scene, column_, {x0 + k_pad, y0 + 11}, theme.text, 14, width / 2);
    const double label_x = x0 + k_pad + std::min(text.measure(column_, 14).width, width / 2) + 12;
    text.draw_text(scene, content_.label, {label_x, y0 + 13}, theme.text_muted, 12,
                   std::max(x0 + width - 150 - label_x, 10.0));
    close_ = {x0 + width - 36, y0 + 8, x0 + width - 10, y0 + 32};
    copy_ = {close_.x0 - 70, y0 + 8, close_.x0 - 8, y0 + 32};
    const GridPalette pal = GridPalette::from_theme(theme);
    scene.fill_rounded_rect(copy_, 5, pal.control_wash);
    const auto cm = text.measure("Copy", 13);
    text.draw_text(scene, "Copy",
                   {copy_.center().x - cm.width / 2, copy_.center().y - cm.height / 2}, theme.text,
                   13);
    const auto xm = text.measure("\u2715", 13);
    text.draw_text(scene, "\u2715",
                   {close_.center().x - xm.width / 2, close_.center().y - xm.height / 2},
                   theme.text_muted, 13);
    scene.line({x0, y0 + title_h}, {x0 + width, y0 + title_h}, 1, pal.border);

    const velm_ui::Rect body{x0 + k_pad, y0 + title_h + 10, x0 + width - k_pad,
                             y0 + height - k_pad};
    const double line_h = std::max(text.measure("Ag", k_text_size).height, 1.0);
    // The advance of ordinary prose gives the first wrap column; while a wrapped line is still
    // too wide (wide glyphs, few spaces) the column shrinks.
    constexpr std::string_view k_sample = "The quick brown fox jumps over the lazy dog 0123456789";
    const double advance = std::max(
        text.measure(k_sample, k_text_size).width / static_cast<double>(k_sample.size()), 1.0);
    const auto columns =
        static_cast<std::size_t>(std::max(std::floor(body.width() / advance), 1.0));
    if (columns != wrapped_for_) {
        wrapped_for_ = columns;
        std::size_t fit = columns;
        for (int attempt = 0; attempt < 6; ++attempt) {
            lines_ = wrap_lines(content_.body, fit);
            const bool too_wide =
                std::any_of(lines_.begin(), lines_.end(), [&](const std::string& l) {
                    return text.measure(l, k_text_size).width > body.width();
                });
            if (!too_wide || fit <= 8)
                break;
            fit = fit * 9 / 10;
        }
    }
    page_lines_ = static_cast<std::size_t>(std::max(std::floor(body.height() / line_h), 1.0));
    scroll(0);
    if (content_.kind == ViewerContent::Kind::Null) {
        text.draw_text(scene, "NULL", {body.x0, body.y0}, pal.null_text, k_text_size);
        return;
    }
    scene.push_layer(body);
    const velm_ui::paint::Color color =
        content_.kind == ViewerContent::Kind::Binary ? theme.text_muted : theme.text;
    // Leading spaces (JSON's indentation) are drawn a digit wide so the structure shows.
    const double indent = text.measure("0", k_text_size).width;
    for (std::size_t i = 0; i < page_lines_ && first_line_ + i < lines_.size(); ++i) {
        const std::string_view line = lines_[first_line_ + i];
        const std::size_t spaces = std::min(line.find_first_not_of(' '), line.size());
        const double x = body.x0 + indent * static_cast<double>(spaces);
        text.draw_text(scene, line.substr(spaces), {x, body.y0 + line_h * static_cast<double>(i)},
                       color, k_text_size, std::max(body.x1 - x, 1.0));
    }
    scene.pop_layer();
}

}  // namespace db::views
