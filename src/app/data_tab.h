// The Data tab: a line naming the browsed relation and the rows shown, with the pager at its
// right end, above the grid of the current page (or a hint when no table is selected or its page
// has not arrived).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engines/session.h"
#include "ui/a11y.h"
#include "ui/event.h"
#include "ui/geometry.h"
#include "views/data_pager.h"
#include "views/result_grid.h"

namespace velm_ui::widget {
struct DrawCtx;
}

namespace db_client::app {

inline constexpr const char* k_data_placeholder =
    "Select a table in the schema browser to view its rows.";
inline constexpr std::string_view k_pager_prefix = "db.data.page:";
inline constexpr std::string_view k_go_to_row = "db.data.go-to-row";
inline constexpr std::string_view k_export_all = "db.data.export-all";

// "{schema}.{table}   ·   rows {first}–{last} of {total}", numbers grouped by thousands. Without
// a recorded row count (views, tables whose count failed) the total is unknown and the line ends
// after the shown range.
std::string data_header_line(const db::RelationRef& target, std::uint64_t page_offset,
                             std::size_t page_rows, std::optional<std::uint64_t> total);
// The line for the session's browse target and page, saying when the rows have no guaranteed
// order; none when no table is selected or no page result is present.
std::optional<std::string> data_header_line(const db::Session& session);

db::views::PagerState pager_state(const db::Session& session);

// Draws the line and the pager in `band` (the toolbar band) and the page in `grid`.
void draw_data_tab(velm_ui::widget::DrawCtx& ctx, const velm_ui::Rect& band,
                   db::views::ResultGrid& grid, db::views::DataPager& pager,
                   const db::Session& session, velm_ui::Point pointer);

// A press on the Data tab: the pager's controls, a header (sorted on the server).
enum class DataPress { None, Taken, ExportAll };
DataPress data_tab_press(db::views::ResultGrid& grid, db::views::DataPager& pager,
                         db::Session& session, velm_ui::Point p);
// Keys on the Data tab: the row field while it has focus, else the page keys.
bool data_tab_event(db::views::DataPager& pager, db::Session& session,
                    const velm_ui::event::Event& e);
// Keeps the grid's header on the server's sort.
void sync_data_sort(db::views::ResultGrid& grid, const db::Session& session);

// The pager's accessible nodes and their requests.
std::vector<velm_ui::a11y::AccessNode> data_pager_nodes(const db::views::DataPager& pager,
                                                        const db::Session& session);
bool data_pager_request(db::views::DataPager& pager, db::Session& session, std::string_view id,
                        const velm_ui::a11y::SemanticRequest& req);

}  // namespace db_client::app
