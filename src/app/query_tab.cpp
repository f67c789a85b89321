#include "app/query_tab.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "engines/sample.h"
#include "ui/scene.h"
#include "ui/text_render.h"
#include "ui/theme.h"
#include "views/grid_palette.h"

namespace db_client::app {

namespace event = velm_ui::event;

namespace {

constexpr const char* k_run_label = "\u25b6  Run";
constexpr const char* k_run_hint = "\u2318\u21b5";
constexpr const char* k_snippets_label = "Snippets \u25be";

// Limits a corner radius to half the shorter side, so a very small rectangle still gets a valid
// shape.
double rounded_radius(const Rect& r, double cap) {
    return std::min(std::min(r.width(), r.height()) / 2, cap);
}

}  // namespace

QueryTab::QueryTab() {
    completion_.attach(editor());
}

double available_editor_height(const Rect& main, const ShellMetrics& m) {
    const double top = main.y0 + m.header_height + m.toolbar_height;
    // With a main area 600 high, a header of 40, a toolbar of 44 and a status strip of 24, the
    // editor may take 600 - 84 - 10 - 24 - 56 - 8 = 418.
    return std::max(main.y1 - top - QueryDivider::k_height - m.status_height - 56 - 8, 0.0);
}

double editor_height(std::optional<double> manual, double content, double line, double available) {
    const double wanted = manual ? *manual : content + 2 * line;
    const double low = std::min(3 * line, available);
    // std::clamp needs its lower bound not to exceed the upper one, so the three-line minimum
    // gives way in a small window. With lines of 20 and content of 100 the automatic height is
    // 140; if only 40 is available, both bounds become 40 and so does the result.
    return std::clamp(wanted, low, available);
}

// Stacks the regions downwards, each starting where the one above ends, so a change of h shifts
// the divider and status strip and takes its space from the results, whose bottom stays fixed.
QueryRegions query_regions(const Rect& main, const ShellMetrics& m, double h) {
    const double top = main.y0 + m.header_height + m.toolbar_height;
    const double x0 = main.x0 + 8;
    const double x1 = main.x1 - 8;
    QueryRegions q;
    q.toolbar = {main.x0, main.y0 + m.header_height, main.x1, top};
    q.editor = {x0, top, x1, top + h};
    q.divider = {x0, top + h, x1, top + h + QueryDivider::k_height};
    q.status = {x0, q.divider.y1, x1, q.divider.y1 + m.status_height};
    q.results = {x0, q.status.y1, x1, main.y1 - 8};
    return q;
}

double QueryTab::line_height() const {
    const double line = editor().line_height();
    if (line > 0)
        return line;
    const double size = editor().font_size();
    return size > 0 ? 1.25 * size : 20;
}

void QueryTab::relayout(const Rect& main, const ShellMetrics& m) {
    main_ = main;
    metrics_ = m;
    relayout();
}

void QueryTab::relayout() {
    const double available = available_editor_height(main_, metrics_);
    const double h =
        editor_height(manual_height_, editor().content_height(), line_height(), available);
    regions_ = query_regions(main_, metrics_, h);
    editor().set_rect(regions_.editor);
    // The width is kept at 1 or more for a very narrow main area. The flag is only raised here, so
    // a change survives further relayouts until take_width_changed reads it.
    if (editor_child_.update_width(std::max(regions_.editor.width(), 1.0)))
        width_changed_ = true;
    divider_.rect = regions_.divider;
    divider_.height = h;
    divider_.automatic = !manual_height_;
    grid_.set_rect(regions_.results);
    // The divider may just have moved, and an open menu has to follow it.
    if (height_menu_.is_open())
        height_menu_.menu().reanchor(regions_.divider, main_);
}

bool QueryTab::take_width_changed() {
    return std::exchange(width_changed_, false);
}

void QueryTab::adjust_height(double delta) {
    // The first step out of automatic mode starts from the height on screen: 140 shown plus 24
    // gives a manual height of 164.
    set_height(true, manual_height_.value_or(shown_height()) + delta);
}

void QueryTab::set_height(bool manual, double value) {
    // NaN is tested separately because std::max(NaN, 0.0) returns NaN. No upper limit is stored;
    // editor_height caps the value at each relayout, so a tall manual height comes back when the
    // window grows again.
    if (manual)
        manual_height_ = std::isnan(value) ? 0.0 : std::max(value, 0.0);
    else
        manual_height_.reset();
    relayout();
}

void QueryTab::open_height_menu() {
    height_menu_.menu().open_anchored(divider_.rect, main_);
    height_menu_.menu().focus_first_action();
}

bool QueryTab::process_pending_requests() {
    bool any = false;
    // Taking the request clears it before it is carried out, so it is applied once even if this is
    // called again straight away.
    auto [request, delta] = divider_.take_request();
    switch (request) {
        case QueryDivider::Request::None:
            break;
        case QueryDivider::Request::Adjust:
            adjust_height(delta);
            any = true;
            break;
        case QueryDivider::Request::Reset:
            set_height(false, 0);
            any = true;
            break;
        case QueryDivider::Request::OpenMenu:
            open_height_menu();
            any = true;
            break;
    }
    // Checked independently of the divider, so one call can apply both a divider request and a
    // menu choice. The index is the order in which QueryResizeMenu pushed its items.
    if (std::optional<std::size_t> chosen = height_menu_.menu().take_chosen()) {
        any = true;
        if (*chosen == 0)
            adjust_height(QueryDivider::k_step);
        else if (*chosen == 1)
            adjust_height(-QueryDivider::k_step);
        else if (*chosen == 2)
            set_height(false, 0);
    }
    return any;
}

bool QueryTab::press_divider(Point p, event::PointerButton button) {
    if (!regions_.divider.contains(p))
        return false;
    if (button == event::PointerButton::Primary) {
        dragging_ = true;
        drag_start_y_ = p.y;
        // Starts from the laid-out height, not the stored manual one, so a drag begun in automatic
        // mode does not jump.
        drag_start_height_ = regions_.editor.y1 - regions_.editor.y0;
    } else if (button == event::PointerButton::Secondary) {
        open_height_menu();
    } else {
        return false;
    }
    // Focus is moved by hand on both sides, so that the editor and the divider do not both show
    // it.
    divider_.has_focus = true;
    editor().set_focused(false);
    return true;
}

bool QueryTab::drag_to(Point p) {
    if (!dragging_)
        return false;
    // Measured from the start of the drag instead of adding up moves, so nothing drifts when the
    // pointer passes a limit and returns. A press at y 300 with height 140, moved to 330, gives
    // 170.
    set_height(true, drag_start_height_ + p.y - drag_start_y_);
    return true;
}

bool QueryTab::end_drag() {
    return std::exchange(dragging_, false);
}

void QueryTab::set_pointer(Point p) {
    pointer_ = p;
    pointer_over_run_ = run_rect_.contains(p);
    divider_.set_pointer(p);
}

std::optional<std::size_t> QueryTab::snippet_row_at(Point p) const {
    if (!snippets_open_)
        return std::nullopt;
    const double x0 = snippets_rect_.x0;
    const double y0 = snippets_rect_.y1 + 2;
    // The y test must come before the conversion below, since a negative row cannot be converted
    // to an unsigned index. Written as negated comparisons, the tests also turn away NaN
    // coordinates.
    if (!(p.x >= x0 && p.x < x0 + k_snippet_menu_width) || !(p.y >= y0))
        return std::nullopt;
    // With y0 at 100, a pointer at 160 gives 60 / 28 = 2.14, so row 2; one at 240 gives 5, which
    // is past the last row.
    const auto row = static_cast<std::size_t>(std::floor((p.y - y0) / k_snippet_row_height));
    if (row >= k_snippet_count)
        return std::nullopt;
    return row;
}

QueryTab::Press QueryTab::press_toolbar(Point p) {
    // Run is tested first, so pressing it leaves an open snippets menu open.
    if (run_rect_.contains(p))
        return {Press::Kind::Run, 0};
    if (snippets_rect_.contains(p)) {
        toggle_snippets();
        return {Press::Kind::ToggledSnippets, 0};
    }
    if (snippets_open_) {
        // The row must be looked up before the menu is marked closed, because snippet_row_at
        // returns nothing once snippets_open_ is false.
        std::optional<std::size_t> row = snippet_row_at(p);
        snippets_open_ = false;
        if (row)
            return {Press::Kind::Snippet, *row};
        return {Press::Kind::ClosedSnippets, 0};
    }
    return {};
}

bool QueryTab::close_snippets() {
    return std::exchange(snippets_open_, false);
}

void QueryTab::leave_tab() {
    editor().close_completion();
    divider_.has_focus = false;
    height_menu_.menu().close();
    snippets_open_ = false;
    dragging_ = false;
}

void QueryTab::draw_controls(velm_ui::widget::DrawCtx& ctx) {
    auto& scene = ctx.scene;
    auto& text = ctx.text;
    const auto& theme = ctx.theme;
    const Rect& bar = regions_.toolbar;
    scene.fill_rect(bar, theme.surface);

    const double label_w = text.measure(k_run_label, 13).width;
    const double hint_w = text.measure(k_run_hint, 12).width;
    const double run_w = std::max(14 + label_w + 16 + hint_w + 14, 150.0);
    run_rect_ = {bar.x0 + 10, bar.y0 + 6, bar.x0 + 10 + run_w, bar.y1 - 6};
    // Tested again here because the button may have moved or changed size under a pointer that
    // stayed still.
    pointer_over_run_ = run_rect_.contains(pointer_);
    const auto run_fill = pointer_over_run_ ? theme.control_hover : theme.control;
    scene.fill_rounded_rect(run_rect_, rounded_radius(run_rect_, 6), run_fill);
    const double cy = run_rect_.center().y;
    const double label_h = text.measure(k_run_label, 13).height;
    text.draw_text(scene, k_run_label, {run_rect_.x0 + 14, cy - label_h / 2},
                   velm_ui::paint::Color::white(), 13);
    const double hint_h = text.measure(k_run_hint, 12).height;
    text.draw_text(scene, k_run_hint, {run_rect_.x1 - 14 - hint_w, cy - hint_h / 2},
                   theme.colors.on_surface(run_fill), 12);

    const auto snip = text.measure(k_snippets_label, 12.5);
    const double snip_w = std::max(snip.width + 24, 110.0);
    snippets_rect_ = {run_rect_.x1 + 8, run_rect_.y0, run_rect_.x1 + 8 + snip_w, run_rect_.y1};
    const auto pal = db::views::GridPalette::from_theme(theme);
    const bool snip_hot = snippets_open_ || snippets_rect_.contains(pointer_);
    velm_ui::surface::card(scene, snippets_rect_, 6,
                           snip_hot ? pal.hover : theme.control_secondary);
    text.draw_text(scene, k_snippets_label,
                   {snippets_rect_.x0 + 12, snippets_rect_.center().y - snip.height / 2},
                   theme.text, 12.5);

    editor().draw_embedded(scene, text, theme);
    divider_.draw(ctx);
}

void QueryTab::draw_results(velm_ui::widget::DrawCtx& ctx, const db::ResultSet& result) {
    Rect r = grid_.rect();
    // The cap at r.y1 keeps the rectangle from turning upside down when little room is left. With
    // a text scale of 1 and the editor ending at 300, the grid starts at 328. relayout puts the
    // grid back at the results region, so this is redone at each draw.
    r.y0 = std::min(regions_.editor.y1 + 8 + 20 * ctx.theme.text_scale, r.y1);
    grid_.set_rect(r);
    grid_.draw(ctx.scene, ctx.text, ctx.theme, result);
}

bool QueryTab::sync_completion(const db::Session& session) {
    return completion_.sync(session, editor());
}

void QueryTab::draw_completion(velm_ui::widget::DrawCtx& ctx) {
    editor().draw_completion(ctx.scene, ctx.text, ctx.theme, main_);
}

void QueryTab::draw_snippets_menu(velm_ui::widget::DrawCtx& ctx) {
    if (!snippets_open_)
        return;
    auto& scene = ctx.scene;
    const auto& theme = ctx.theme;
    const double x0 = snippets_rect_.x0;
    const double y0 = snippets_rect_.y1 + 2;
    // The height of 140 is k_snippet_count rows of k_snippet_row_height (5 x 28), and the origin
    // matches the one in snippet_row_at; change them together or the highlight and the presses
    // will miss the drawn rows.
    const Rect panel{x0, y0, x0 + k_snippet_menu_width, y0 + 140};
    const double radius = rounded_radius(panel, 8);
    scene.fill_rounded_rect(panel, radius, velm_ui::chrome::shell::panel_ground(theme));
    velm_ui::surface::edge_outline(scene, panel, radius,
                                   velm_ui::chrome::shell::panel_border(theme));
    const auto pal = db::views::GridPalette::from_theme(theme);
    const std::optional<std::size_t> hot = snippet_row_at(pointer_);
    const auto snippets = db::sample_snippets();
    for (std::size_t i = 0; i < k_snippet_count && i < snippets.size(); ++i) {
        const double top = y0 + k_snippet_row_height * static_cast<double>(i);
        // An empty hot never equals an index, so no row is highlighted when the pointer is
        // elsewhere.
        if (hot == i)
            scene.fill_rect({x0, top, panel.x1, top + k_snippet_row_height}, pal.hover);
        const auto m = ctx.text.measure(snippets[i].title, 12);
        ctx.text.draw_text(scene, snippets[i].title,
                           {x0 + 12, top + (k_snippet_row_height - m.height) / 2}, theme.text, 12);
    }
}

void QueryTab::draw_height_menu(velm_ui::widget::DrawCtx& ctx) {
    if (height_menu_.is_open())
        height_menu_.draw(ctx);
}

}  // namespace db_client::app
