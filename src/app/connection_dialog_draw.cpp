// The dialog's frame: panel, engine picker, field rows, password note and buttons, laid out
// anew each frame; the rectangles it records are what the next press is tested against.
#include <algorithm>

#include "app/connection_dialog.h"
#include "app/shell_scrim.h"
#include "app/shell_wrap.h"
#include "ui/scene.h"
#include "ui/services/presence.h"
#include "ui/text_render.h"
#include "ui/theme.h"
#include "ui/widgets/button.h"
#include "views/grid_palette.h"

namespace db_client::app {

using velm_ui::Rect;

namespace {

constexpr double k_panel_width = 460;
constexpr double k_content_width = 412;
constexpr double k_row_height = 56;
constexpr double k_split = 280.16;  // left frame of a two-column row
constexpr double k_column_gap = 12;
constexpr double k_note_block = 40;  // the password note's two lines below the rows
// The SSH section's height ends with room for the buttons; the TLS section starts in it.
constexpr double k_tls_overlap = 32;
constexpr std::string_view k_password_note =
    "The password is kept in memory for this session only and is never written to disk.";

constexpr std::array<db::Engine, 3> k_engines{db::Engine::Sqlite, db::Engine::Postgres,
                                              db::Engine::Mysql};

// Limits the radius to half the shorter side, so opposite corners cannot overlap. A 28-high frame
// keeps a radius of 6, while a rectangle 8 high would get 4.
double rounded(const Rect& r, double radius) {
    return std::min(std::min(r.width(), r.height()) / 2, radius);
}

// Holds field indices. Without a right field, the left one takes the full content width.
struct Row {
    std::size_t left;
    std::optional<std::size_t> right;
};

// The number of rows is tied to panel_height(): a row added here needs another k_row_height there.
std::vector<Row> rows_for(db::Engine engine) {
    switch (engine) {
        case db::Engine::Sqlite:
            return {{k_field_name, std::nullopt}, {k_field_file_path, std::nullopt}};
        case db::Engine::Postgres:
        case db::Engine::Mysql:
            return {{k_field_name, std::nullopt},
                    {k_field_host, k_field_port},
                    {k_field_database, std::nullopt},
                    {k_field_user, k_field_password}};
    }
    return {};
}

}  // namespace

double ConnectionDialog::panel_height(db::Engine engine, double gap, double badge_size) {
    // Fields start 104 below the panel's top. Two rows end at 104 + 2 * 56 = 216, four at 104 + 4
    // * 56 = 328, where the extra gap goes to the password note. The final sum adds the button
    // area.
    const double body = engine == db::Engine::Sqlite ? 216 : 328 + gap;
    return body + gap + 32 + badge_size;
}

double ConnectionDialog::panel_height(double gap, double badge_size) const {
    return panel_height(engine_, gap, badge_size) + ssh_section_height() + tls_section_height();
}

void ConnectionDialog::draw_field(velm_ui::widget::DrawCtx& ctx, std::size_t index, double fx0,
                                  double fx1, double y, std::string_view label) {
    const velm_ui::theme::Theme& theme = ctx.theme;
    velm_ui::Scene& scene = ctx.scene;
    ctx.text.draw_text(scene, label, {fx0, y}, theme.text_muted, 11);
    const Rect frame{fx0, y + 16, fx1, y + 44};
    if (focused_ == index) {
        scene.fill_rounded_rect(frame, rounded(frame, 6), theme.field);
        scene.stroke_rounded_rect(frame, rounded(frame, 6), 1.5, theme.focus);
    } else {
        velm_ui::surface::card(scene, frame, 6, theme.field);
    }
    inputs_[index].apply_layout_external({frame.x0 + 10, frame.y0, frame.x1 - 10, frame.y1});
    inputs_[index].draw(ctx, velm_ui::presence::PresenceCtx::empty());
    field_rects_.emplace_back(index, frame);
}

void ConnectionDialog::draw(velm_ui::widget::DrawCtx& ctx, const Rect& window) {
    namespace button = velm_ui::widget::button;
    const velm_ui::theme::Theme& theme = ctx.theme;
    velm_ui::Scene& scene = ctx.scene;
    velm_ui::text_render::TextRenderer& text = ctx.text;
    const db::views::GridPalette palette = db::views::GridPalette::from_theme(theme);

    scene.fill_rect(window, modal_scrim(theme));
    const double h = panel_height(theme.gap, theme.badge_size);
    const double x0 = window.x0 + (window.width() - k_panel_width) / 2;
    const double y0 = window.y0 + (window.height() - h) / 2;
    const double x1 = x0 + k_panel_width;
    const double y1 = y0 + h;
    panel_ = {x0, y0, x1, y1};
    scene.fill_rounded_rect(panel_, rounded(panel_, 12),
                            velm_ui::chrome::shell::panel_ground(theme));
    velm_ui::surface::edge_outline(scene, panel_, 12, velm_ui::chrome::shell::panel_border(theme));
    text.draw_text(scene, "New connection", {x0 + 24, y0 + 20}, theme.text, 18);

    engine_rects_.clear();
    const double segment = k_content_width / 3;
    for (std::size_t i = 0; i < k_engines.size(); ++i) {
        const double sx = x0 + 24 + segment * static_cast<double>(i);
        const Rect r{sx, y0 + 56, sx + segment - 6, y0 + 56 + 32};
        const db::Engine engine = k_engines[i];
        const std::string_view label = db::engine_display_name(engine);
        velm_ui::paint::Color ink = theme.text;
        if (engine == engine_) {
            scene.fill_rounded_rect(r, rounded(r, 6), theme.control);
            ink = theme.colors.on_surface(theme.control);
        } else {
            velm_ui::surface::card(scene, r, 6, r.contains(pointer_) ? palette.hover : theme.field);
        }
        const double w = text.measure(label, 12.5).width;
        text.draw_text(scene, label, {r.x0 + (r.width() - w) / 2, r.y0 + 8}, ink, 12.5);
        engine_rects_.emplace_back(engine, r);
    }

    field_rects_.clear();
    double y = y0 + 104;
    auto field = [&](std::size_t index, double fx0, double fx1) {
        draw_field(ctx, index, fx0, fx1, y, field_info(index).drawn_label);
    };
    for (const Row& row : rows_for(engine_)) {
        if (row.right) {
            field(row.left, x0 + 24, x0 + 24 + k_split);
            field(*row.right, x0 + 24 + k_split + k_column_gap, x0 + 24 + k_content_width);
        } else {
            field(row.left, x0 + 24, x0 + 24 + k_content_width);
        }
        y += k_row_height;
    }
    if (engine_ != db::Engine::Sqlite) {
        // Wrapped rather than elided: the end of the sentence is the point of it.
        double line_y = y + 2;
        for (const std::string& line : wrap_lines(text, k_password_note, 10.5, k_content_width)) {
            text.draw_text(scene, line, {x0 + 24, line_y}, theme.text_muted, 10.5, k_content_width);
            line_y += text.measure(line, 10.5).height;
        }
        // Between the note and the buttons, which move down by the section's height.
        draw_ssh_section(ctx, x0 + 24, y + k_note_block);
        draw_tls_section(ctx, x0 + 24, y + k_note_block + ssh_section_height() - k_tls_overlap);
    } else {
        ssh_toggle_ = {};
        ssh_method_rects_.clear();
        tls_mode_rects_.clear();
    }

    cancel_ = {x1 - 200, y1 - 48, x1 - 110, y1 - 16};
    save_ = {x1 - 100, y1 - 48, x1 - 24, y1 - 16};
    button::Button::paint(scene, text, theme, cancel_, "Cancel", button::ButtonStyle::Normal,
                          cancel_.contains(pointer_));
    button::Button::paint(scene, text, theme, save_, "Save", button::ButtonStyle::Primary,
                          save_.contains(pointer_));
}

}  // namespace db_client::app
