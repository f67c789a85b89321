// The tab contents' part of DbClientApp: the Query tab's editor, divider and menus, the two
// result grids and the schema tree, as the window shell lays them out, draws them and routes
// events to them.
#include <algorithm>

#include "app/data_tab.h"
#include "app/db_client_app.h"
#include "app/shell_layout.h"
#include "app/structure_tab.h"
#include "doc/workspace.h"
#include "engines/sample.h"
#include "ui/text_render.h"
#include "ui/theme.h"

namespace db_client::app {

namespace event = velm_ui::event;
namespace widget = velm_ui::widget;

namespace {

// A missing result counts as zero rows, so the wheel handler can pass the count on without testing
// the optional itself.
std::size_t row_count(const std::optional<db::ResultSet>& result) {
    return result ? result->rows.size() : 0;
}

}  // namespace

void DbClientApp::expand_schema(std::string_view schema) {
    // Neither this nor mark_relation_selected opens the navigator; a caller that wants the tree
    // visible does that separately, as the FocusCatalog operation does.
    schema_tree_.expand_schema(schema);
    request_redraw();
}

void DbClientApp::mark_relation_selected(std::string_view schema, std::string_view relation) {
    schema_tree_.select(schema, relation);
    request_redraw();
}

// Layout and drawing ---------------------------------------------------------------------------

void DbClientApp::layout_tabs(const velm_ui::Rect& main, const ShellMetrics& metrics) {
    query_tab_.relayout(main, metrics);
    data_grid_.set_rect(data_grid_rect(main, metrics));
    // The tree follows the navigator at once, so a hidden navigator's tree takes no wheel.
    schema_tree_.set_rect(shell_regions().schema_area);
}

void DbClientApp::prepare_grids(velm_ui::text_render::TextRenderer& text) {
    query_tab_.grid().update_metrics(text);
    data_grid_.update_metrics(text);
    query_tab_.grid().sync_generation(session_.query_result(), session_.result_generation(), text);
    if (const auto& result = session_.query_result())
        query_tab_.grid().sync_rows(*result);
    data_grid_.sync_generation(session_.page_result(), session_.page_generation(), text);
    data_grid_.set_row_number_base(session_.page_offset());
    sync_table_editor();
    sync_data_sort(data_grid_, session_, table_editor_.shown());
}

void DbClientApp::draw_tab_content(widget::DrawCtx& ctx, const velm_ui::Rect& main,
                                   const ShellMetrics& metrics) {
    switch (session_.tab()) {
        case db::ResultTab::Query: {
            query_tab_.draw_controls(ctx);
            const auto& result = session_.query_result();
            draw_status_strip(ctx, query_tab_.regions().status);
            if (result) {
                query_tab_.draw_results(ctx, *result, session_.query_more());
                draw_grid_marks(ctx, GridFocus::Query);
            }
            query_tab_.draw_snippets_menu(ctx);
            query_tab_.draw_completion(ctx);
            break;
        }
        case db::ResultTab::Data: {
            const double top = main.y0 + metrics.header_height;
            const velm_ui::Rect band{main.x0, top, main.x1, top + metrics.toolbar_height};
            const DataLine line =
                draw_data_tab(ctx, band, data_grid_, data_pager_, session_, table_editor_.shown(),
                              table_editor_.line_width(ctx.text), pointer());
            if (session_.page_result()) {
                draw_grid_marks(ctx, GridFocus::Data);
                // The changes line and "+ Row" sit between the relation's line and the pager.
                const velm_ui::Rect left{band.x0, band.y0, line.pager_x - 4, band.y1};
                table_editor_.draw_line(ctx, left, line.text_end + 16, pointer());
            }
            break;
        }
        case db::ResultTab::Structure:
            draw_structure_tab(ctx, below_header(main, metrics), session_);
            break;
    }
}

void DbClientApp::draw_height_menu(widget::DrawCtx& ctx) {
    // Kept apart from draw_tab_content so that the caller can draw the menu later than the rest of
    // the tab.
    if (session_.tab() == db::ResultTab::Query)
        query_tab_.draw_height_menu(ctx);
}

void DbClientApp::draw_schema_tree(widget::DrawCtx& ctx, const velm_ui::Rect& schema_area) {
    schema_tree_.set_rect(schema_area);
    schema_tree_.set_catalog(session_.catalog_handle());
    schema_tree_.draw(ctx.scene, ctx.text, ctx.theme);
}

// Events -------------------------------------------------------------------------------------

bool DbClientApp::tabs_pointer_moved(velm_ui::Point p) {
    // The query tab and the tree get the pointer position on every tab, while only the grid of the
    // shown tab gets the hover.
    query_tab_.set_pointer(p);
    schema_tree_.set_pointer(p);
    switch (session_.tab()) {
        case db::ResultTab::Query:
            query_tab_.grid().hover_at(p);
            break;
        case db::ResultTab::Data:
            data_grid_.hover_at(p);
            break;
        case db::ResultTab::Structure:
            break;
    }
    request_redraw();
    // The answer says only whether a divider drag used the move. A changed hover does not count as
    // taken, though the redraw above is requested for it as well.
    return query_tab_.drag_to(p);
}

bool DbClientApp::tabs_wheel(const event::WheelEvent& wheel, velm_ui::Point p) {
    bool taken = false;
    switch (session_.tab()) {
        case db::ResultTab::Query:
            taken = query_tab_.grid().scroll_by_wheel(
                wheel, p,
                session_.query_result()
                    ? QueryTab::scroll_rows(*session_.query_result(), session_.query_more())
                    : 0);
            // Scrolling onto the "Load more" row loads the next rows.
            if (taken && session_.query_result() &&
                db::views::LoadMoreRow::place(query_tab_.grid(),
                                              session_.query_result()->rows.size()))
                session_.load_more();
            break;
        case db::ResultTab::Data:
            taken = data_grid_.scroll_by_wheel(wheel, p, row_count(session_.page_result()));
            break;
        case db::ResultTab::Structure:
            break;
    }
    if (!taken)
        taken = schema_tree_.scroll_by_wheel(wheel, p);
    if (taken)
        request_redraw();
    return taken;
}

bool DbClientApp::divider_pointer_button(const event::PointerButtonEvent& button,
                                         velm_ui::Point p) {
    // The divider exists only on the Query tab of a window with at least one connection; elsewhere
    // the button is left for other handlers.
    if (session_.tab() != db::ResultTab::Query || session_.connections().empty())
        return false;
    bool taken = false;
    // A press is passed on with its button, so press_divider decides which ones count. Of the
    // releases only the primary one ends a drag: letting go of the secondary button in mid-drag
    // leaves the drag running.
    if (button.pressed)
        taken = query_tab_.press_divider(p, button.button);
    else if (button.button == event::PointerButton::Primary)
        taken = query_tab_.end_drag();
    if (taken)
        request_redraw();
    return taken;
}

bool DbClientApp::divider_focused() const {
    return query_tab_.divider().has_focus;
}

bool DbClientApp::divider_key(const event::KeyEvent& key) {
    // The focus test comes first, so an unfocused divider never sees the key and the caller can
    // offer it elsewhere.
    if (!query_tab_.divider().has_focus || !query_tab_.divider().handle_key(key))
        return false;
    // A handled key may only have left a request on the divider, so it is carried out here, before
    // the redraw.
    process_divider_requests();
    request_redraw();
    return true;
}

bool DbClientApp::height_menu_open() const {
    return query_tab_.height_menu().is_open();
}

bool DbClientApp::height_menu_event(const event::Event& e, widget::EventCtx& ctx) {
    // The answer is kept before requests are processed, because processing runs even for an event
    // the menu did not take and must not change what the caller is told.
    const bool taken = query_tab_.height_menu().handle_event(e, ctx);
    process_divider_requests();
    request_redraw();
    return taken;
}

bool DbClientApp::close_snippets_menu() {
    if (!query_tab_.close_snippets())
        return false;
    request_redraw();
    return true;
}

bool DbClientApp::query_tab_press(velm_ui::Point p) {
    const QueryTab::Press press = query_tab_.press_toolbar(p);
    switch (press.kind) {
        case QueryTab::Press::Kind::Run:
            run_editor_query();
            return true;
        case QueryTab::Press::Kind::ToggledSnippets:
            request_redraw();
            return true;
        case QueryTab::Press::Kind::Snippet: {
            const auto snippets = db::sample_snippets();
            if (press.snippet < snippets.size())
                replace_editor_text(snippets[press.snippet].sql);
            request_redraw();
            return true;
        }
        case QueryTab::Press::Kind::ClosedSnippets:
            request_redraw();
            break;
        case QueryTab::Press::Kind::None:
            break;
    }
    const auto& result = session_.query_result();
    if (!result)
        return false;
    if (query_tab_.load_more_at(p)) {
        session_.load_more();
        request_redraw();
        return true;
    }
    if (std::optional<std::size_t> column = query_tab_.grid().header_column_at(p)) {
        query_tab_.grid().toggle_sort(*column, *result);
        request_redraw();
        return true;
    }
    return false;
}

bool DbClientApp::data_tab_press(velm_ui::Point p) {
    const DataPress press = app::data_tab_press(data_grid_, data_pager_, session_, page_guard(), p);
    if (press == DataPress::ExportAll && !save_dialog_open() && !session_.exporting())
        start_full_export(true);
    if (press != DataPress::None)
        request_redraw();
    return press != DataPress::None;
}

bool DbClientApp::schema_tree_press(velm_ui::Point p) {
    std::optional<db::views::TreeHit> hit = schema_tree_.hit(p);
    // Past this point the press is taken whatever comes of it; if opening a relation fails,
    // open_relation reports that through the session status.
    if (!hit)
        return false;
    switch (hit->kind) {
        case db::views::TreeHit::Kind::ToggleSchema:
            schema_tree_.toggle_schema(hit->schema);
            break;
        case db::views::TreeHit::Kind::ToggleRelation:
            schema_tree_.toggle_relation(hit->schema, hit->relation);
            break;
        case db::views::TreeHit::Kind::OpenRelation:
            open_relation(hit->schema, hit->relation);
            break;
    }
    request_redraw();
    return true;
}

void DbClientApp::editor_focus_press(velm_ui::Point p) {
    auto& editor = query_tab_.editor();
    // The divider loses focus only when the editor gains it. A press elsewhere takes focus from
    // the editor but leaves the divider's alone, so a press on the divider itself does not cancel
    // its keyboard focus.
    if (session_.tab() == db::ResultTab::Query && editor.rect().contains(p)) {
        query_tab_.divider().has_focus = false;
        editor.set_focused(true);
    } else {
        editor.set_focused(false);
    }
    request_redraw();
}

bool DbClientApp::editor_event(const event::Event& e, widget::EventCtx& ctx) {
    if (session_.tab() != db::ResultTab::Query || session_.connections().empty())
        return false;
    auto& editor = query_tab_.editor();
    const bool taken = editor.handle_event(e, ctx);
    // Checked even when the event was not taken, so that no text change misses its relayout.
    if (editor.take_dirty()) {
        // The automatic height follows the text.
        query_tab_.relayout();
        request_redraw();
    }
    return taken;
}

void DbClientApp::end_divider_drag() {
    if (query_tab_.end_drag())
        request_redraw();
}

void DbClientApp::leave_query_tab() {
    query_tab_.leave_tab();
    request_redraw();
}

// Document sync and window operations ------------------------------------------------------------

void DbClientApp::process_divider_requests() {
    if (query_tab_.process_pending_requests())
        request_redraw();
}

bool DbClientApp::tab_requests_pending() const {
    // A request can wait in two places: on the divider itself or as the entry chosen in the height
    // menu. This only looks; process_divider_requests does the work.
    return query_tab_.divider().request != QueryDivider::Request::None ||
           query_tab_.height_menu().menu().chosen().has_value();
}

void DbClientApp::rebind_editor(velm_crdt::Document& doc) {
    auto text = db::editor_text_object(doc);
    // If the document yields no text object, the editor keeps the binding it had.
    if (!text)
        return;
    auto& editor = query_tab_.editor();
    editor.bind_text(doc, text.value());
    // Measured before pull() so that the old height is there to compare with. A pull that takes
    // the height from 40 to 60 causes a relayout; one that leaves it at 40 does not.
    const double content = editor.content_height();
    editor.pull();
    // Text typed elsewhere changes the automatic height.
    if (editor.content_height() != content) {
        query_tab_.relayout();
        request_redraw();
    }
}

void DbClientApp::run_editor_query() {
    query_tab_.editor().close_completion();
    run_editor_sql(query_tab_.editor().text());
    request_redraw();
}

void DbClientApp::replace_editor_text(std::string_view text) {
    auto& editor = query_tab_.editor();
    // With a document the text is written there first and the editor pulls it back, which keeps
    // the two equal. Without a document, or if the write fails, the editor alone gets the text.
    // The db:: prefix is needed because the plain name would find this method.
    if (document_ != nullptr && db::replace_editor_text(*document_, text).ok())
        editor.pull();
    else
        editor.set_text(text);
    query_tab_.relayout();
    request_redraw();
}

void DbClientApp::toggle_snippets_menu() {
    query_tab_.toggle_snippets();
    request_redraw();
}

void DbClientApp::open_relation(std::string_view schema, std::string_view relation) {
    if (guard_leave(
            [this, s = std::string(schema), r = std::string(relation)] { open_relation(s, r); })) {
        return;
    }
    if (const db::ConnectionRecord* active = session_.active_record()) {
        db::op::BrowseTable browse{active->id.to_string(), std::string(schema),
                                   std::string(relation)};
        if (auto error = dispatch(browse))
            session_.set_status(db::Status::error(std::move(*error)));
    }
    mark_relation_selected(schema, relation);
    if (narrow_window())
        set_navigator_open(false);
    request_redraw();
}

}  // namespace db_client::app
