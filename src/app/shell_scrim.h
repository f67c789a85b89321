// The dimming behind a modal panel. The theme's scrim slot is meant to be used with an alpha;
// when the theme gives it opaque, modal panels dim with the same strength as a fully slid-in
// navigator (128/255), so the screen behind stays readable.
#pragma once

#include "ui/paint.h"

namespace velm_ui::theme {
struct Theme;
}

namespace db_client::app {

inline constexpr int k_modal_scrim_alpha = 128;

velm_ui::paint::Color modal_scrim(const velm_ui::theme::Theme& theme);

}  // namespace db_client::app
