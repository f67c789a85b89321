// Editing the Data tab's relation: the staged edits over the page they were made on, whether and
// why the relation can be edited, the in-place cell input, the changes line ("3 changes · Apply ·
// Discard", "+ Row"), the statements an Apply runs and the question asked when leaving with
// staged edits. The window routes events here and sends what it asks for to the session.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "engines/apply_edits.h"
#include "engines/catalog.h"
#include "engines/connection_record.h"
#include "engines/edit_statements.h"
#include "engines/result_set.h"
#include "ui/geometry.h"
#include "ui/widgets/text_input.h"
#include "views/grid_cursor.h"
#include "views/staged_edits.h"
#include "views/table_editability.h"

namespace velm_ui::widget {
struct DrawCtx;
}
namespace velm_ui::text_render {
class TextRenderer;
}

namespace db_client::app {

class TableEditor {
  public:
    enum class LineHit { None, Apply, Discard, AddRow };
    enum class LeaveChoice { None, Apply, Discard, Cancel };

    TableEditor();

    // Follows the session's page: a new page replaces the one edits are staged on only while
    // nothing is staged. A different relation forgets the staging. `row_keys`: each page row's
    // key as the pager read it (a SQLite rowid table is edited by it).
    void sync(const std::optional<db::ResultSet>& page, std::uint64_t page_generation,
              const std::vector<std::vector<db::Cell>>& row_keys, const db::Relation* relation,
              const std::optional<db::RelationRef>& target, db::Engine engine);
    // The page as staged (or as read when nothing is staged); empty before the first page.
    const db::ResultSet& shown() const { return shown_; }
    const db::ResultSet& base() const { return base_; }
    const db::views::Editability& editability() const { return editability_; }
    const db::views::StagedEdits& staged() const { return staged_; }
    bool has_changes() const { return !staged_.empty(); }
    // Increases whenever shown() changes.
    std::uint64_t revision() const { return revision_; }

    // Staging (rows are view rows: page rows, then new rows). Each returns whether it changed.
    bool set_value(std::size_t row, std::size_t column, db::views::StagedEdits::Value value);
    std::optional<std::size_t> add_row();
    bool delete_rows(const std::vector<std::size_t>& rows);
    bool undo();
    void discard();

    // In-place editing.
    bool begin_edit(db::views::GridCell cell, std::size_t row, std::string text,
                    const velm_ui::Rect& rect);
    bool editing() const { return edit_.has_value(); }
    velm_ui::widget::text_input::TextInput& input() { return input_; }
    const velm_ui::widget::text_input::TextInput& input() const { return input_; }
    // The display cell being edited.
    std::optional<db::views::GridCell> edit_cell() const;
    // Stages the input's text; false when it changed nothing. Editing ends either way.
    bool commit_edit();
    void cancel_edit();
    void move_input(const velm_ui::Rect& rect);

    // Apply.
    std::vector<db::BoundStatement> statements() const;
    // The statements as the confirmation shows them, one a line.
    std::string statements_text() const;
    void set_apply_pending(bool pending) { apply_pending_ = pending; }
    // The confirmation was dismissed: no Apply, and a leave waiting for one is dropped.
    void cancel_apply() {
        apply_pending_ = false;
        after_apply_ = {};
    }
    bool apply_pending() const { return apply_pending_; }
    // The staged changes sent; their view rows name a failure later.
    void apply_sent();
    // A success forgets the staging (the page is read again); a failure marks its row and keeps
    // it. Returns the leave action waiting for this Apply when it stood.
    std::function<void()> apply_answered(const db::ApplyResult& result);

    // The table line's tail, right of the relation's line.
    std::string line_text() const;
    // The width the tail wants when editable (a read-only reason is cut to fit instead).
    double line_width(velm_ui::text_render::TextRenderer& text) const;
    void draw_line(velm_ui::widget::DrawCtx& ctx, const velm_ui::Rect& band, double x,
                   velm_ui::Point pointer);
    LineHit line_hit(velm_ui::Point p) const;

    // Leaving the relation with staged edits: `leave` runs once the user chose Discard, or
    // Apply and the Apply stood.
    void ask_leave(std::function<void()> leave);
    bool leave_prompt_open() const { return static_cast<bool>(leave_); }
    void draw_leave_prompt(velm_ui::widget::DrawCtx& ctx, const velm_ui::Rect& window,
                           velm_ui::Point pointer);
    LeaveChoice leave_hit(velm_ui::Point p) const;
    // Carries out a choice; the leave action to run now, if any (Discard).
    std::function<void()> choose_leave(LeaveChoice choice);
    // Apply chosen in the prompt: the action waits for the Apply's answer.
    bool leave_waits_for_apply() const { return static_cast<bool>(after_apply_); }

    // "Row id = 3" by the row's key as read, "New row 2" for a staged one.
    std::string row_name(std::size_t row) const;

  private:
    void rebuild_view();

    // The rows' keys beside the page's columns, when the key is not among them.
    const std::vector<std::vector<db::Cell>>* keys_beside() const;

    db::ResultSet base_;
    std::vector<std::vector<db::Cell>> base_keys_;
    db::ResultSet shown_;
    std::optional<db::RelationRef> target_;
    db::Engine engine_ = db::Engine::Sqlite;
    std::optional<std::uint64_t> synced_generation_;
    db::views::Editability editability_;
    db::views::StagedEdits staged_;
    std::uint64_t revision_ = 0;

    struct Edit {
        db::views::GridCell cell;
        std::size_t row = 0;
    };
    std::optional<Edit> edit_;
    velm_ui::widget::text_input::TextInput input_;

    bool apply_pending_ = false;
    std::vector<std::size_t> sent_rows_;
    std::function<void()> leave_;
    std::function<void()> after_apply_;

    velm_ui::Rect apply_rect_;
    velm_ui::Rect discard_rect_;
    velm_ui::Rect add_rect_;
    velm_ui::Rect prompt_apply_;
    velm_ui::Rect prompt_discard_;
    velm_ui::Rect prompt_cancel_;
};

}  // namespace db_client::app
