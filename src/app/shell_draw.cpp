// DbClientApp's frame, in the window's drawing order (later layers lie on top): ground,
// header and tabs, the active tab, scrim, navigator, toggle, status bubble, height menu,
// confirmation, connection dialog. Every rectangle a handler tests is stored here.
#include <algorithm>

#include "app/db_client_app.h"
#include "app/status_text.h"
#include "ui/scene.h"
#include "ui/text_render.h"
#include "ui/theme.h"
#include "views/grid_palette.h"

namespace db_client::app {

using velm_ui::Point;
using velm_ui::Rect;
using velm_ui::Size;
namespace event = velm_ui::event;
namespace layout = velm_ui::layout;
namespace widget = velm_ui::widget;

namespace {

// draw_header pairs label i with tab_rects_[i], so this order must match the order in which
// app::tab_rects returns the tabs.
constexpr std::array<std::string_view, 3> k_tab_labels{"Query", "Data", "Structure"};

}  // namespace

void DbClientApp::draw(widget::DrawCtx& ctx) {
    clear_redraw();
    ctx.scene.fill_rect(window_rect_, ctx.theme.surface);
    const ShellMetrics m = measure_metrics(ctx.text, ctx.theme);
    if (!(m == metrics_)) {
        metrics_ = m;
        relayout();
        clear_redraw();
    }
    prepare_grids(ctx.text);
    draw_header(ctx);
    if (session().connections().empty()) {
        empty_state_.draw(ctx);
    } else {
        draw_tab_content(ctx, regions_.main, metrics_);
    }
    if (!regions_.scrim.is_empty()) {
        ctx.scene.fill_rect(regions_.scrim, velm_ui::paint::with_alpha(
                                                ctx.theme.scrim, scrim_alpha(navigator_.reveal())));
    }
    row_rects_.clear();
    remove_rects_.clear();
    new_connection_rect_ = {};
    if (navigator_.reveal() > 0.001) {
        draw_navigator(ctx);
    }
    if (!toggle_rect_.is_empty()) {
        draw_toggle(ctx);
    }
    notice_.draw(ctx, window_rect_, pointer_, bubble_text(), status_pinned());
    if (session().tab() == db::ResultTab::Query && height_menu_open()) {
        draw_height_menu(ctx);
    }
    draw_grid_overlays(ctx);
    if (const auto& pending = pending_destructive()) {
        confirmation_.draw(ctx, window_rect_, *pending, session().active_record(), pointer_);
    } else {
        confirmation_.clear();
    }
    if (dialog_.is_open()) {
        dialog_.draw(ctx, window_rect_);
    } else if (const std::optional<TrustQuestion> question = trust_question()) {
        trust_prompt_.draw(ctx, window_rect_, *question, pointer_);
    }
}

void DbClientApp::draw_header(widget::DrawCtx& ctx) {
    const db::views::GridPalette palette = db::views::GridPalette::from_theme(ctx.theme);
    const Rect& main = regions_.main;
    const double bottom = main.y0 + metrics_.header_height;
    ctx.scene.fill_rect({main.x0, main.y0, main.x1, bottom}, palette.header);
    // The line is centred half a pixel above the header's bottom edge, so its one-pixel stroke
    // stays inside the header.
    ctx.scene.line({main.x0, bottom - 0.5}, {main.x1, bottom - 0.5}, 1,
                   velm_ui::surface::edge_on(palette.header));

    // The labels are measured first because the tab rectangles depend on their widths; the loop
    // below then draws into those rectangles and stores nothing more.
    std::array<double, 3> widths{};
    for (std::size_t i = 0; i < widths.size(); ++i) {
        widths[i] = ctx.text.measure(k_tab_labels[i], 13).width;
    }
    tab_rects_ = app::tab_rects(main, metrics_, !toggle_rect_.is_empty(), widths);
    for (std::size_t i = 0; i < tab_rects_.size(); ++i) {
        const Rect& r = tab_rects_[i].rect;
        velm_ui::paint::Color ink = ctx.theme.text_muted;
        // The active tab is tested before hover, so it keeps its own fill and stronger ink while
        // the pointer is over it.
        if (tab_rects_[i].tab == session().tab()) {
            ctx.scene.fill_rounded_rect(r, metrics_.corner_radius, palette.control_wash);
            ink = ctx.theme.text;
        } else if (r.contains(pointer_)) {
            ctx.scene.fill_rounded_rect(r, metrics_.corner_radius, palette.hover);
        }
        const double h = ctx.text.measure(k_tab_labels[i], 13).height;
        ctx.text.draw_text(ctx.scene, k_tab_labels[i], {r.x0 + 14, r.y0 + (r.height() - h) / 2},
                           ink, 13);
    }

    if (const auto& target = session().browse_target()) {
        const std::string title = target->schema + " \u00b7 " + target->relation;
        const velm_ui::text_render::TextMetrics t = ctx.text.measure(title, 12);
        // Right-aligned by subtracting the measured width: with main.x1 at 800 and a title 100
        // wide, the text starts at 686, leaving a margin of 14.
        ctx.text.draw_text(
            ctx.scene, title,
            {main.x1 - 14 - t.width, main.y0 + (metrics_.header_height - t.height) / 2},
            ctx.theme.text_muted, 12);
    }
}

void DbClientApp::draw_navigator(widget::DrawCtx& ctx) {
    const db::views::GridPalette palette = db::views::GridPalette::from_theme(ctx.theme);
    const velm_ui::theme::Theme& theme = ctx.theme;
    const Rect& nav = regions_.navigator;
    velm_ui::Scene& scene = ctx.scene;
    scene.fill_rect(nav, palette.sunken);
    scene.line({nav.x1, nav.y0}, {nav.x1, nav.y1}, 1, velm_ui::surface::edge_on(palette.sunken));
    // A partly revealed docked navigator must not spill its rows over the main area.
    scene.push_layer(nav);
    ctx.text.draw_text(scene, "CONNECTIONS", {nav.x0 + 14, nav.y0 + 14}, theme.text_muted, 10);
    const std::size_t n = session().connections().size();
    for (std::size_t i = 0; i < n; ++i) {
        draw_connection_row(ctx, i);
    }
    if (n == 0) {
        const double y = nav.y0 + 32;
        ctx.text.draw_text(scene, "No connections yet", {nav.x0 + 14, y + 2}, theme.text, 12.5);
        ctx.text.draw_text(scene, "Add one to get started.", {nav.x0 + 14, y + 22},
                           theme.text_muted, 11);
    }
    // The button's place depends on the number of connections, so it is computed again each time
    // and stored for the hover test here and for presses.
    new_connection_rect_ = app::new_connection_rect(nav, n);
    const Rect& b = new_connection_rect_;
    scene.fill_rounded_rect(b, std::min(b.height() / 2, 6.0),
                            b.contains(pointer_) ? theme.control_hover : theme.control);
    const std::string_view label = "+  New connection";
    const velm_ui::text_render::TextMetrics t = ctx.text.measure(label, 12);
    ctx.text.draw_text(scene, label,
                       {b.x0 + (b.width() - t.width) / 2, b.y0 + (b.height() - t.height) / 2},
                       velm_ui::paint::Color::white(), 12);
    draw_schema_tree(ctx, regions_.schema_area);
    scene.pop_layer();
}

// Draws one row and records its rectangle under the connection's index, which must be below the
// number of connections. The remove button's rectangle is recorded only when the button is drawn,
// so a row without one offers nothing to press.
void DbClientApp::draw_connection_row(widget::DrawCtx& ctx, std::size_t index) {
    const db::views::GridPalette palette = db::views::GridPalette::from_theme(ctx.theme);
    const velm_ui::theme::Theme& theme = ctx.theme;
    velm_ui::Scene& scene = ctx.scene;
    const db::ConnectionRecord& record = session().connections()[index];
    const Rect row = connection_row_rect(regions_.navigator, index);
    row_rects_.emplace_back(index, row);
    // The hovered row is read from stored state, not tested against the pointer here, while the
    // remove button below does test the pointer itself.
    const bool hovered = hovered_row_ == index;
    const double radius = std::min(std::min(row.width(), row.height()) / 2, 6.0);
    // The active row keeps its wash under the pointer; the hover fill is for the other rows.
    if (index == session().active_index()) {
        scene.fill_rounded_rect(row, radius, palette.control_wash);
    } else if (hovered) {
        scene.fill_rounded_rect(row, radius, palette.hover);
    }
    const double rx = row.x0;
    const double ry = row.y0;
    // These starting values cover an engine value that matches none of the cases.
    velm_ui::paint::Color badge = theme.control;
    std::string_view badge_label = "pg";
    switch (record.engine) {
        case db::Engine::Sqlite:
            badge = theme.colors.accent_d;
            badge_label = "lite";
            break;
        case db::Engine::Postgres:
            badge = theme.control;
            badge_label = "pg";
            break;
        case db::Engine::Mysql:
            badge = theme.colors.accent_b;
            badge_label = "sql";
            break;
    }
    scene.fill_rounded_rect({rx + 8, ry + 9, rx + 38, ry + 31}, 5, badge);
    ctx.text.draw_text(scene, badge_label, {rx + 11, ry + 13}, velm_ui::paint::Color::white(), 10);
    // 46 to the left of the text and 10 to its right make 56: a row 240 wide leaves 184 for the
    // name and subtitle. The floor of 0 covers rows narrower than that.
    const double text_width = std::max(row.width() - 56, 0.0);
    ctx.text.draw_text(scene, record.name, {rx + 46, ry + 6}, theme.text, 13, text_width);
    ctx.text.draw_text(scene, db::connection_subtitle(record), {rx + 46, ry + 22}, theme.text_muted,
                       10.5, text_width);

    // Sample connections get no remove button. On other rows the cross takes the place of the
    // status dot while hovered, which is why this branch returns before the dot is drawn.
    if (hovered && !record.is_sample) {
        const Rect remove = remove_button_rect(row);
        remove_rects_.emplace_back(index, remove);
        velm_ui::paint::Color cross = theme.text_muted;
        if (remove.contains(pointer_)) {
            scene.fill_rounded_rect(remove, 5, palette.hover);
            cross = theme.colors.accent_c;
        }
        const Point c = remove.center();
        scene.line({c.x - 4, c.y - 4}, {c.x + 4, c.y + 4}, 1.5, cross);
        scene.line({c.x + 4, c.y - 4}, {c.x - 4, c.y + 4}, 1.5, cross);
        return;
    }
    if (record.connected) {
        scene.fill_circle(status_dot_center(row), 3.5, theme.colors.accent_a);
    } else if (record.engine != db::Engine::Sqlite) {
        scene.fill_circle(status_dot_center(row), 3.5, theme.colors.accent_b);
    }
}

void DbClientApp::draw_toggle(widget::DrawCtx& ctx) {
    const db::views::GridPalette palette = db::views::GridPalette::from_theme(ctx.theme);
    const Rect& r = toggle_rect_;
    velm_ui::surface::card(ctx.scene, r, 6, r.contains(pointer_) ? palette.hover : palette.header);
    const Point c = r.center();
    const velm_ui::paint::Color ink = ctx.theme.text;
    // The icon changes halfway through the slide: three bars up to a reveal of 0.5, a cross above
    // it.
    if (navigator_.reveal() <= 0.5) {
        for (double dy : {-5.0, 0.0, 5.0}) {
            ctx.scene.line({c.x - 6, c.y + dy}, {c.x + 6, c.y + dy}, 1.6, ink);
        }
    } else {
        ctx.scene.line({c.x - 5, c.y - 5}, {c.x + 5, c.y + 5}, 1.6, ink);
        ctx.scene.line({c.x + 5, c.y - 5}, {c.x - 5, c.y + 5}, 1.6, ink);
    }
}

void DbClientApp::draw_status_strip(widget::DrawCtx& ctx, const Rect& strip) {
    // While a destructive statement waits for confirmation, the strip stays blank.
    if (pending_destructive() || strip.is_empty()) {
        return;
    }
    const StripLine line =
        status_strip_line(session().status(), session().query_result().has_value());
    const double h = ctx.text.measure(line.text, 12).height;
    // The query grid is drawn next and moves its top up to 8 + 20 x text scale below the editor,
    // over the strip's lower part: the line is centred in what stays visible.
    double bottom = strip.y1;
    if (session().query_result()) {
        bottom = std::min(bottom, query_tab_.regions().editor.y1 + 8 + 20 * ctx.theme.text_scale);
    }
    // The floor of 0 keeps text taller than the visible part from starting above the strip; it
    // runs over at the bottom instead.
    const double top = strip.y0 + std::max((bottom - strip.y0 - h) / 2, 0.0);
    ctx.text.draw_text(ctx.scene, line.text, {regions_.main.x0 + 12, top},
                       strip_color(line.tone, ctx.theme), 12,
                       std::max(strip.x1 - (regions_.main.x0 + 12), 0.0));
}

bool DbClientApp::needs_redraw() const {
    if (redraw_requested()) {
        return true;
    }
    if (session().connections().empty() && empty_state_.needs_redraw()) {
        return true;
    }
    if (dialog_.is_open()) {
        for (std::size_t f : dialog_.focus_order()) {
            if (f < k_dialog_fields && dialog_.input(f).needs_redraw()) {
                return true;
            }
        }
    }
    return false;
}

bool DbClientApp::needs_animation_frame() const {
    // Frames keep coming for as long as the navigator is moving or a query is running; after that
    // the notice alone decides.
    if (navigator_.animating() || session().running().has_value()) {
        return true;
    }
    return notice_.needs_frame();
}

}  // namespace db_client::app
