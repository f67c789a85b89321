#include "views/result_grid.h"

#include <algorithm>
#include <cmath>

#include "ui/event.h"
#include "ui/scene.h"
#include "ui/text_render.h"
#include "ui/theme.h"
#include "views/grid_order.h"
#include "views/grid_palette.h"
#include "views/wheel_step.h"

namespace db::views {

namespace {

constexpr double k_text_size = 13;
constexpr double k_row_number_size = 12;

bool is_continuation(char c) {
    return (static_cast<unsigned char>(c) & 0xc0) == 0x80;
}

// Byte length of the first `chars` characters of `text`, and whether the text has more.
std::size_t prefix_bytes(std::string_view text, std::size_t chars, bool& more) {
    // Characters are counted by their first UTF-8 byte, so a cut does not split one. For "aéb" and
    // 2 characters the loop stops at byte 3, where "b" starts, and sets more.
    std::size_t count = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (is_continuation(text[i]))
            continue;
        if (count == chars) {
            more = true;
            return i;
        }
        ++count;
    }
    more = false;
    return text.size();
}

std::size_t char_count(std::string_view text) {
    return static_cast<std::size_t>(
        std::count_if(text.begin(), text.end(), [](char c) { return !is_continuation(c); }));
}

bool is_numeric(const Cell& c) {
    return c.kind() == CellKind::Integer || c.kind() == CellKind::Float;
}

}  // namespace

namespace {

// A cell is one row high: its line breaks show as "⏎" and its tabs as "→".
std::string one_line(std::string text) {
    if (text.find_first_of("\n\r\t") == std::string::npos)
        return text;
    std::string out;
    out.reserve(text.size() + 8);
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\r' || c == '\n') {
            out += "\u23ce";
            if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
                ++i;
        } else if (c == '\t') {
            out += "\u2192";
        } else {
            out += c;
        }
    }
    return out;
}

}  // namespace

std::string grid_cell_text(const Cell& cell) {
    std::string text = one_line(cell_text(cell));
    if (text.size() <= 60 || char_count(text) <= 60)
        return text;
    bool more = false;
    text.resize(prefix_bytes(text, 57, more));
    text += "\u2026";
    return text;
}

void ResultGrid::update_metrics(velm_ui::text_render::TextRenderer& text) {
    double h = text.measure("Ag", k_text_size).height;
    header_height_ = std::max(h + 12, 30.0);
    row_height_ = std::max(h + 8, 26.0);
    digit_width_ = text.measure("0", k_row_number_size).width;
}

void ResultGrid::reset_for_result(const ResultSet& result,
                                  velm_ui::text_render::TextRenderer& text) {
    const std::size_t n = result.columns.size();
    column_widths_.assign(n, k_min_width);
    for (std::size_t c = 0; c < n; ++c) {
        double w = text.measure(result.columns[c], k_text_size).width + 20 + 16;
        column_widths_[c] = std::max(w, k_min_width);
    }
    const std::size_t rows = std::min(result.rows.size(), k_measured_rows);
    for (std::size_t r = 0; r < rows; ++r) {
        const auto& row = result.rows[r];
        const std::size_t cells = std::min(row.size(), n);
        for (std::size_t c = 0; c < cells; ++c) {
            // Measured as drawn: on one line.
            std::string s = one_line(cell_text(row[c]));
            bool more = false;
            s.resize(prefix_bytes(s, 40, more));
            double candidate = std::max(text.measure(s, k_text_size).width + 20, k_min_width);
            if (candidate > column_widths_[c])
                column_widths_[c] = std::min(candidate, k_max_cell_width);
        }
    }
    first_row_ = 0;
    scroll_x_ = 0;
    rebuild_order(result);
}

bool ResultGrid::sync_generation(const std::optional<ResultSet>& result, std::uint64_t generation,
                                 velm_ui::text_render::TextRenderer& text) {
    if (laid_out_generation_ == generation)
        return false;
    // Recorded even without a result, so a generation is acted on once: a result that turns up
    // later needs a new number to be laid out.
    laid_out_generation_ = generation;
    if (!result)
        return false;
    reset_for_result(*result, text);
    return true;
}

std::size_t ResultGrid::visible_rows() const {
    // The negated test also catches a NaN height, which "<= 0" would let through.
    if (!(row_height_ > 0))
        return 0;
    // Whole rows only: a height of 300 with a header of 30 and rows of 26 gives 270 / 26 = 10.4,
    // so 10.
    double v = std::floor((rect_.height() - header_height_) / row_height_);
    return v > 0 ? static_cast<std::size_t>(v) : 0;
}

double ResultGrid::total_width() const {
    double sum = 0;
    for (double w : column_widths_)
        sum += w;
    return sum;
}

double ResultGrid::max_scroll_x() const {
    return std::max(total_width() - cells_rect().width(), 0.0);
}

void ResultGrid::scroll_rows(std::int64_t delta, std::size_t row_count) {
    const auto visible = static_cast<std::int64_t>(visible_rows());
    const auto count = static_cast<std::int64_t>(row_count);
    const std::int64_t last = std::max<std::int64_t>(count - visible, 0);
    // Signed arithmetic lets a step above the top go negative and be clamped; first row 3 with
    // delta -5 gives -2, then 0, where an unsigned index would wrap.
    const std::int64_t next = static_cast<std::int64_t>(first_row_) + delta;
    first_row_ = static_cast<std::size_t>(std::clamp<std::int64_t>(next, 0, last));
}

void ResultGrid::scroll_x(double dx) {
    double next = scroll_x_ + dx;
    // std::clamp passes NaN through, and the offset would then stay NaN in every later sum.
    if (std::isnan(next))
        return;
    scroll_x_ = std::clamp(next, 0.0, max_scroll_x());
}

bool ResultGrid::scroll_by_wheel(const velm_ui::event::WheelEvent& wheel, Point pointer,
                                 std::size_t row_count) {
    if (!rect_.contains(pointer))
        return false;
    WheelStep step = wheel_step(wheel);
    if (wheel.modifiers.shift) {
        scroll_x(40.0 * step.lines);
        return true;
    }
    scroll_rows(step.row_change, row_count);
    if (step.horizontal != 0)
        scroll_x(step.horizontal);
    return true;
}

std::optional<std::size_t> ResultGrid::hover_at(Point p) {
    // Cleared before the tests, so each early return leaves no row hovered.
    hovered_row_.reset();
    if (!(p.y >= rect_.y0 + header_height_ && p.x >= rect_.x0 && p.x <= rect_.x1) ||
        !(row_height_ > 0)) {
        return hovered_row_;
    }
    // The strip under the last whole row gives an offset equal to the visible count and hits
    // nothing.
    double offset = std::floor((p.y - rect_.y0 - header_height_) / row_height_);
    if (offset >= static_cast<double>(visible_rows()))
        return hovered_row_;
    std::size_t position = first_row_ + static_cast<std::size_t>(offset);
    // What is kept is a display position, which draw compares with its own, not an index into the
    // result's rows.
    if (position < row_order_.size())
        hovered_row_ = position;
    return hovered_row_;
}

std::optional<std::size_t> ResultGrid::header_column_at(Point p) const {
    if (!(p.y >= rect_.y0 && p.y < rect_.y0 + header_height_ && p.x >= cells_rect().x0 &&
          p.x <= rect_.x1)) {
        return std::nullopt;
    }
    double left = columns_left();
    for (std::size_t c = 0; c < column_widths_.size(); ++c) {
        double right = left + column_widths_[c];
        if (p.x >= left && p.x < right)
            return c;
        left = right;
    }
    return std::nullopt;
}

void ResultGrid::toggle_sort(std::size_t column, const ResultSet& result) {
    if (sort_column_ == column) {
        sort_ascending_ = !sort_ascending_;
    } else {
        sort_column_ = column;
        sort_ascending_ = true;
    }
    rebuild_order(result);
}

void ResultGrid::show_server_sort(std::optional<std::size_t> column, bool ascending,
                                  const ResultSet& result) {
    if (server_sorted_ && sort_column_ == column && sort_ascending_ == ascending &&
        row_order_.size() == result.rows.size())
        return;
    server_sorted_ = true;
    sort_column_ = column;
    sort_ascending_ = ascending;
    rebuild_order(result);
}

void ResultGrid::sync_rows(const ResultSet& result) {
    if (laid_out_generation_ && row_order_.size() != result.rows.size())
        rebuild_order(result);
}

void ResultGrid::rebuild_order(const ResultSet& result) {
    row_order_ =
        views::row_order(result, server_sorted_ ? std::nullopt : sort_column_, sort_ascending_);
}

void ResultGrid::draw(velm_ui::Scene& scene, velm_ui::text_render::TextRenderer& text,
                      const velm_ui::theme::Theme& theme, const ResultSet& result) {
    const GridPalette pal = GridPalette::from_theme(theme);
    const Rect& r = rect_;
    scene.fill_rect(r, pal.background);
    if (result.columns.empty()) {
        text.draw_text(scene, no_columns_placeholder(result), {r.x0 + 16, r.y0 + 16},
                       theme.text_muted, 14);
        return;
    }
    scene.push_layer(r);
    const double hh = header_height_;
    const double rh = row_height_;
    const std::size_t visible = visible_rows();
    scene.fill_rect({r.x0, r.y0, r.x1, r.y0 + hh}, pal.header);
    // The row numbers' right edge; the columns scroll under it.
    const double gutter = cells_rect().x0;

    // The columns that intersect the rectangle, found once and used by the header and the rows.
    struct Span {
        std::size_t column;
        double left;
        double right;
    };
    std::vector<Span> spans;
    double left = columns_left();
    const std::size_t ncols = std::min(column_widths_.size(), result.columns.size());
    for (std::size_t c = 0; c < ncols; ++c) {
        double right = left + column_widths_[c];
        if (left > r.x1)
            break;
        if (right >= gutter)
            spans.push_back({c, left, right});
        left = right;
    }

    // Without rows the column lines stop at the header, above "No rows".
    const double bottom = result.rows.empty()
                              ? r.y0 + hh
                              : std::min(r.y0 + hh + rh * static_cast<double>(visible), r.y1);
    scene.push_layer({gutter, r.y0, r.x1, r.y1});
    for (const Span& s : spans) {
        std::string label = result.columns[s.column];
        if (sort_column_ == s.column)
            label += sort_ascending_ ? " \u25b2" : " \u25bc";
        double lh = text.measure(label, k_text_size).height;
        text.draw_text(scene, label, {s.left + 10, r.y0 + (hh - lh) / 2}, theme.text, k_text_size,
                       column_widths_[s.column] - 20);
        scene.line({s.right, r.y0}, {s.right, bottom}, 1, pal.border);
    }
    const double band_right = std::min(columns_left() + total_width(), r.x1);

    // A row's band: hovered, else striped on odd positions.
    const auto band_colour = [&](std::size_t position) -> std::optional<velm_ui::paint::Color> {
        if (hovered_row_ == position)
            return pal.hover;
        if (position % 2 == 1)
            return pal.stripe;
        return std::nullopt;
    };
    std::size_t drawn = 0;
    for (std::size_t offset = 0; offset < visible; ++offset) {
        const std::size_t position = first_row_ + offset;
        if (position >= row_order_.size())
            break;
        const std::size_t index = row_order_[position];
        if (index >= result.rows.size())
            break;
        drawn = offset + 1;
        const double top = r.y0 + hh + rh * static_cast<double>(offset);
        if (const auto colour = band_colour(position))
            scene.fill_rect({gutter, top, band_right, top + rh}, *colour);
        const auto& row = result.rows[index];
        for (const Span& s : spans) {
            static const Cell k_missing = Cell::null();
            const Cell& cell = s.column < row.size() ? row[s.column] : k_missing;
            const std::string cell_str = grid_cell_text(cell);
            const auto m = text.measure(cell_str, k_text_size);
            const double y = top + (rh - m.height) / 2;
            if (is_numeric(cell)) {
                double x = std::max(s.right - 10 - m.width, s.left + 10);
                text.draw_text(scene, cell_str, {x, y}, pal.number_text, k_text_size);
            } else {
                velm_ui::paint::Color color =
                    cell.kind() == CellKind::Null ? pal.null_text : theme.text;
                text.draw_text(scene, cell_str, {s.left + 10, y}, color, k_text_size,
                               column_widths_[s.column] - 20);
            }
        }
    }
    if (result.rows.empty()) {
        text.draw_text(scene, "No rows", {gutter + 16, r.y0 + hh + 12}, theme.text_muted,
                       k_text_size);
    }
    scene.pop_layer();

    // The row numbers: the positions as shown, right-aligned, muted.
    for (std::size_t offset = 0; offset < drawn; ++offset) {
        const std::size_t position = first_row_ + offset;
        const double top = r.y0 + hh + rh * static_cast<double>(offset);
        if (const auto colour = band_colour(position))
            scene.fill_rect({r.x0, top, gutter, top + rh}, *colour);
        const std::string number = std::to_string(row_number_base_ + position + 1);
        const auto m = text.measure(number, k_row_number_size);
        text.draw_text(scene, number, {gutter - 8 - m.width, top + (rh - m.height) / 2},
                       theme.text_muted, k_row_number_size);
    }
    scene.line({gutter, r.y0}, {gutter, bottom}, 1, pal.border);
    scene.line({r.x0, r.y0 + hh}, {std::max(band_right, gutter), r.y0 + hh}, 1.5,
               velm_ui::surface::edge_on(pal.header));
    scene.pop_layer();

    const double max_x = max_scroll_x();
    if (max_x > 0.5) {
        const double w = r.x1 - gutter;
        const Rect track{gutter, r.y1 - 4, r.x1, r.y1 - 1};
        const double radius = std::min(std::min(track.width(), track.height()) / 2, 1.5);
        scene.fill_rounded_rect(track, radius, pal.stripe);
        const double thumb_w = w * std::clamp(w / total_width(), 0.08, 1.0);
        const double thumb_left = gutter + (scroll_x_ / max_x) * (w - thumb_w);
        const Rect thumb{thumb_left, track.y0, thumb_left + thumb_w, track.y1};
        const double thumb_radius = std::min(std::min(thumb.width(), thumb.height()) / 2, 1.5);
        scene.fill_rounded_rect(thumb, thumb_radius, theme.text_muted);
    }
    scene.stroke_rect(r, 1, pal.border);
}

}  // namespace db::views
