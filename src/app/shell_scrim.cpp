/*
 * Keeps a scrim colour that already has some transparency and gives an opaque one the fixed modal
 * alpha.
 */
#include "app/shell_scrim.h"

#include "ui/theme.h"

namespace db_client::app {

velm_ui::paint::Color modal_scrim(const velm_ui::theme::Theme& theme) {
    if (theme.scrim.a() < 255) {
        return theme.scrim;
    }
    return velm_ui::paint::with_alpha(theme.scrim, k_modal_scrim_alpha);
}

}  // namespace db_client::app
