// The structure of one relation, as the Structure tab shows it: a title, then COLUMNS, KEYS (only
// when there are primary-key columns or foreign keys) and INDEXES (only when there are indexes).
// structure_content() is the pure layout of texts and colour roles; draw_structure() paints it.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "engines/catalog.h"
#include "ui/geometry.h"

namespace velm_ui {
class Scene;
namespace text_render {
class TextRenderer;
}
namespace theme {
struct Theme;
}
}  // namespace velm_ui

namespace db::views {

enum class Tone { Text, Muted, AccentA, AccentB, AccentC, AccentD };

struct StructureCell {
    double offset = 0;  // from the view's left edge
    std::string text;
    Tone tone = Tone::Text;
};

struct StructureRow {
    bool striped = false;
    std::vector<StructureCell> cells;
    std::optional<TypeClass> badge;  // COLUMNS rows: the type badge drawn before the type
};

struct StructureHeading {
    double offset = 0;
    std::string text;
};

struct StructureSection {
    std::string title;
    std::vector<StructureHeading> headings;
    std::vector<StructureRow> rows;
};

struct StructureContent {
    std::string title;
    std::vector<StructureSection> sections;
};

inline constexpr const char* k_structure_placeholder = "Select a table to inspect its structure.";

// "{name}   ({n} columns)" or "{name}   ({n} columns, {count} rows)".
std::string structure_title(const Relation& relation);
StructureContent structure_content(const Relation& relation);

// Draws the relation's structure into `area` (the main area below the tab header), or the
// placeholder when there is no relation.
void draw_structure(velm_ui::Scene& scene, velm_ui::text_render::TextRenderer& text,
                    const velm_ui::theme::Theme& theme, const velm_ui::Rect& area,
                    const Relation* relation);

}  // namespace db::views
