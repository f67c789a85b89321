// The navigator's tree of the active connection's catalogue: schemas, their tables and views
// and, for expanded relations, their columns. The tree holds the shared catalogue it shows and
// keeps its flattened rows (positions into that catalogue, no names copied) between frames,
// rebuilding them only when the catalogue or an expansion changes; a frame draws only the
// visible rows. Expansion, selection and scroll are keyed by names, so they survive catalogue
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

// One row, as positions into the tree's catalogue.
struct TreeRow {
    enum class Kind { Schema, Relation, Column };
    Kind kind = Kind::Schema;
    std::uint32_t schema = 0;
    std::uint32_t relation = 0;  // relation and column rows
    std::uint32_t column = 0;    // column rows
    bool operator==(const TreeRow&) const = default;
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

    // Metrics, then the visible rows of the catalogue last set.
    void draw(velm_ui::Scene& scene, velm_ui::text_render::TextRenderer& text,
              const velm_ui::theme::Theme& theme);
    void update_metrics(velm_ui::text_render::TextRenderer& text);
    // Shows this catalogue; the rows are rebuilt only when it is another one than shown.
    void set_catalog(CatalogPtr catalog);
    const Catalog& catalog() const { return *catalog_; }
    const CatalogPtr& catalog_handle() const { return catalog_; }
    // Bumped whenever the rows are rebuilt (a new catalogue, an expansion change).
    std::uint64_t rows_version() const { return rows_version_; }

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
    // What a row stands for, in the tree's catalogue.
    const Schema& schema_of(const TreeRow& row) const;
    const Relation& relation_of(const TreeRow& row) const;  // relation and column rows
    const Column& column_of(const TreeRow& row) const;      // column rows
    const std::optional<RelationRef>& selection() const { return selection_; }
    bool schema_expanded(std::string_view name) const;
    bool relation_expanded(std::string_view schema, std::string_view relation) const;
    std::size_t first_row() const { return first_row_; }
    double row_height() const { return row_height_; }
    double header_height() const { return header_height_; }

  private:
    void rebuild_rows();
    void append_relations(std::uint32_t schema);
    void draw_schema_row(velm_ui::Scene& scene, velm_ui::text_render::TextRenderer& text,
                         const velm_ui::theme::Theme& theme, const TreeRow& row, double top);
    void draw_relation_row(velm_ui::Scene& scene, velm_ui::text_render::TextRenderer& text,
                           const velm_ui::theme::Theme& theme, const TreeRow& row, double top);
    void draw_column_row(velm_ui::Scene& scene, velm_ui::text_render::TextRenderer& text,
                         const velm_ui::theme::Theme& theme, const TreeRow& row, double top);
    bool pointer_in_band(double top) const;

    CatalogPtr catalog_ = empty_shared_catalog();
    std::vector<TreeRow> rows_;
    std::uint64_t rows_version_ = 0;
    std::optional<RelationRef> selection_;
    std::set<std::string, std::less<>> expanded_schemas_;
    // Ordered by schema then relation, searchable with views of both.
    struct NamePairLess {
        using is_transparent = void;
        template <class A, class B>
        bool operator()(const A& a, const B& b) const {
            const int first = std::string_view(a.first).compare(std::string_view(b.first));
            return first != 0 ? first < 0 : std::string_view(a.second) < std::string_view(b.second);
        }
    };
    std::set<std::pair<std::string, std::string>, NamePairLess> expanded_relations_;
    Rect rect_;
    Point pointer_;
    std::size_t first_row_ = 0;
    double row_height_ = 24;
    double header_height_ = 26;
};

}  // namespace db::views
