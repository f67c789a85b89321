// The words the window uses for the session's status: the Query tab's one-line strip and the
// text of the floating bubble (which is also the status node's accessible value).
#pragma once

#include <string>
#include <string_view>

#include "engines/session.h"
#include "ui/paint.h"

namespace velm_ui::theme {
struct Theme;
}

namespace db_client::app {

enum class StripTone { Muted, Working, Success, Error };

struct StripLine {
    std::string text;
    StripTone tone = StripTone::Muted;
};

// `text` on one line: tabs and line breaks become spaces, runs of them one space.
std::string one_line_text(std::string_view text);

// `result_shown`: a query result is visible under the strip, so an error says it remains. The
// status text is shown on one line.
StripLine status_strip_line(const db::Status& status, bool result_shown);
velm_ui::paint::Color strip_color(StripTone tone, const velm_ui::theme::Theme& theme);

// "{name}  ·  {engine}  ·  {n} tables" or "No connection", then "  ·  " and the status word.
std::string status_text(const db::Session& session);
std::string status_text(const db::ConnectionRecord* active, std::size_t relations,
                        const db::Status& status);

}  // namespace db_client::app
