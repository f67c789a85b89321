// Greedy word wrapping for the few texts the window shows on several lines (the statement in
// the confirmation, the dialog's password note): the text renderer only elides when drawing.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace velm_ui::text_render {
class TextRenderer;
}

namespace db_client::app {

// Lines of `text` no wider than `width` at `size`, broken at spaces and at line feeds. A word
// wider than `width` stays whole on its own line (drawing elides it).
std::vector<std::string> wrap_lines(velm_ui::text_render::TextRenderer& text,
                                    std::string_view source, double size, double width);

}  // namespace db_client::app
