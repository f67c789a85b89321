// The Query tab's stack inside the main area: a toolbar with Run and the snippets menu, the SQL
// editor, the divider that resizes it, the one-line status strip and the query result grid. This
// holds the tab's own state (the editor height mode, the divider drag, the snippets menu, the
// rectangles of the last layout and frame) and its geometry; the window routes events here and
// carries out what the tab asks for (running the query, replacing the editor text).
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

#include "app/editor_completion.h"
#include "app/query_divider.h"
#include "app/query_editor_child.h"
#include "app/query_resize_menu.h"
#include "app/shell_metrics.h"
#include "engines/result_set.h"
#include "ui/event.h"
#include "ui/geometry.h"
#include "views/result_grid.h"

namespace db_client::app {

using velm_ui::Point;
using velm_ui::Rect;

struct QueryRegions {
    Rect toolbar;
    Rect editor;
    Rect divider;
    Rect status;
    Rect results;
};

// Room for the editor below the toolbar after the divider, the status strip, 56 pixels of
// results and an 8-pixel bottom margin; never negative.
double available_editor_height(const Rect& main, const ShellMetrics& m);
// The manual height when set, else content + 2 lines; clamped to [min(3 lines, available),
// available].
double editor_height(std::optional<double> manual, double content, double line, double available);
QueryRegions query_regions(const Rect& main, const ShellMetrics& m, double editor_height);

inline constexpr double k_snippet_menu_width = 240;
inline constexpr double k_snippet_row_height = 28;
inline constexpr std::size_t k_snippet_count = 5;

class QueryTab {
  public:
    // What a primary press on the toolbar or the snippets menu asks the window to do.
    struct Press {
        enum class Kind { None, Run, ToggledSnippets, Snippet, ClosedSnippets };
        Kind kind = Kind::None;
        std::size_t snippet = 0;
    };

    QueryTab();

    QueryEditorChild& editor_child() { return editor_child_; }
    velm_ui::widget::code_editor::CodeEditor& editor() { return editor_child_.editor(); }
    const velm_ui::widget::code_editor::CodeEditor& editor() const {
        return editor_child_.editor();
    }
    QueryDivider& divider() { return divider_; }
    const QueryDivider& divider() const { return divider_; }
    QueryResizeMenu& height_menu() { return height_menu_; }
    const QueryResizeMenu& height_menu() const { return height_menu_; }
    db::views::ResultGrid& grid() { return grid_; }
    const db::views::ResultGrid& grid() const { return grid_; }

    // Layout ---------------------------------------------------------------------------------
    // Lays the tab out in `main` (the whole main area, header included) with the shell's
    // metrics, and remembers both for later relayouts.
    void relayout(const Rect& main, const ShellMetrics& m);
    // Relayout with the last main area and metrics.
    void relayout();
    const QueryRegions& regions() const { return regions_; }
    // True once after relayout changed the editor's width by more than 0.5.
    bool take_width_changed();
    // The editor's line height: from its laid-out text, else 1.25 x its font size, else 20.
    double line_height() const;

    // Height ----------------------------------------------------------------------------------
    std::optional<double> manual_height() const { return manual_height_; }
    double shown_height() const { return regions_.editor.height(); }
    void adjust_height(double delta);
    // Manual: stores max(value, 0) (0 for NaN); automatic: forgets the manual height. Relayout.
    void set_height(bool manual, double value);
    void open_height_menu();
    // Applies the divider's request and the menu's chosen item, clearing both; true when either
    // was there.
    bool process_pending_requests();

    // Divider pointer -------------------------------------------------------------------------
    // A press inside the divider strip: primary starts a drag, secondary opens the menu; the
    // divider takes focus from the editor. False outside the strip.
    bool press_divider(Point p, velm_ui::event::PointerButton button);
    // While dragging: the manual height follows the pointer. False when not dragging.
    bool drag_to(Point p);
    // Ends a drag; false when there was none.
    bool end_drag();
    bool dragging() const { return dragging_; }

    // Toolbar and snippets ----------------------------------------------------------------------
    void set_pointer(Point p);
    bool pointer_over_run() const { return pointer_over_run_; }
    Press press_toolbar(Point p);
    bool snippets_open() const { return snippets_open_; }
    void toggle_snippets() { snippets_open_ = !snippets_open_; }
    bool close_snippets();
    const Rect& run_rect() const { return run_rect_; }
    const Rect& snippets_rect() const { return snippets_rect_; }
    // The snippet row under `p` while the menu is open.
    std::optional<std::size_t> snippet_row_at(Point p) const;
    // Tab switches close the menus and take focus from the divider.
    void leave_tab();

    // Completion ---------------------------------------------------------------------------------
    // A new name index when the session's catalogue changed; true then.
    bool sync_completion(const db::Session& session);
    // The editor's completion list, over everything else in the main area.
    void draw_completion(velm_ui::widget::DrawCtx& ctx);

    // Drawing ----------------------------------------------------------------------------------
    // Toolbar, Run and Snippets buttons, the editor and the divider.
    void draw_controls(velm_ui::widget::DrawCtx& ctx);
    // The query grid when there is a result: its top moves up under the editor first.
    void draw_results(velm_ui::widget::DrawCtx& ctx, const db::ResultSet& result);
    void draw_snippets_menu(velm_ui::widget::DrawCtx& ctx);
    void draw_height_menu(velm_ui::widget::DrawCtx& ctx);

  private:
    QueryEditorChild editor_child_;
    QueryDivider divider_;
    QueryResizeMenu height_menu_;
    db::views::ResultGrid grid_;
    EditorCompletion completion_;
    std::optional<double> manual_height_;
    bool dragging_ = false;
    double drag_start_y_ = 0;
    double drag_start_height_ = 0;
    bool snippets_open_ = false;
    bool pointer_over_run_ = false;
    bool width_changed_ = false;
    Point pointer_;
    Rect run_rect_;
    Rect snippets_rect_;
    Rect main_;
    ShellMetrics metrics_;
    QueryRegions regions_;
};

}  // namespace db_client::app
