#include "app/data_tab.h"

#include <algorithm>
#include <charconv>

#include "ui/text_render.h"
#include "ui/theme.h"
#include "ui/widget.h"

namespace db_client::app {

namespace {

using db::views::PagerControl;

constexpr PagerControl k_buttons[] = {PagerControl::First, PagerControl::Previous,
                                      PagerControl::Next, PagerControl::Last};

std::string_view control_name(PagerControl control) {
    switch (control) {
        case PagerControl::First:
            return "first";
        case PagerControl::Previous:
            return "previous";
        case PagerControl::Next:
            return "next";
        case PagerControl::Last:
            return "last";
        case PagerControl::RowField:
        case PagerControl::ExportAll:
            break;
    }
    return "row";
}

std::string_view control_label(PagerControl control) {
    switch (control) {
        case PagerControl::First:
            return "First page";
        case PagerControl::Previous:
            return "Previous page";
        case PagerControl::Next:
            return "Next page";
        case PagerControl::Last:
            return "Last page";
        case PagerControl::RowField:
        case PagerControl::ExportAll:
            break;
    }
    return "Go to row";
}

bool move(db::Session& session, PagerControl control) {
    if (!pager_enabled(control, pager_state(session)))
        return false;
    session.move_page(db::views::pager_move(control));
    return true;
}

bool go_to(db::views::DataPager& pager, db::Session& session, std::string_view digits) {
    pager.set_field_text(digits);
    std::uint64_t row = 0;
    const std::string& text = pager.field_text();
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), row);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size())
        return false;
    session.move_page(db::PageMove::At, row > 0 ? row - 1 : 0);
    pager.set_field_text({});
    return true;
}

}  // namespace

std::string data_header_line(const db::RelationRef& target, std::uint64_t page_offset,
                             std::size_t page_rows, std::optional<std::uint64_t> total) {
    using db::views::grouped_number;
    const std::uint64_t end = page_offset + page_rows;
    const std::uint64_t last = total ? std::min(*total, end) : end;
    // An empty page shows an empty range rather than a first row after the last.
    const std::uint64_t first = last > page_offset ? page_offset + 1 : last;
    std::string line = target.schema + "." + target.relation + "   \u00b7   rows " +
                       grouped_number(first) + "\u2013" + grouped_number(last);
    if (total)
        line += " of " + grouped_number(*total);
    return line;
}

std::optional<std::string> data_header_line(const db::Session& session) {
    const auto& target = session.browse_target();
    const auto& page = session.page_result();
    if (!target || !page)
        return std::nullopt;
    std::string line = data_header_line(*target, session.page_offset(), page->rows.size(),
                                        session.browse_target_row_count());
    if (!session.pager().keyed())
        line += "   \u00b7   order not guaranteed";
    return line;
}

db::views::PagerState pager_state(const db::Session& session) {
    const auto& page = session.page_result();
    return {session.page_offset(), page ? page->rows.size() : 0,
            static_cast<std::size_t>(session.page_size()), session.pager().counted_total()};
}

void draw_data_tab(velm_ui::widget::DrawCtx& ctx, const velm_ui::Rect& band,
                   db::views::ResultGrid& grid, db::views::DataPager& pager,
                   const db::Session& session, velm_ui::Point pointer) {
    const auto& theme = ctx.theme;
    const std::optional<std::string> line = data_header_line(session);
    if (!line) {
        const auto m = ctx.text.measure(k_data_placeholder, 14);
        ctx.text.draw_text(ctx.scene, k_data_placeholder,
                           {band.x0 + 12, band.center().y - m.height / 2}, theme.text_muted, 14);
        return;
    }
    const double pager_x = pager.layout(band);
    const auto m = ctx.text.measure(*line, 13);
    ctx.text.draw_text(ctx.scene, *line, {band.x0 + 12, band.center().y - m.height / 2}, theme.text,
                       13, std::max(0.0, pager_x - band.x0 - 24));
    pager.draw(ctx.scene, ctx.text, theme, pager_state(session), pointer);
    grid.draw(ctx.scene, ctx.text, ctx.theme, *session.page_result());
}

DataPress data_tab_press(db::views::ResultGrid& grid, db::views::DataPager& pager,
                         db::Session& session, velm_ui::Point p) {
    const auto& page = session.page_result();
    if (!page)
        return DataPress::None;
    const std::optional<PagerControl> hit = pager.hit(p);
    pager.focus_field(hit == PagerControl::RowField);
    if (hit == PagerControl::ExportAll)
        return DataPress::ExportAll;
    if (hit) {
        if (*hit != PagerControl::RowField)
            move(session, *hit);
        return DataPress::Taken;
    }
    if (std::optional<std::size_t> column = grid.header_column_at(p)) {
        if (*column < page->columns.size())
            session.sort_page(page->columns[*column]);
        return DataPress::Taken;
    }
    return DataPress::None;
}

bool data_tab_event(db::views::DataPager& pager, db::Session& session,
                    const velm_ui::event::Event& e) {
    std::optional<std::uint64_t> row;
    if (pager.field_event(e, row)) {
        if (row) {
            session.move_page(db::PageMove::At, *row);
            pager.focus_field(false);
            pager.set_field_text({});
        }
        return true;
    }
    const auto* key = velm_ui::event::as<velm_ui::event::KeyEvent>(e);
    if (!key || key->composing || !session.page_result())
        return false;
    const std::optional<db::PageMove> step = db::views::page_key_move(*key);
    if (!step)
        return false;
    for (const PagerControl control : k_buttons) {
        if (db::views::pager_move(control) == *step)
            move(session, control);
    }
    return true;
}

void sync_data_sort(db::views::ResultGrid& grid, const db::Session& session) {
    const auto& page = session.page_result();
    if (!page)
        return;
    const auto& order = session.pager().order();
    std::optional<std::size_t> column;
    if (order) {
        const auto it = std::find(page->columns.begin(), page->columns.end(), order->column);
        if (it != page->columns.end())
            column = static_cast<std::size_t>(it - page->columns.begin());
    }
    grid.show_server_sort(column, !order || !order->descending, *page);
}

std::vector<velm_ui::a11y::AccessNode> data_pager_nodes(const db::views::DataPager& pager,
                                                        const db::Session& session) {
    using velm_ui::a11y::AccessNode;
    using velm_ui::a11y::Role;
    std::vector<AccessNode> nodes;
    if (!session.page_result())
        return nodes;
    const db::views::PagerState state = pager_state(session);
    AccessNode export_all(Role::Button, "Export all rows to CSV");
    export_all.id = std::string(k_export_all);
    export_all.bounds = pager.rect_of(PagerControl::ExportAll);
    export_all.states.disabled = session.exporting();
    nodes.push_back(std::move(export_all));
    for (const PagerControl control : k_buttons) {
        AccessNode button(Role::Button, std::string(control_label(control)));
        button.id = std::string(k_pager_prefix) + std::string(control_name(control));
        button.bounds = pager.rect_of(control);
        button.states.disabled = !pager_enabled(control, state);
        nodes.push_back(std::move(button));
    }
    AccessNode field(Role::TextField, std::string(control_label(PagerControl::RowField)));
    field.id = std::string(k_go_to_row);
    field.bounds = pager.rect_of(PagerControl::RowField);
    field.value = pager.field_text();
    field.states.focusable = true;
    field.states.focused = pager.field_focused();
    nodes.push_back(std::move(field));
    return nodes;
}

bool data_pager_request(db::views::DataPager& pager, db::Session& session, std::string_view id,
                        const velm_ui::a11y::SemanticRequest& req) {
    using velm_ui::a11y::SemanticKind;
    if (!session.page_result())
        return false;
    if (id == k_go_to_row) {
        if (req.kind == SemanticKind::Focus || req.kind == SemanticKind::Default) {
            pager.focus_field(true);
            return true;
        }
        return req.kind == SemanticKind::SetValue && go_to(pager, session, req.value);
    }
    if (!id.starts_with(k_pager_prefix) ||
        (req.kind != SemanticKind::Default && req.kind != SemanticKind::Press))
        return false;
    const std::string_view name = id.substr(k_pager_prefix.size());
    for (const PagerControl control : k_buttons) {
        if (name == control_name(control))
            return move(session, control);
    }
    return false;
}

}  // namespace db_client::app
