#include "app/data_tab.h"

#include <algorithm>

#include "ui/text_render.h"
#include "ui/theme.h"
#include "ui/widget.h"

namespace db_client::app {

std::string data_header_line(const db::RelationRef& target, std::uint64_t page_offset,
                             std::size_t page_rows, std::optional<std::uint64_t> total) {
    const std::uint64_t end = page_offset + page_rows;
    const std::uint64_t last = total ? std::min(*total, end) : end;
    // An empty page shows an empty range rather than a first row after the last.
    const std::uint64_t first = last > page_offset ? page_offset + 1 : last;
    std::string line = target.schema + "." + target.relation + "   \u00b7   rows " +
                       std::to_string(first) + "\u2013" + std::to_string(last);
    if (total)
        line += " of " + std::to_string(*total);
    return line;
}

std::optional<std::string> data_header_line(const db::Session& session) {
    const auto& target = session.browse_target();
    const auto& page = session.page_result();
    if (!target || !page)
        return std::nullopt;
    return data_header_line(*target, session.page_offset(), page->rows.size(),
                            session.browse_target_row_count());
}

double draw_data_tab(velm_ui::widget::DrawCtx& ctx, const velm_ui::Rect& band,
                     db::views::ResultGrid& grid, const db::Session& session,
                     const db::ResultSet& shown) {
    const auto& theme = ctx.theme;
    const std::optional<std::string> line = data_header_line(session);
    if (!line) {
        const auto m = ctx.text.measure(k_data_placeholder, 14);
        ctx.text.draw_text(ctx.scene, k_data_placeholder,
                           {band.x0 + 12, band.center().y - m.height / 2}, theme.text_muted, 14);
        return band.x0 + 12 + m.width;
    }
    const auto m = ctx.text.measure(*line, 13);
    ctx.text.draw_text(ctx.scene, *line, {band.x0 + 12, band.center().y - m.height / 2}, theme.text,
                       13);
    grid.draw(ctx.scene, ctx.text, ctx.theme, shown);
    return band.x0 + 12 + m.width;
}

}  // namespace db_client::app
