// The window shell's part of DbClientApp: layout, drawing order, event routing, focus and text
// input. Everything is immediate-mode: each frame recomputes the metrics and rectangles, and the
// handlers test presses against the rectangles of the last frame drawn.
#include <algorithm>

#include "app/db_client_app.h"
#include "app/status_text.h"
#include "ui/layout.h"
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

constexpr std::array<std::string_view, 3> k_tab_labels{"Query", "Data", "Structure"};

}  // namespace

// Shell state reached by the launch and the operations ------------------------------------------

void DbClientApp::set_navigator_open(bool open) {
    navigator_.flap().open = open;
    relayout();
}

bool DbClientApp::navigator_open() const {
    return navigator_.effective_open();
}

bool DbClientApp::narrow_window() const {
    return !window_rect_.is_empty() && window_rect_.width() < k_nav_breakpoint;
}

void DbClientApp::open_connection_dialog() {
    dialog_.open();
    request_redraw();
}

bool DbClientApp::connection_dialog_open() const {
    return dialog_.is_open();
}

void DbClientApp::poke_status_bubble(widget::Clock::time_point now) {
    notice_.poke(now);
    request_redraw();
}

void DbClientApp::take_empty_state_action() {
    if (empty_state_.take_activated()) {
        open_connection_dialog();
    }
}

void DbClientApp::toggle_navigator(bool narrow) {
    navigator_.toggle(narrow);
    relayout();
}

std::string DbClientApp::bubble_text() const {
    return app::status_text(session());
}

// Layout ---------------------------------------------------------------------------------------

layout::NodeId DbClientApp::build_layout(layout::Tree& tree) {
    std::vector<layout::NodeId> nodes;
    for (widget::Widget* child : children()) {
        nodes.push_back(child->build_layout(tree));
    }
    layout::Style style;
    style.width = layout::Dimension::percent(100);
    style.height = layout::Dimension::percent(100);
    const layout::NodeId root = tree.container(style, std::move(nodes));
    tree.bind(root, this);
    return root;
}

Size DbClientApp::measure(const layout::MeasureInput& input) {
    return {input.known_width.value_or(input.available_width.value_or(1280)),
            input.known_height.value_or(input.available_height.value_or(800))};
}

void DbClientApp::apply_layout(const layout::Tree& tree, layout::NodeId node) {
    window_rect_ = tree.rect(node);
    navigator_.update(window_rect_.width(), widget::Clock::now());
    relayout();
}

void DbClientApp::relayout() {
    regions_ = layout_shell(window_rect_, navigator_.narrow(), navigator_.reveal(),
                            navigator_.slide(), session().connections().size());
    toggle_rect_ = toggle_shown(navigator_.narrow(), navigator_.reveal())
                       ? app::toggle_rect(regions_.main, metrics_)
                       : Rect{};
    layout_tabs(regions_.main, metrics_);
    // Here rather than only in apply_layout: a metrics change at draw time moves it too.
    if (session().connections().empty()) {
        empty_state_.apply_layout(below_header(regions_.main, metrics_));
    }
    request_redraw();
}

DbClientApp::LayoutSignature DbClientApp::layout_signature() const {
    const db::ResultTab tab = session().tab();
    return {session().connections().empty(), tab == db::ResultTab::Query && height_menu_open(),
            tab};
}

bool DbClientApp::structure_changed() {
    bool changed = false;
    for (widget::Widget* child : children()) {
        changed = child->structure_changed() || changed;
    }
    changed = query_tab_.take_width_changed() || changed;
    const LayoutSignature now = layout_signature();
    if (!last_signature_ || !(*last_signature_ == now)) {
        changed = true;
    }
    last_signature_ = now;
    return changed;
}

// Drawing --------------------------------------------------------------------------------------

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
    if (const auto& pending = pending_destructive()) {
        confirmation_.draw(ctx, window_rect_, *pending, session().active_record(), pointer_);
    } else {
        confirmation_.clear();
    }
    if (dialog_.is_open()) {
        dialog_.draw(ctx, window_rect_);
    }
}

void DbClientApp::draw_header(widget::DrawCtx& ctx) {
    const db::views::GridPalette palette = db::views::GridPalette::from_theme(ctx.theme);
    const Rect& main = regions_.main;
    const double bottom = main.y0 + metrics_.header_height;
    ctx.scene.fill_rect({main.x0, main.y0, main.x1, bottom}, palette.header);
    ctx.scene.line({main.x0, bottom - 0.5}, {main.x1, bottom - 0.5}, 1,
                   velm_ui::surface::edge_on(palette.header));

    std::array<double, 3> widths{};
    for (std::size_t i = 0; i < widths.size(); ++i) {
        widths[i] = ctx.text.measure(k_tab_labels[i], 13).width;
    }
    tab_rects_ = app::tab_rects(main, metrics_, !toggle_rect_.is_empty(), widths);
    for (std::size_t i = 0; i < tab_rects_.size(); ++i) {
        const Rect& r = tab_rects_[i].rect;
        velm_ui::paint::Color ink = ctx.theme.text_muted;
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

void DbClientApp::draw_connection_row(widget::DrawCtx& ctx, std::size_t index) {
    const db::views::GridPalette palette = db::views::GridPalette::from_theme(ctx.theme);
    const velm_ui::theme::Theme& theme = ctx.theme;
    velm_ui::Scene& scene = ctx.scene;
    const db::ConnectionRecord& record = session().connections()[index];
    const Rect row = connection_row_rect(regions_.navigator, index);
    row_rects_.emplace_back(index, row);
    const bool hovered = hovered_row_ == index;
    const double radius = std::min(std::min(row.width(), row.height()) / 2, 6.0);
    if (index == session().active_index()) {
        scene.fill_rounded_rect(row, radius, palette.control_wash);
    } else if (hovered) {
        scene.fill_rounded_rect(row, radius, palette.hover);
    }
    const double rx = row.x0;
    const double ry = row.y0;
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
    const double text_width = std::max(row.width() - 56, 0.0);
    ctx.text.draw_text(scene, record.name, {rx + 46, ry + 6}, theme.text, 13, text_width);
    ctx.text.draw_text(scene, db::connection_subtitle(record), {rx + 46, ry + 22}, theme.text_muted,
                       10.5, text_width);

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
        for (std::size_t f : engine_fields(dialog_.engine())) {
            if (dialog_.input(f).needs_redraw()) {
                return true;
            }
        }
    }
    return false;
}

bool DbClientApp::needs_animation_frame() const {
    if (navigator_.animating() || session().running().has_value()) {
        return true;
    }
    return notice_.needs_frame();
}

// Events ---------------------------------------------------------------------------------------

DbClientApp::HoverKey DbClientApp::hover_key() const {
    HoverKey key;
    key.row = hovered_row_;
    const Point p = pointer_;
    int target = 1;
    auto over = [&](const Rect& r) {
        ++target;
        if (key.target == 0 && r.contains(p)) {
            key.target = target;
        }
    };
    over(toggle_rect_);
    over(new_connection_rect_);
    for (const auto& [i, r] : remove_rects_) {
        over(r);
    }
    for (const TabRect& t : tab_rects_) {
        over(t.rect);
    }
    over(confirmation_.last_layout().cancel);
    over(confirmation_.last_layout().run);
    over(notice_.last_zone());
    return key;
}

bool DbClientApp::handle_shortcut(const event::KeyEvent& key) {
    if (!key.modifiers.command()) {
        return false;
    }
    if (key.is_text("n")) {
        open_connection_dialog();
        return true;
    }
    if (key.is(event::NamedKey::Enter)) {
        if (pending_destructive()) {
            confirm_pending();
        } else {
            run_editor_query();
        }
        request_redraw();
        return true;
    }
    return false;
}

bool DbClientApp::handle_escape() {
    if (pending_destructive()) {
        drop_pending();
        request_redraw();
        return true;
    }
    if (close_snippets_menu()) {
        request_redraw();
        return true;
    }
    if (navigator_.narrow() && navigator_.flap().open.value_or(false)) {
        navigator_.close();
        relayout();
        return true;
    }
    return false;
}

bool DbClientApp::handle_primary_press(Point p) {
    if (!toggle_rect_.is_empty() && toggle_rect_.contains(p)) {
        toggle_navigator(navigator_.narrow());
        return true;
    }
    if (!regions_.scrim.is_empty() && regions_.scrim.contains(p) &&
        !regions_.navigator.contains(p)) {
        navigator_.close();
        relayout();
        return true;
    }
    if (navigator_.accepts_presses()) {
        const std::size_t n = session().connections().size();
        if (new_connection_rect_.contains(p)) {
            open_connection_dialog();
            return true;
        }
        for (const auto& [index, rect] : remove_rects_) {
            if (rect.contains(p)) {
                if (index < n) {
                    remove_connection(index);
                    relayout();
                }
                return true;
            }
        }
        for (const auto& [index, rect] : row_rects_) {
            if (rect.contains(p)) {
                if (index < n) {
                    connect(session().connections()[index].id);
                }
                request_redraw();
                return true;
            }
        }
    }
    for (const TabRect& t : tab_rects_) {
        if (t.rect.contains(p)) {
            select_tab(t.tab);
            leave_query_tab();
            relayout();
            return true;
        }
    }
    // The confirmation lies over every tab, so its buttons answer in every tab.
    if (pending_destructive()) {
        switch (confirmation_.hit(p)) {
            case ConfirmChoice::Cancel:
                drop_pending();
                request_redraw();
                return true;
            case ConfirmChoice::Run:
                confirm_pending();
                request_redraw();
                return true;
            case ConfirmChoice::None:
                break;
        }
    }
    const bool with_connections = !session().connections().empty();
    if (with_connections && session().tab() == db::ResultTab::Query && query_tab_press(p)) {
        return true;
    }
    if (with_connections && session().tab() == db::ResultTab::Data && data_tab_press(p)) {
        return true;
    }
    if (navigator_.accepts_presses() && schema_tree_press(p)) {
        return true;
    }
    if (with_connections && session().tab() == db::ResultTab::Query) {
        editor_focus_press(p);
    }
    return false;
}

bool DbClientApp::handle_event(const event::Event& e, widget::EventCtx& ctx) {
    if (dialog_.is_open()) {
        if (std::optional<db::ConnectionRecord> record = dialog_.handle_event(e, ctx)) {
            save_connection(std::move(*record));
            relayout();
        }
        request_redraw();
        return true;
    }
    const bool with_connections = !session().connections().empty();
    const bool query_tab = with_connections && session().tab() == db::ResultTab::Query;
    if (!with_connections) {
        empty_state_.handle_event(e, ctx);
        if (empty_state_.take_activated()) {
            open_connection_dialog();
            return true;
        }
    }
    const auto* key = event::as<event::KeyEvent>(e);
    if (query_tab && height_menu_open()) {
        if (key && !key->composing && handle_shortcut(*key)) {
            return true;
        }
        if (height_menu_event(e, ctx)) {
            request_redraw();
            return true;
        }
    }
    if (const auto* move = event::as<event::PointerMove>(e)) {
        const HoverKey before = hover_key();
        pointer_ = move->logical();
        hovered_row_.reset();
        for (const auto& [index, rect] : row_rects_) {
            if (rect.contains(pointer_)) {
                hovered_row_ = index;
                break;
            }
        }
        if (!(hover_key() == before)) {
            request_redraw();
        }
        if (tabs_pointer_moved(pointer_)) {
            request_redraw();
            return true;
        }
    } else if (const auto* focus = event::as<event::FocusChange>(e)) {
        if (!focus->focused) {
            end_divider_drag();
        }
    } else if (event::as<event::PointerLeave>(e)) {
        if (hovered_row_) {
            hovered_row_.reset();
            request_redraw();
        }
    } else if (const auto* wheel = event::as<event::WheelEvent>(e)) {
        pointer_ = wheel->logical();
        if (tabs_wheel(*wheel, pointer_)) {
            request_redraw();
            return true;
        }
    } else if (key && !key->composing) {
        if (handle_shortcut(*key)) {
            return true;
        }
        if (query_tab && divider_focused() && divider_key(*key)) {
            request_redraw();
            return true;
        }
        if (key->is(event::NamedKey::Escape) && handle_escape()) {
            return true;
        }
    } else if (const auto* button = event::as<event::PointerButtonEvent>(e)) {
        pointer_ = button->logical();
        if (query_tab && divider_pointer_button(*button, pointer_)) {
            request_redraw();
            return true;
        }
        if (button->button == event::PointerButton::Primary && button->pressed &&
            handle_primary_press(pointer_)) {
            request_redraw();
            return true;
        }
    }
    if (query_tab && editor_event(e, ctx)) {
        return true;
    }
    return false;
}

// Children, focus and text input ---------------------------------------------------------------

std::vector<widget::Widget*> DbClientApp::children() {
    if (session().connections().empty()) {
        return {&empty_state_};
    }
    if (session().tab() != db::ResultTab::Query) {
        return {};
    }
    std::vector<widget::Widget*> out{&query_tab_.editor_child(), &query_tab_.divider()};
    if (query_tab_.height_menu().is_open()) {
        out.push_back(&query_tab_.height_menu());
    }
    return out;
}

bool DbClientApp::editor_shown() const {
    return !session().connections().empty() && session().tab() == db::ResultTab::Query;
}

bool DbClientApp::wants_pointer_capture() const {
    if (query_tab_.dragging()) {
        return true;
    }
    return editor_shown() && query_tab_.editor().wants_pointer_capture();
}

std::optional<widget::CursorShape> DbClientApp::cursor_shape() const {
    if (session().connections().empty()) {
        return empty_state_.cursor_shape();
    }
    if (session().tab() != db::ResultTab::Query) {
        return std::nullopt;
    }
    if (query_tab_.regions().divider.contains(pointer_)) {
        return widget::CursorShape::ResizeVertical;
    }
    return query_tab_.editor().cursor_shape();
}

Rect DbClientApp::bounds() const {
    return window_rect_;
}
bool DbClientApp::focusable() const {
    return false;
}

bool DbClientApp::focused() const {
    return editor_shown() && query_tab_.editor().focused();
}

void DbClientApp::set_focused(bool focused) {
    (void)focused;
}

std::optional<widget::TextInputKind> DbClientApp::text_input_kind() const {
    if (const auto* input = dialog_.focused_input()) {
        return input->text_input_kind();
    }
    if (dialog_.is_open()) {
        return std::nullopt;
    }
    if (focused()) {
        return widget::TextInputKind::Editor;
    }
    return std::nullopt;
}

std::optional<Rect> DbClientApp::ime_cursor_rect() const {
    if (const auto* input = dialog_.focused_input()) {
        return input->ime_cursor_rect();
    }
    if (!dialog_.is_open() && focused()) {
        return query_tab_.editor().ime_cursor_rect();
    }
    return std::nullopt;
}

std::optional<widget::TextReview> DbClientApp::text_review() const {
    if (editor_shown()) {
        return query_tab_.editor().text_review();
    }
    return std::nullopt;
}

void DbClientApp::reset_composition() {
    if (editor_shown()) {
        query_tab_.editor().reset_composition();
    }
}

bool DbClientApp::needs_commit() const {
    return editor_shown() && query_tab_.editor().needs_commit();
}

std::optional<std::string> DbClientApp::get_state() const {
    if (editor_shown()) {
        return query_tab_.editor().get_state();
    }
    return std::nullopt;
}

void DbClientApp::set_state(std::string_view state) {
    if (editor_shown()) {
        query_tab_.editor().set_state(state);
    }
}

}  // namespace db_client::app
