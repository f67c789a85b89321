// Who asked for an action and what the document looked like when it ran. The action host enriches
// the caller's context with the document heads and the local actor just before executing, so
// reports and collaborators can place the change.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace velm_actions::context {

struct ActionContext {
    // Short human text for logs and reports ("Add connection").
    std::string label;
    // Reverse-domain identifier of the part of the program that built the action, and its name.
    std::string source_id;
    std::string source_name;

    // Filled by `enriched_by`: the document heads (hashes as lower-case hex) and the local actor
    // (lower-case hex) at the moment the action was executed. Empty until then.
    std::vector<std::string> heads;
    std::string actor;

    ActionContext enriched_by(std::vector<std::string> heads, std::string actor) const;
    bool is_enriched() const { return !actor.empty(); }

    bool operator==(const ActionContext&) const = default;
};

// "AddConnection" -> "Add connection", "save_query" -> "Save query", "export-csv" -> "Export csv".
// Words split at lower-to-upper changes, '_', '-', '.' and spaces; words written wholly in capitals
// ("CSV") stay as they are; empty input gives empty text.
std::string humanize_identifier(std::string_view identifier);

}  // namespace velm_actions::context
