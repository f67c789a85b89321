/*
 * Resolves the session's browse target to a relation by schema and name, then hands the pointer,
 * null when nothing is being browsed, on to the structure view for drawing.
 */
#include "app/structure_tab.h"

#include "ui/widget.h"
#include "views/structure_view.h"

namespace db_client::app {

const db::Relation* browsed_relation(const db::Session& session) {
    const auto& target = session.browse_target();
    if (!target)
        return nullptr;
    return session.catalog().find(target->schema, target->relation);
}

void draw_structure_tab(velm_ui::widget::DrawCtx& ctx, const velm_ui::Rect& area,
                        const db::Session& session) {
    db::views::draw_structure(ctx.scene, ctx.text, ctx.theme, area, browsed_relation(session));
}

}  // namespace db_client::app
