// The Data tab: a line naming the browsed relation and the rows shown, above the grid of the
// current page (or a hint when no table is selected or its page has not arrived).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "engines/session.h"
#include "ui/geometry.h"
#include "views/result_grid.h"

namespace velm_ui::widget {
struct DrawCtx;
}

namespace db_client::app {

inline constexpr const char* k_data_placeholder =
    "Select a table in the schema browser to view its rows.";

// "{schema}.{table}   ·   rows {first}–{last} of {total}". Without a recorded row count (views,
// tables whose count failed) the total is unknown and the line ends after the shown range.
std::string data_header_line(const db::RelationRef& target, std::uint64_t page_offset,
                             std::size_t page_rows, std::optional<std::uint64_t> total);
// The line for the session's browse target and page; none when no table is selected or no page
// result is present.
std::optional<std::string> data_header_line(const db::Session& session);

// Draws the line in `band` (the toolbar band) and `shown` (the page, as staged) in `grid`;
// where the line's text ends.
double draw_data_tab(velm_ui::widget::DrawCtx& ctx, const velm_ui::Rect& band,
                     db::views::ResultGrid& grid, const db::Session& session,
                     const db::ResultSet& shown);

}  // namespace db_client::app
