// The one object that holds everything a window of the application knows: the database session,
// the core's bookkeeping (mode, document sync, the pending statement, the tracked operation) and
// the window's own parts. It is the window's root widget and answers the runtime's operation,
// resource and status interfaces. Lives on the interface thread only.
//
// Files: db_client_app.cpp (creation, document sync, operations, resources), operation.cpp (the
// dispatcher), db_client_app_window.cpp (layout, drawing, events, focus), db_client_app_tabs.cpp
// (tab contents), db_client_app_export.cpp (export, publishing, search), db_client_app_a11y.cpp
// (accessibility and semantic requests), db_client_app_grid.cpp (grid cursor, copy, value
// viewer, table editing).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "actions/operation.h"
#include "actions/resource.h"
#include "app/command_line.h"
#include "app/connection_dialog.h"
#include "app/connection_local_settings.h"
#include "app/data_tab.h"
#include "app/grid_commands.h"
#include "app/grid_menu.h"
#include "app/query_tab.h"
#include "app/schema_tree_access.h"
#include "app/shell_layout.h"
#include "app/shell_metrics.h"
#include "app/shell_navigator.h"
#include "app/status_confirm.h"
#include "app/status_notice.h"
#include "app/table_editor.h"
#include "app/trust_prompt.h"
#include "doc/db_action.h"
#include "doc/db_operation.h"
#include "engines/session.h"
#include "engines/uuid.h"
#include "search/publisher.h"
#include "search/resource_snapshot.h"
#include "ui/services/action_host.h"
#include "ui/status_source.h"
#include "ui/widget.h"
#include "ui/widgets/empty_state.h"
#include "views/csv_export.h"
#include "views/data_pager.h"
#include "views/export_all_dialog.h"
#include "views/grid_copy.h"
#include "views/grid_cursor.h"
#include "views/result_grid.h"
#include "views/schema_tree.h"
#include "views/value_viewer.h"

namespace db_client::app {

// The one operation accepted through the operation interface and not yet reported finished.
struct TrackedOperation {
    velm_actions::operation::OperationId id;
    // True for Connect and BrowseTable; handed back unchanged in the final report.
    bool reveals_window = false;
};

// Written into an empty shared editor at the first synchronisation in sample mode.
inline constexpr std::string_view k_initial_query =
    "SELECT al.title AS album, ar.name AS artist, al.rating, al.release_date\n"
    "FROM albums al\n"
    "JOIN artists ar ON ar.artist_id = al.artist_id\n"
    "ORDER BY al.rating DESC;";

class DbClientApp final : public velm_ui::widget::Widget,
                          public velm_actions::operation::OperationInterface,
                          public velm_actions::resource::ResourceInterface,
                          public velm_ui::widget::StatusSource {
  public:
    // Moves the session in; sends nothing to the worker and does not touch the document.
    DbClientApp(db::Session session, bool sample_mode);
    ~DbClientApp() override;
    DbClientApp(const DbClientApp&) = delete;
    DbClientApp& operator=(const DbClientApp&) = delete;

    // Application state ---------------------------------------------------------------------
    db::Session& session() { return session_; }
    const db::Session& session() const { return session_; }
    bool sample_mode() const { return sample_mode_; }
    bool document_synced() const { return document_synced_; }
    const std::optional<db::Uuid>& pending_selection() const { return pending_selection_; }
    const std::optional<std::string>& pending_destructive() const { return pending_destructive_; }
    void set_pending_destructive(std::optional<std::string> sql);
    const std::optional<TrackedOperation>& tracked_operation() const { return tracked_; }
    bool status_pinned() const { return status_pinned_; }
    void set_status_pinned(bool pinned) { status_pinned_ = pinned; }
    bool redraw_requested() const { return redraw_requested_; }
    void request_redraw() { redraw_requested_ = true; }
    void clear_redraw() { redraw_requested_ = false; }
    // The workspace document of the last synchronisation (the runtime keeps it for the window's
    // life); null before the first one.
    velm_crdt::Document* document() const { return document_; }
    // Collaborative actions decode through the running window's registry unless one is given.
    void set_action_registry(const velm_actions::action::Registry* registry) {
        action_host_ = velm_ui::action_host::ActionHost(registry);
    }

    // The window's calls -----------------------------------------------------------------------
    // Connect from a connection row: an error can only name a connection that just disappeared.
    void connect(const db::Uuid& id);
    // The editor's text: a statement that changes data or schema waits for confirmation.
    void run_editor_sql(std::string_view sql);
    // Runs on the active connection, or sets the error status when there is none.
    void run_sql(std::string sql);
    void confirm_pending();
    void drop_pending();
    // The question closes either way: the editor gets its focus back if it had it.
    void close_confirmation();
    void focus_confirmation(ConfirmChoice button) {
        confirmation_.focus(button);
        request_redraw();
    }
    // From the connection dialog; the password stays in the session's memory.
    void save_connection(db::ConnectionRecord record);
    void remove_connection(std::size_t index);
    void select_tab(db::ResultTab tab);
    void select_relation(std::string_view schema, std::string_view relation);

    // What the command line asked to open (db_client_app_command_line.cpp).
    void set_command_line_target(CommandLineTarget target);

    // Runs one operation: nothing, or the error message. Neither checks nor changes the tracked
    // operation.
    std::optional<std::string> dispatch(const db::DbClientOperation& operation);

    // The workspace resource, built from the current state.
    velm_actions::resource::ResourceDescription workspace_resource() const;

    // Widget interface ------------------------------------------------------------------------
    std::string_view type_name() const override { return "db_client::app::DbClientApp"; }
    std::string_view short_name() const override { return "DbClientApp"; }
    std::vector<std::string> control_ids() const override;
    void sync_document(velm_crdt::Document& doc) override;
    // A save of the workspace document failed (the runtime keeps trying): an error status.
    void document_save_failed(const std::string& message) override;
    bool has_pending_work() const override;
    // Staged edits hold the window's close behind the leave question.
    bool window_may_close() override;
    velm_ui::layout::NodeId build_layout(velm_ui::layout::Tree& tree) override;
    velm_ui::Size measure(const velm_ui::layout::MeasureInput& input) override;
    void apply_layout(const velm_ui::layout::Tree& tree, velm_ui::layout::NodeId node) override;
    bool structure_changed() override;
    void draw(velm_ui::widget::DrawCtx& ctx) override;
    bool needs_redraw() const override;
    bool needs_animation_frame() const override;
    bool handle_event(const velm_ui::event::Event& e, velm_ui::widget::EventCtx& ctx) override;
    bool wants_pointer_capture() const override;
    std::optional<velm_ui::widget::CursorShape> cursor_shape() const override;
    velm_ui::Rect bounds() const override;
    std::vector<velm_ui::widget::Widget*> children() override;
    bool focusable() const override;
    bool focused() const override;
    void set_focused(bool focused) override;
    std::optional<velm_ui::widget::TextInputKind> text_input_kind() const override;
    std::optional<velm_ui::Rect> ime_cursor_rect() const override;
    std::optional<velm_ui::widget::TextReview> text_review() const override;
    void reset_composition() override;
    bool needs_commit() const override;
    std::optional<std::string> get_state() const override;
    void set_state(std::string_view state) override;
    std::optional<velm_ui::a11y::AccessNode> accessibility() const override;
    bool perform_semantic_action(std::string_view id,
                                 const velm_ui::a11y::SemanticRequest& req) override;
    bool perform_action(const velm_ui::a11y::ActionRequest& req) override;
    std::vector<std::string> accepted_operation_kinds() const override;
    void* query_interface(std::string_view name) override;

    // Operation interface ---------------------------------------------------------------------
    std::vector<std::string> accepted_kinds() const override;
    velm_actions::operation::OperationAnswer run_now(velm_actions::operation::ExecutionMode mode,
                                                     std::string_view kind,
                                                     std::string_view payload) override;
    velm_actions::operation::OperationAnswer start(velm_actions::operation::OperationId id,
                                                   velm_actions::operation::ExecutionMode mode,
                                                   std::string_view kind,
                                                   std::string_view payload) override;
    velm_actions::operation::OperationAnswer poll(velm_actions::operation::OperationId id,
                                                  bool cancel) override;

    // Resource interface ----------------------------------------------------------------------
    std::vector<velm_actions::resource::ResourceDescription> resources(
        velm_actions::resource::ResourceListing listing) override;
    std::optional<velm_actions::resource::ResourceDescription> lookup_resource(
        std::string_view identifier) override;
    std::vector<std::shared_ptr<velm_ui::search::provider::SearchProvider>> search_providers()
        override;

    // Status source -----------------------------------------------------------------------------
    std::string status_kind() const override;
    std::string status_text() const override;

    // Window shell: navigator, dialog, status (db_client_app_window.cpp, shell_draw.cpp,
    // shell_routing.cpp).
    // The launch and the operations reach the shell through these.
    // Sets the navigator's explicit open state; the first layout shows it without animation.
    void set_navigator_open(bool open);
    bool navigator_open() const;
    bool narrow_window() const;  // narrower than the 820-pixel breakpoint
    void open_connection_dialog();
    bool connection_dialog_open() const;
    // The unknown SSH host key or TLS certificate the last connect met, unless the user
    // cancelled the question (db_client_app_trust.cpp). Accepting reconnects: the host key goes
    // into known_hosts, the certificate is pinned on this machine, if the server presents
    // exactly it.
    std::optional<TrustQuestion> trust_question() const;
    void answer_trust(TrustChoice choice);
    const TrustPrompt& trust_prompt() const { return trust_prompt_; }
    // Removes the connection's pinned certificate and its file; the next connect asks again.
    std::optional<std::string> forget_pinned_certificate(const db::Uuid& id);
    void poke_status_bubble(velm_ui::widget::Clock::time_point now);
    // The empty state's action pressed through accessibility opens the dialog at the next sync.
    void take_empty_state_action();
    // Recomputes every region (after a change of tab, editor height, metrics or navigator).
    void relayout();
    void toggle_navigator(bool narrow);
    // The bubble's text, also the status node's accessible value.
    std::string bubble_text() const;
    // The Query tab's one-line status, drawn in `strip` unless a statement awaits confirmation.
    void draw_status_strip(velm_ui::widget::DrawCtx& ctx, const velm_ui::Rect& strip);
    // Geometry of the last layout and frame, for hit tests and the accessibility tree.
    const ShellMetrics& shell_metrics() const { return metrics_; }
    const ShellRegions& shell_regions() const { return regions_; }
    const Navigator& navigator() const { return navigator_; }
    bool toggle_visible() const { return !toggle_rect_.is_empty(); }
    const velm_ui::Rect& toggle_rect() const { return toggle_rect_; }
    const std::vector<TabRect>& tab_rects() const { return tab_rects_; }
    const std::vector<std::pair<std::size_t, velm_ui::Rect>>& row_rects() const {
        return row_rects_;
    }
    const std::vector<std::pair<std::size_t, velm_ui::Rect>>& remove_rects() const {
        return remove_rects_;
    }
    const velm_ui::Rect& new_connection_rect() const { return new_connection_rect_; }
    velm_ui::Point pointer() const { return pointer_; }
    std::optional<std::size_t> hovered_row() const { return hovered_row_; }
    ConnectionDialog& connection_dialog() { return dialog_; }
    const ConnectionDialog& connection_dialog() const { return dialog_; }
    const velm_ui::widget::empty_state::EmptyState& empty_state() const { return empty_state_; }
    velm_ui::widget::empty_state::EmptyState& empty_state() { return empty_state_; }
    const StatusNotice& status_notice() const { return notice_; }
    const Confirmation& confirmation() const { return confirmation_; }

  private:
    struct LayoutSignature {
        bool no_connections = false;
        bool height_menu_open = false;
        db::ResultTab tab = db::ResultTab::Query;
        bool dialog_open = false;
        bool operator==(const LayoutSignature&) const = default;
    };
    LayoutSignature layout_signature() const;
    // With connections and the Query tab active: the editor is shown.
    bool editor_shown() const;
    void draw_header(velm_ui::widget::DrawCtx& ctx);
    void draw_navigator(velm_ui::widget::DrawCtx& ctx);
    void draw_connection_row(velm_ui::widget::DrawCtx& ctx, std::size_t index);
    void draw_toggle(velm_ui::widget::DrawCtx& ctx);
    bool handle_shortcut(const velm_ui::event::KeyEvent& key);
    // Escape: the completion list, then a running export, before any other rule.
    bool escape_first();
    bool handle_escape();
    bool confirmation_event(const velm_ui::event::Event& e);
    bool handle_primary_press(velm_ui::Point p);

    velm_ui::Rect window_rect_;
    ShellMetrics metrics_;
    ShellRegions regions_;
    Navigator navigator_;
    velm_ui::Rect toggle_rect_;
    std::vector<TabRect> tab_rects_;
    std::vector<std::pair<std::size_t, velm_ui::Rect>> row_rects_;
    std::vector<std::pair<std::size_t, velm_ui::Rect>> remove_rects_;
    velm_ui::Rect new_connection_rect_;
    velm_ui::Point pointer_;
    std::optional<std::size_t> hovered_row_;
    ConnectionDialog dialog_;
    velm_ui::widget::empty_state::EmptyState empty_state_{
        "No connection yet",
        "Connect to a PostgreSQL, MySQL or SQLite database to browse its schema and run queries.",
        "New connection", "db.new-connection"};
    StatusNotice notice_;
    Confirmation confirmation_;
    TrustPrompt trust_prompt_;
    std::uint64_t dismissed_host_key_ = 0;  // the serial of the question cancelled last
    std::uint64_t dismissed_certificate_ = 0;
    std::optional<LayoutSignature> last_signature_;

  public:
    // End of window shell.

    // Tab contents (db_client_app_tabs.cpp).
    void expand_schema(std::string_view schema);
    void mark_relation_selected(std::string_view schema, std::string_view relation);
    // The shell calls these from its relayout, drawing and event routing; points are logical.
    // Relayout: the Query tab's regions in `main` and the data grid's rectangle.
    void layout_tabs(const velm_ui::Rect& main, const ShellMetrics& metrics);
    // Start of every draw: both grids' metrics, and a result whose generation changed laid out.
    void prepare_grids(velm_ui::text_render::TextRenderer& text);
    // The active tab's content (with connections): Query (toolbar, editor, divider, status strip,
    // grid, snippets menu), Data (line and grid) or Structure.
    void draw_tab_content(velm_ui::widget::DrawCtx& ctx, const velm_ui::Rect& main,
                          const ShellMetrics& metrics);
    void draw_height_menu(velm_ui::widget::DrawCtx& ctx);
    void draw_schema_tree(velm_ui::widget::DrawCtx& ctx, const velm_ui::Rect& schema_area);
    // Pointer moved: Run hover, the active grid's hover, the tree's pointer; true when a divider
    // drag took the move.
    bool tabs_pointer_moved(velm_ui::Point p);
    // The active tab's grid under the pointer, else the schema tree; false over neither.
    bool tabs_wheel(const velm_ui::event::WheelEvent& wheel, velm_ui::Point p);
    // Query tab with connections: presses on the divider strip and the release ending a drag.
    bool divider_pointer_button(const velm_ui::event::PointerButtonEvent& button, velm_ui::Point p);
    bool divider_focused() const;
    // The focused divider's keys; a request set is processed at once.
    bool divider_key(const velm_ui::event::KeyEvent& key);
    bool height_menu_open() const;
    // The open height menu gets the event, then its choice is processed; whether it took it.
    bool height_menu_event(const velm_ui::event::Event& e, velm_ui::widget::EventCtx& ctx);
    bool close_snippets_menu();
    // Primary presses: Query tab (Run, Snippets, snippet rows, query grid header), Data tab (data
    // grid header), the schema tree; true when taken.
    bool query_tab_press(velm_ui::Point p);
    bool data_tab_press(velm_ui::Point p);
    bool schema_tree_press(velm_ui::Point p);
    // The last primary-press step in the Query tab: focus goes to the editor when `p` is on it,
    // away from it otherwise.
    void editor_focus_press(velm_ui::Point p);
    // Events nobody else took, in the Query tab.
    bool editor_event(const velm_ui::event::Event& e, velm_ui::widget::EventCtx& ctx);
    void end_divider_drag();
    // A tab switch: the divider loses focus, the menus close.
    void leave_query_tab();
    // Document sync: before the state steps, and after the connection list.
    void process_divider_requests();
    // A divider request or a height-menu choice made through accessibility waits for the next
    // synchronisation; while one waits the window has work pending.
    bool tab_requests_pending() const;
    void rebind_editor(velm_crdt::Document& doc);
    // Window operations.
    void run_editor_query();
    void replace_editor_text(std::string_view text);
    void toggle_snippets_menu();
    // Browses a relation from the tree or its accessible node, as a click on it does.
    void open_relation(std::string_view schema, std::string_view relation);
    QueryTab query_tab_;
    db::views::ResultGrid data_grid_;
    db::views::DataPager data_pager_;
    db::views::SchemaTree schema_tree_;
    // Kept between accessibility requests, which are const.
    mutable SchemaTreeAccess schema_access_;
    // End of tab contents.

    // Export, search, accessibility (db_client_app_export.cpp, db_client_app_a11y.cpp).
    bool save_dialog_open() const;
    // Takes the snapshot of the current result and opens the save dialog.
    void start_csv_export();
    // Opens the save dialog of an export of every row: the browsed relation's or the query's.
    void start_full_export(bool relation);
    // Reads the save dialog's answer if it has one.
    void advance_save_dialog();
    // Publishes the window's resources; the error message when publishing failed.
    std::optional<std::string> publish_resources(velm_crdt::Document& doc);
    std::optional<velm_actions::resource::ResourceDescription> lookup_published(
        std::string_view identifier) const;
    std::vector<std::shared_ptr<velm_ui::search::provider::SearchProvider>> providers();
    const db::search::ResourceSnapshot& resource_snapshot() const { return *resource_snapshot_; }
    // Shared with every search provider handed out; written only by publishing.
    std::shared_ptr<db::search::ResourceSnapshot> resource_snapshot_ =
        std::make_shared<db::search::ResourceSnapshot>();
    // Started by the first publication; a big catalogue is published on its thread.
    std::unique_ptr<db::search::Publisher> publisher_;
    db::views::CsvExport csv_export_;
    db::views::ExportAllDialog export_all_;
    // End of export, search, accessibility.

    // Grids: cursor, selection, copy, the value viewer and editing (db_client_app_grid.cpp).
    enum class GridFocus { None, Query, Data };
    GridFocus grid_focus() const { return grid_focus_; }
    const db::views::GridCursor& grid_cursor(GridFocus grid) const {
        return grid == GridFocus::Data ? data_cursor_ : query_cursor_;
    }
    TableEditor& table_editor() { return table_editor_; }
    const TableEditor& table_editor() const { return table_editor_; }
    const db::views::ValueViewer& value_viewer() const { return viewer_; }
    const GridMenu& grid_menu() const { return grid_menu_; }
    // Modal parts first (the leave question, the value viewer, the grid menu, the cell being
    // edited); then the focused grid's keys. Whether the event was taken.
    bool grid_event(const velm_ui::event::Event& e, velm_ui::widget::EventCtx& ctx);
    bool grid_key(const velm_ui::event::KeyEvent& key);
    // A primary press on a grid's cells or on the Data tab's changes line.
    bool grid_press(velm_ui::Point p);
    void run_grid_command(GridCommand command);
    // The selection of the focused grid (else the active tab's) on the clipboard.
    void copy_selection(db::views::CopyFormat format);
    void focus_grid(GridFocus grid);
    // Staged edits: the statements go through the confirmation first.
    void request_apply();
    // With staged edits, asks Apply, Discard or Cancel and runs `leave` after Discard or a
    // successful Apply; true when it asked (the caller stops).
    bool guard_leave(std::function<void()> leave);
    // The same for the Data tab's moves to another page or sort.
    PageGuard page_guard();
    void answer_leave(TableEditor::LeaveChoice choice);
    void close_value_viewer();
    // Chooses the open grid menu's item with this identifier and runs its command.
    bool press_grid_menu(std::string_view id);
    void copy_viewed_value();
    // At every draw: the Data tab's staging follows the page and the Apply answers.
    void sync_table_editor();
    void draw_grid_marks(velm_ui::widget::DrawCtx& ctx, GridFocus grid);
    // Stages `text` for the display cell `cell` of the Data tab, as typing it would; false when
    // the cell cannot be edited or nothing changed.
    bool set_cell_value(db::views::GridCell cell, std::string_view text);
    void draw_grid_overlays(velm_ui::widget::DrawCtx& ctx);

  private:
    db::views::GridCursor& cursor_of(GridFocus grid) {
        return grid == GridFocus::Data ? data_cursor_ : query_cursor_;
    }
    db::views::ResultGrid* grid_of(GridFocus grid);
    const db::ResultSet* shown_of(GridFocus grid) const;
    GridFocus active_grid() const;
    void open_grid_menu(velm_ui::Point at);
    void open_value_viewer(bool any_cell);
    void start_cell_edit(std::optional<std::string> text);
    db::views::GridShape grid_shape(GridFocus grid);
    std::vector<std::size_t> selected_view_rows();
    db::views::GridCursor query_cursor_;
    db::views::GridCursor data_cursor_;
    GridFocus grid_focus_ = GridFocus::None;
    GridMenu grid_menu_;
    db::views::ValueViewer viewer_;
    TableEditor table_editor_;
    std::uint64_t seen_apply_generation_ = 0;
    std::uint64_t seen_editor_revision_ = 0;
    std::optional<std::uint64_t> query_cursor_generation_;
    std::optional<db::RelationRef> cursor_target_;
    // The page and sort the data cursor's selection was made on.
    struct PageSeen {
        std::uint64_t first_row = 0;
        std::optional<db::PageOrder> order;
        bool operator==(const PageSeen&) const = default;
    };
    PageSeen cursor_page_;
    velm_ui::event::Modifiers press_modifiers_;
    int press_clicks_ = 1;
    // End of grids.

  private:
    void dispatch_action(const db::DbAction& action);
    // At the first synchronisation: the file from the command line joins or is chosen.
    void apply_command_line_file();
    // After each poll: the table named on the command line, once its catalogue has arrived.
    void apply_command_line_table();
    std::optional<db::ConnectionRecord> command_line_file_;
    std::optional<std::string> command_line_table_;
    void apply_document_connections(velm_crdt::Document& doc);

    db::Session session_;
    ConnectionLocalStore local_settings_{ConnectionLocalStore::default_file()};
    velm_ui::action_host::ActionHost action_host_;
    velm_crdt::Document* document_ = nullptr;
    // Actions built before the first synchronisation lent the document.
    std::vector<db::DbAction> queued_actions_;

    bool sample_mode_ = false;
    bool document_synced_ = false;
    std::optional<db::Uuid> pending_selection_;
    std::optional<std::string> pending_destructive_;
    std::optional<TrackedOperation> tracked_;
    bool status_pinned_ = false;
    bool redraw_requested_ = true;
};

}  // namespace db_client::app
