#include "app/table_editor.h"

#include <algorithm>

#include "app/shell_scrim.h"
#include "engines/table_page.h"
#include "ui/scene.h"
#include "ui/text_render.h"
#include "ui/theme.h"
#include "ui/widget.h"
#include "ui/widgets/button.h"

namespace db_client::app {

namespace button = velm_ui::widget::button;
using velm_ui::Rect;

TableEditor::TableEditor()
    : input_(velm_ui::widget::text_input::TextInput()
                 .with_id("db.cell-editor")
                 .with_font_size(13)
                 .with_label("Cell value")) {}

void TableEditor::sync(const std::optional<db::ResultSet>& page, std::uint64_t page_generation,
                       const std::vector<std::vector<db::Cell>>& row_keys,
                       const db::Relation* relation, const std::optional<db::RelationRef>& target,
                       db::Engine engine) {
    if (target != target_ || engine != engine_) {
        // Another relation: what was staged belonged to the one left.
        staged_.clear();
        cancel_edit();
        target_ = target;
        engine_ = engine;
        synced_generation_.reset();
    }
    if (synced_generation_ == page_generation)
        return;
    if (!staged_.empty())
        return;
    synced_generation_ = page_generation;
    base_ = page ? *page : db::ResultSet{};
    base_keys_ = row_keys;
    // A SQLite table without a declared key is named by the rowid its pages are read by.
    std::vector<std::string> rowid;
    const bool declared =
        relation && std::any_of(relation->columns.begin(), relation->columns.end(),
                                [](const db::Column& c) { return c.primary_key; });
    if (relation && !declared && engine == db::Engine::Sqlite &&
        base_keys_.size() == base_.rows.size())
        rowid = db::paging_key(*relation, engine);
    editability_ = db::views::table_editability(relation, base_, rowid);
    staged_.clear();
    rebuild_view();
}

void TableEditor::rebuild_view() {
    shown_ = staged_.empty() ? base_ : staged_.view(base_);
    ++revision_;
}

bool TableEditor::set_value(std::size_t row, std::size_t column,
                            db::views::StagedEdits::Value value) {
    if (!editability_.column_editable(column))
        return false;
    if (!staged_.set_value(row, column, std::move(value), base_))
        return false;
    rebuild_view();
    return true;
}

std::optional<std::size_t> TableEditor::add_row() {
    if (!editability_.editable)
        return std::nullopt;
    const std::size_t row = staged_.add_row(base_);
    rebuild_view();
    return row;
}

bool TableEditor::delete_rows(const std::vector<std::size_t>& rows) {
    if (!editability_.editable || !staged_.delete_rows(rows, base_))
        return false;
    rebuild_view();
    return true;
}

bool TableEditor::undo() {
    if (!staged_.undo())
        return false;
    rebuild_view();
    return true;
}

void TableEditor::discard() {
    cancel_edit();
    staged_.clear();
    rebuild_view();
}

bool TableEditor::begin_edit(db::views::GridCell cell, std::size_t row, std::string text,
                             const Rect& rect) {
    if (!editability_.column_editable(cell.column) ||
        staged_.row_state(row, base_) == db::views::StagedEdits::RowState::Deleted)
        return false;
    edit_ = Edit{cell, row};
    input_.set_text(text);
    input_.apply_layout_external(rect);
    input_.set_focused(true);
    return true;
}

std::optional<db::views::GridCell> TableEditor::edit_cell() const {
    if (!edit_)
        return std::nullopt;
    return edit_->cell;
}

bool TableEditor::commit_edit() {
    if (!edit_)
        return false;
    const Edit e = *edit_;
    edit_.reset();
    input_.set_focused(false);
    return set_value(e.row, e.cell.column, input_.text());
}

void TableEditor::cancel_edit() {
    edit_.reset();
    input_.set_focused(false);
}

void TableEditor::move_input(const Rect& rect) {
    if (edit_)
        input_.apply_layout_external(rect);
}

const std::vector<std::vector<db::Cell>>* TableEditor::keys_beside() const {
    return editability_.key_beside.empty() ? nullptr : &base_keys_;
}

std::vector<db::BoundStatement> TableEditor::statements() const {
    if (!target_)
        return {};
    const db::views::StagedEdits::Changes c =
        staged_.changes(base_, editability_.key_columns, keys_beside());
    db::EditTarget t{engine_, target_->schema, target_->relation, base_.columns,
                     editability_.key_columns};
    // A key beside the columns is named after them.
    for (const std::string& name : editability_.key_beside) {
        t.key_columns.push_back(t.columns.size());
        t.columns.push_back(name);
    }
    return db::edit_statements(t, c.changes);
}

std::string TableEditor::statements_text() const {
    std::string out;
    for (const db::BoundStatement& s : statements())
        out += db::statement_text(engine_, s) + ";\n";
    return out;
}

std::string TableEditor::row_name(std::size_t row) const {
    if (row >= base_.rows.size())
        return "New row " + std::to_string(row - base_.rows.size() + 1);
    std::string name = "Row";
    const char* separator = " ";
    for (std::size_t k : editability_.key_columns) {
        if (k >= base_.columns.size() || k >= base_.rows[row].size())
            continue;
        name += separator + base_.columns[k] + " = " + db::cell_text(base_.rows[row][k]);
        separator = ", ";
    }
    for (std::size_t k = 0; k < editability_.key_beside.size(); ++k) {
        if (row >= base_keys_.size() || k >= base_keys_[row].size())
            continue;
        name += separator + editability_.key_beside[k] + " = " + db::cell_text(base_keys_[row][k]);
        separator = ", ";
    }
    return name;
}

void TableEditor::apply_sent() {
    sent_rows_ = staged_.changes(base_, editability_.key_columns, keys_beside()).rows;
    staged_.clear_error();
}

std::function<void()> TableEditor::apply_answered(const db::ApplyResult& result) {
    std::function<void()> then = std::exchange(after_apply_, {});
    if (result.ok) {
        cancel_edit();
        // The page is read again; until it arrives the page as staged stays shown (without its
        // marks), rather than the page from before the Apply.
        staged_.clear();
        return then;
    }
    std::optional<std::size_t> row;
    if (result.failed_change && *result.failed_change < sent_rows_.size())
        row = sent_rows_[*result.failed_change];
    staged_.set_error(row, row ? row_name(*row) + ": " + result.error : result.error);
    return {};
}

std::string TableEditor::line_text() const {
    if (!target_ || base_.columns.empty())
        return {};
    if (!editability_.editable)
        return editability_.reason;
    const std::size_t n = staged_.count();
    if (n == 0)
        return {};
    return std::to_string(n) + (n == 1 ? " change" : " changes");
}

double TableEditor::line_width(velm_ui::text_render::TextRenderer& text) const {
    if (!editability_.editable)
        return 0;
    const std::string line = line_text();
    // "+ Row", and the count with Apply and Discard (the layout of draw_line).
    const double add = 64 + 12;
    return line.empty() ? add : add + text.measure(line, 12.5).width + 12 + 62 + 8 + 70 + 12;
}

void TableEditor::draw_line(velm_ui::widget::DrawCtx& ctx, const Rect& band, double x,
                            velm_ui::Point pointer) {
    apply_rect_ = discard_rect_ = add_rect_ = {};
    const auto& theme = ctx.theme;
    const std::string text = line_text();
    const double cy = band.center().y;
    if (!editability_.editable) {
        if (!text.empty()) {
            const auto m = ctx.text.measure(text, 12);
            ctx.text.draw_text(ctx.scene, text, {x, cy - m.height / 2}, theme.text_muted, 12,
                               std::max(band.x1 - x - 12, 0.0));
        }
        return;
    }
    const double h = 24;
    const double right = band.x1 - 12;
    add_rect_ = {right - 64, cy - h / 2, right, cy + h / 2};
    button::Button::paint(ctx.scene, ctx.text, theme, add_rect_, "+ Row",
                          button::ButtonStyle::Normal, add_rect_.contains(pointer), 6, 12);
    if (text.empty())
        return;
    const auto m = ctx.text.measure(text, 12.5);
    ctx.text.draw_text(ctx.scene, text, {x, cy - m.height / 2}, theme.colors.accent_b, 12.5);
    double bx = x + m.width + 12;
    apply_rect_ = {bx, cy - h / 2, bx + 62, cy + h / 2};
    button::Button::paint(ctx.scene, ctx.text, theme, apply_rect_, "Apply",
                          button::ButtonStyle::Primary, apply_rect_.contains(pointer), 6, 12);
    bx = apply_rect_.x1 + 8;
    discard_rect_ = {bx, cy - h / 2, bx + 70, cy + h / 2};
    button::Button::paint(ctx.scene, ctx.text, theme, discard_rect_, "Discard",
                          button::ButtonStyle::Normal, discard_rect_.contains(pointer), 6, 12);
    if (!staged_.error().empty()) {
        const double ex = discard_rect_.x1 + 12;
        const double width = add_rect_.x0 - 12 - ex;
        if (width > 40) {
            const auto em = ctx.text.measure(staged_.error(), 12);
            ctx.text.draw_text(ctx.scene, staged_.error(), {ex, cy - em.height / 2},
                               theme.colors.accent_c, 12, width);
        }
    }
}

TableEditor::LineHit TableEditor::line_hit(velm_ui::Point p) const {
    if (apply_rect_.contains(p))
        return LineHit::Apply;
    if (discard_rect_.contains(p))
        return LineHit::Discard;
    if (add_rect_.contains(p))
        return LineHit::AddRow;
    return LineHit::None;
}

void TableEditor::ask_leave(std::function<void()> leave) {
    leave_ = std::move(leave);
}

void TableEditor::draw_leave_prompt(velm_ui::widget::DrawCtx& ctx, const Rect& window,
                                    velm_ui::Point pointer) {
    if (!leave_)
        return;
    const auto& theme = ctx.theme;
    auto& scene = ctx.scene;
    const double w = std::min(window.width() - 32, 460.0);
    const double h = 150;
    const double x0 = window.x0 + (window.width() - w) / 2;
    const double y0 = window.y0 + (window.height() - h) / 2;
    const Rect p{x0, y0, x0 + w, y0 + h};
    scene.fill_rect(window, modal_scrim(theme));
    scene.fill_rounded_rect(p, 10, velm_ui::chrome::shell::panel_ground(theme));
    velm_ui::surface::edge_outline(scene, p, 10, velm_ui::chrome::shell::panel_border(theme));
    const std::size_t n = staged_.count();
    const std::string title =
        "Apply " + std::to_string(n) + (n == 1 ? " change" : " changes") + " before leaving?";
    ctx.text.draw_text(scene, title, {p.x0 + 24, p.y0 + 22}, theme.text, 17, w - 48);
    const std::string where =
        target_ ? "Staged in " + target_->schema + "." + target_->relation : std::string();
    ctx.text.draw_text(scene, where, {p.x0 + 24, p.y0 + 54}, theme.text_muted, 12, w - 48);
    prompt_cancel_ = {p.x1 - 278, p.y1 - 48, p.x1 - 194, p.y1 - 16};
    prompt_discard_ = {p.x1 - 184, p.y1 - 48, p.x1 - 100, p.y1 - 16};
    prompt_apply_ = {p.x1 - 90, p.y1 - 48, p.x1 - 20, p.y1 - 16};
    button::Button::paint(scene, ctx.text, theme, prompt_cancel_, "Cancel",
                          button::ButtonStyle::Neutral, prompt_cancel_.contains(pointer), 6, 12);
    button::Button::paint(scene, ctx.text, theme, prompt_discard_, "Discard",
                          button::ButtonStyle::Danger, prompt_discard_.contains(pointer), 6, 12);
    button::Button::paint(scene, ctx.text, theme, prompt_apply_, "Apply",
                          button::ButtonStyle::Primary, prompt_apply_.contains(pointer), 6, 12);
}

TableEditor::LeaveChoice TableEditor::leave_hit(velm_ui::Point p) const {
    if (!leave_)
        return LeaveChoice::None;
    if (prompt_apply_.contains(p))
        return LeaveChoice::Apply;
    if (prompt_discard_.contains(p))
        return LeaveChoice::Discard;
    if (prompt_cancel_.contains(p))
        return LeaveChoice::Cancel;
    return LeaveChoice::None;
}

std::function<void()> TableEditor::choose_leave(LeaveChoice choice) {
    switch (choice) {
        case LeaveChoice::None:
            return {};
        case LeaveChoice::Cancel:
            leave_ = {};
            return {};
        case LeaveChoice::Discard:
            discard();
            return std::exchange(leave_, {});
        case LeaveChoice::Apply:
            after_apply_ = std::exchange(leave_, {});
            return {};
    }
    return {};
}

}  // namespace db_client::app
