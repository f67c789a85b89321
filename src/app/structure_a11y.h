// The Structure tab as assistive technology reads it: the title, then each section (COLUMNS,
// KEYS, INDEXES) as a table of its headings and rows, from the same content the tab draws.
#pragma once

#include <vector>

#include "engines/session.h"
#include "ui/a11y.h"

namespace db_client::app {

std::vector<velm_ui::a11y::AccessNode> structure_nodes(const db::Session& session);

}  // namespace db_client::app
