// The system clipboard as plain text (Qt's clipboard; an in-process one where the platform has
// none, as under the offscreen platform). Interface thread only.
#pragma once

#include <string>
#include <string_view>

namespace velm_ui::clipboard {

void set_text(std::string_view text);
std::string text();

}  // namespace velm_ui::clipboard
