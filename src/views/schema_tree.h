// The navigator's tree of the active connection's catalogue: schemas, their tables and views
// and, for expanded relations, their columns. The rows are flattened from the catalogue at every
// draw; only expansion, selection and scroll are kept, keyed by names, so they survive catalogue
// refreshes and connection changes (entries that no longer match anything are harmless).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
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
namespace event {
struct WheelEvent;
}
}  // namespace velm_ui

namespace db::views {

using velm_ui::Point;
using velm_ui::Rect;

struct TreeRow {
    enum class Kind { Schema, Relation, Column };
    Kind kind = Kind::Schema;
    std::string schema;
    std::string relation;  // relation and column rows
    std::string label;     // column rows: name, key mark, two spaces, declared type
    std::string glyph;     // column rows: the type class glyph
    std::string column;    // column rows: the column name, for finding its badge colour
};

struct TreeHit {
    enum class Kind { ToggleSchema, ToggleRelation, OpenRelation };
    Kind kind = Kind::ToggleSchema;
    std::string schema;
    std::string relation;  // empty for ToggleSchema
    bool operator==(const TreeHit&) const = default;
};

// "name  PK", "name ·" (NOT NULL) or "name", then two spaces and the declared type.
std::string column_label(const Column& column);

class SchemaTree {
  public:
    static constexpr double k_expander_edge = 30.8;

    SchemaTree();

    // Metrics, rows from the catalogue, then the visible rows.
    void draw(velm_ui::Scene& scene, velm_ui::text_render::TextRenderer& text,
              const velm_ui::theme::Theme& theme, const Catalog& catalog);
    void update_metrics(velm_ui::text_render::TextRenderer& text);
    void rebuild_rows(const Catalog& catalog);

    std::optional<TreeHit> hit(Point p) const;
    void toggle_schema(std::string_view name);
    void expand_schema(std::string_view name);
    void toggle_relation(std::string_view schema, std::string_view relation);
    void select(std::string_view schema, std::string_view relation);
    void scroll_rows(std::int64_t delta);
    // Scrolls by a wheel event when `pointer` lies inside the tree; false otherwise.
    bool scroll_by_wheel(const velm_ui::event::WheelEvent& wheel, Point pointer);

    void set_rect(const Rect& r) { rect_ = r; }
    const Rect& rect() const { return rect_; }
    void set_pointer(Point p) { pointer_ = p; }
    Point pointer() const { return pointer_; }
    std::size_t visible_rows() const;

    const std::vector<TreeRow>& rows() const { return rows_; }
    const std::optional<RelationRef>& selection() const { return selection_; }
    bool schema_expanded(std::string_view name) const;
    bool relation_expanded(std::string_view schema, std::string_view relation) const;
    std::size_t first_row() const { return first_row_; }
    double row_height() const { return row_height_; }
    double header_height() const { return header_height_; }

  private:
    void draw_schema_row(velm_ui::Scene& scene, velm_ui::text_render::TextRenderer& text,
                         const velm_ui::theme::Theme& theme, const Catalog& catalog,
                         const TreeRow& row, double top);
    void draw_relation_row(velm_ui::Scene& scene, velm_ui::text_render::TextRenderer& text,
                           const velm_ui::theme::Theme& theme, const Catalog& catalog,
                           const TreeRow& row, double top);
    void draw_column_row(velm_ui::Scene& scene, velm_ui::text_render::TextRenderer& text,
                         const velm_ui::theme::Theme& theme, const Catalog& catalog,
                         const TreeRow& row, double top);
    bool pointer_in_band(double top) const;

    std::vector<TreeRow> rows_;
    std::optional<RelationRef> selection_;
    std::set<std::string, std::less<>> expanded_schemas_;
    std::set<std::pair<std::string, std::string>> expanded_relations_;
    Rect rect_;
    Point pointer_;
    std::size_t first_row_ = 0;
    double row_height_ = 24;
    double header_height_ = 26;
};

}  // namespace db::views
