#include "app/status_text.h"

#include "ui/theme.h"

namespace db_client::app {

namespace {

constexpr const char* k_separator = "  \u00b7  ";

std::string status_word(const db::Status& status) {
    switch (status.kind) {
        case db::StatusKind::Ready:
            return "ready";
        case db::StatusKind::Working:
            return "working\u2026";
        case db::StatusKind::Success:
            return status.text;
        case db::StatusKind::Error:
            // The message is left out of the summary; for an error, status.text appears in the
            // strip line instead.
            return "error";
    }
    return {};
}

}  // namespace

std::string one_line_text(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        const bool space = c == ' ' || c == '\t' || c == '\n' || c == '\r';
        if (!space)
            out += c;
        else if (!out.empty() && out.back() != ' ')
            out += ' ';
    }
    while (!out.empty() && out.back() == ' ')
        out.pop_back();
    return out;
}

StripLine status_strip_line(const db::Status& raw, bool result_shown) {
    // Server messages may hold tabs and several lines; the strip has one.
    db::Status status = raw;
    status.text = one_line_text(raw.text);
    switch (status.kind) {
        case db::StatusKind::Ready:
            return {"Ready", StripTone::Muted};
        case db::StatusKind::Working:
            return {status.text, StripTone::Working};
        case db::StatusKind::Success:
            return {status.text, StripTone::Success};
        case db::StatusKind::Error:
            if (result_shown) {
                return {
                    "\u2715 Query failed \u2014 previous result remains visible: " + status.text,
                    StripTone::Error};
            }
            return {"\u2715 " + status.text, StripTone::Error};
    }
    return {};
}

velm_ui::paint::Color strip_color(StripTone tone, const velm_ui::theme::Theme& theme) {
    switch (tone) {
        case StripTone::Muted:
            return theme.text_muted;
        case StripTone::Working:
            return theme.control;
        case StripTone::Success:
            return theme.colors.accent_a;
        case StripTone::Error:
            return theme.colors.accent_c;
    }
    return theme.text;
}

std::string status_text(const db::ConnectionRecord* active, std::size_t relations,
                        const db::Status& status) {
    std::string summary = "No connection";
    // With no active record the table count is ignored, so a ready status reads "No connection  ·
    // ready".
    if (active) {
        summary = active->name + k_separator +
                  std::string(db::engine_display_name(active->engine)) + k_separator +
                  std::to_string(relations) + " tables";
    }
    return summary + k_separator + status_word(status);
}

std::string status_text(const db::Session& session) {
    return status_text(session.active_record(), session.table_count(), session.status());
}

}  // namespace db_client::app
