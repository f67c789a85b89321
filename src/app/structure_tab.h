// The Structure tab: the columns, keys and indexes of the relation being browsed, looked up in
// the active catalogue at every draw.
#pragma once

#include "engines/session.h"
#include "ui/geometry.h"

namespace velm_ui::widget {
struct DrawCtx;
}

namespace db_client::app {

// The browsed relation in the session's catalogue, or null.
const db::Relation* browsed_relation(const db::Session& session);

// `area` is the main area below the tab header.
void draw_structure_tab(velm_ui::widget::DrawCtx& ctx, const velm_ui::Rect& area,
                        const db::Session& session);

}  // namespace db_client::app
