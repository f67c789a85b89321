#include "views/schema_tree.h"

#include <algorithm>
#include <cmath>

#include "engines/catalog_release.h"
#include "ui/event.h"
#include "ui/scene.h"
#include "ui/text_render.h"
#include "ui/theme.h"
#include "views/grid_palette.h"
#include "views/type_badge.h"
#include "views/wheel_step.h"

namespace db::views {

namespace {

double centred(velm_ui::text_render::TextRenderer& text, std::string_view s, double size,
               double top, double height) {
    return top + (height - text.measure(s, size).height) / 2;
}

// Rows are highlighted as a pill inset 4 px from the tree's sides.
double band_radius(const Rect& band) {
    // Capped at half the shorter side: a band 24 high gets 5, one 8 high gets 4.
    return std::min(std::min(band.width(), band.height()) / 2, 5.0);
}

// A count at the right edge of a row, `inset` from the tree's right side, centred in the row.
void draw_trailing_count(velm_ui::Scene& scene, velm_ui::text_render::TextRenderer& text,
                         const velm_ui::theme::Theme& theme, std::uint64_t count, double size,
                         double right, double top, double height) {
    const std::string n = std::to_string(count);
    const auto m = text.measure(n, size);
    text.draw_text(scene, n, {right - m.width, top + (height - m.height) / 2}, theme.text_muted,
                   size);
}

}  // namespace

std::string column_label(const Column& column) {
    std::string label = column.name;
    // The key mark wins when both flags are set. A key "id" of type INTEGER reads "id  PK
    // INTEGER"; a plain not-null "name" of type TEXT reads "name ·  TEXT".
    if (column.primary_key)
        label += "  PK";
    else if (column.not_null)
        label += " \u00b7";
    label += "  ";
    label += column.data_type;
    return label;
}

SchemaTree::SchemaTree() {
    // Added before a catalog is known; if no schema has this name, the entry has no effect on the
    // rows.
    expanded_schemas_.insert("main");
}

void SchemaTree::update_metrics(velm_ui::text_render::TextRenderer& text) {
    // Measured at 12.5, the largest size used in the rows, so the smaller texts fit as well.
    row_height_ = std::max(text.measure("Ag", 12.5).height + 8, 24.0);
    header_height_ = std::max(text.measure("Ag", 10).height + 12, 26.0);
}

void SchemaTree::set_catalog(CatalogPtr catalog) {
    if (!catalog) {
        catalog = empty_shared_catalog();
    }
    if (catalog == catalog_) {
        return;
    }
    // The previous catalogue is freed off this thread once nothing else holds it.
    release_catalog(std::exchange(catalog_, std::move(catalog)));
    rebuild_rows();
}

const Schema& SchemaTree::schema_of(const TreeRow& row) const {
    return catalog_->schemas[row.schema];
}

const Relation& SchemaTree::relation_of(const TreeRow& row) const {
    return catalog_->schemas[row.schema].relations[row.relation];
}

const Column& SchemaTree::column_of(const TreeRow& row) const {
    return relation_of(row).columns[row.column];
}

void SchemaTree::rebuild_rows() {
    rows_.clear();
    const std::vector<Schema>& schemas = catalog_->schemas;
    for (std::size_t s = 0; s < schemas.size(); ++s) {
        const auto schema = static_cast<std::uint32_t>(s);
        rows_.push_back({TreeRow::Kind::Schema, schema, 0, 0});
        if (schema_expanded(schemas[s].name)) {
            append_relations(schema);
        }
    }
    rows_version_ += 1;
}

// The relation rows of one expanded schema, with the column rows of its expanded relations.
// Expanded relations are looked up by name (few) rather than every relation in the set (many).
void SchemaTree::append_relations(std::uint32_t schema) {
    const Schema& s = catalog_->schemas[schema];
    std::vector<std::uint32_t> open;
    const auto first = expanded_relations_.lower_bound(
        std::pair<std::string_view, std::string_view>(s.name, std::string_view()));
    for (auto it = first; it != expanded_relations_.end() && it->first == s.name; ++it) {
        const std::optional<RelationPosition> at = catalog_->position(s.name, it->second);
        if (at && at->schema == schema) {
            open.push_back(at->relation);
            continue;
        }
        // A later schema of a name already taken is not indexed by name: scan it.
        for (std::size_t r = 0; r < s.relations.size(); ++r) {
            if (s.relations[r].name == it->second) {
                open.push_back(static_cast<std::uint32_t>(r));
                break;
            }
        }
    }
    std::sort(open.begin(), open.end());
    rows_.reserve(rows_.size() + s.relations.size());
    auto next_open = open.begin();
    for (std::size_t r = 0; r < s.relations.size(); ++r) {
        const auto relation = static_cast<std::uint32_t>(r);
        rows_.push_back({TreeRow::Kind::Relation, schema, relation, 0});
        while (next_open != open.end() && *next_open < relation) {
            ++next_open;
        }
        if (next_open == open.end() || *next_open != relation) {
            continue;
        }
        for (std::size_t c = 0; c < s.relations[r].columns.size(); ++c) {
            rows_.push_back(
                {TreeRow::Kind::Column, schema, relation, static_cast<std::uint32_t>(c)});
        }
    }
}

std::size_t SchemaTree::visible_rows() const {
    if (!(row_height_ > 0))
        return 0;
    double v = std::floor((rect_.height() - header_height_) / row_height_);
    return v > 0 ? static_cast<std::size_t>(v) : 0;
}

std::optional<TreeHit> SchemaTree::hit(Point p) const {
    if (!rect_.contains(p) || p.y < rect_.y0 + header_height_ || !(row_height_ > 0))
        return std::nullopt;
    std::size_t index =
        first_row_ +
        static_cast<std::size_t>(std::floor((p.y - rect_.y0 - header_height_) / row_height_));
    if (index >= rows_.size())
        return std::nullopt;
    const TreeRow& row = rows_[index];
    const std::string& schema = schema_of(row).name;
    switch (row.kind) {
        case TreeRow::Kind::Schema:
            return TreeHit{TreeHit::Kind::ToggleSchema, schema, {}};
        case TreeRow::Kind::Relation:
            if (p.x < rect_.x0 + k_expander_edge)
                return TreeHit{TreeHit::Kind::ToggleRelation, schema, relation_of(row).name};
            return TreeHit{TreeHit::Kind::OpenRelation, schema, relation_of(row).name};
        case TreeRow::Kind::Column:
            return TreeHit{TreeHit::Kind::OpenRelation, schema, relation_of(row).name};
    }
    return std::nullopt;
}

void SchemaTree::toggle_schema(std::string_view name) {
    auto it = expanded_schemas_.find(name);
    if (it != expanded_schemas_.end())
        expanded_schemas_.erase(it);
    else
        expanded_schemas_.insert(std::string(name));
    rebuild_rows();
}

void SchemaTree::expand_schema(std::string_view name) {
    if (expanded_schemas_.insert(std::string(name)).second)
        rebuild_rows();
}

void SchemaTree::toggle_relation(std::string_view schema, std::string_view relation) {
    std::pair<std::string, std::string> key{std::string(schema), std::string(relation)};
    auto it = expanded_relations_.find(key);
    if (it != expanded_relations_.end())
        expanded_relations_.erase(it);
    else
        expanded_relations_.insert(std::move(key));
    rebuild_rows();
}

void SchemaTree::select(std::string_view schema, std::string_view relation) {
    // The names are not checked against the catalog; a selection that matches no row simply
    // highlights nothing.
    selection_ = RelationRef{std::string(schema), std::string(relation)};
}

bool SchemaTree::schema_expanded(std::string_view name) const {
    return expanded_schemas_.find(name) != expanded_schemas_.end();
}

bool SchemaTree::relation_expanded(std::string_view schema, std::string_view relation) const {
    return expanded_relations_.find(std::pair<std::string_view, std::string_view>(
               schema, relation)) != expanded_relations_.end();
}

void SchemaTree::scroll_rows(std::int64_t delta) {
    const auto count = static_cast<std::int64_t>(rows_.size());
    const auto visible = static_cast<std::int64_t>(visible_rows());
    // Zero when all rows fit. A delta of 0 is enough to bring first_row_ back in range after the
    // list shrinks: with 40 rows, 10 visible and first_row_ at 35, it becomes 30.
    const std::int64_t last = std::max<std::int64_t>(count - visible, 0);
    first_row_ = static_cast<std::size_t>(
        std::clamp<std::int64_t>(static_cast<std::int64_t>(first_row_) + delta, 0, last));
}

bool SchemaTree::scroll_by_wheel(const velm_ui::event::WheelEvent& wheel, Point pointer) {
    if (!rect_.contains(pointer))
        return false;
    scroll_rows(wheel_step(wheel).row_change);
    return true;
}

bool SchemaTree::pointer_in_band(double top) const {
    // The same 4 px inset as the drawn bands, so the highlight appears only with the pointer on
    // it. The open lower edge means a pointer on the boundary of two rows lights one.
    return pointer_.x >= rect_.x0 + 4 && pointer_.x < rect_.x1 - 4 && pointer_.y >= top &&
           pointer_.y < top + row_height_;
}

void SchemaTree::draw(velm_ui::Scene& scene, velm_ui::text_render::TextRenderer& text,
                      const velm_ui::theme::Theme& theme) {
    update_metrics(text);
    const Rect& r = rect_;
    text.draw_text(scene, "SCHEMA", {r.x0 + 14, centred(text, "SCHEMA", 10, r.y0, header_height_)},
                   theme.text_muted, 10);
    const std::size_t visible = visible_rows();
    for (std::size_t i = 0; i < visible && first_row_ + i < rows_.size(); ++i) {
        const TreeRow& row = rows_[first_row_ + i];
        const double top = r.y0 + header_height_ + static_cast<double>(i) * row_height_;
        switch (row.kind) {
            case TreeRow::Kind::Schema:
                draw_schema_row(scene, text, theme, row, top);
                break;
            case TreeRow::Kind::Relation:
                draw_relation_row(scene, text, theme, row, top);
                break;
            case TreeRow::Kind::Column:
                draw_column_row(scene, text, theme, row, top);
                break;
        }
    }
}

void SchemaTree::draw_schema_row(velm_ui::Scene& scene, velm_ui::text_render::TextRenderer& text,
                                 const velm_ui::theme::Theme& theme, const TreeRow& row,
                                 double top) {
    const Rect& r = rect_;
    const double rh = row_height_;
    const Schema& schema = schema_of(row);
    const char* expander = schema_expanded(schema.name) ? "\u25be" : "\u25b8";
    text.draw_text(scene, expander, {r.x0 + 8, centred(text, expander, 11, top, rh)},
                   theme.text_muted, 11);
    text.draw_text(scene, schema.name, {r.x0 + 24, centred(text, schema.name, 12.5, top, rh)},
                   theme.text, 12.5);
    // The count of the first schema of this name, as every lookup by name gives.
    std::size_t count = schema.relations.size();
    for (const Schema& s : catalog_->schemas) {
        if (s.name == schema.name) {
            count = s.relations.size();
            break;
        }
    }
    draw_trailing_count(scene, text, theme, count, 11, r.x1 - 12, top, rh);
}

void SchemaTree::draw_relation_row(velm_ui::Scene& scene, velm_ui::text_render::TextRenderer& text,
                                   const velm_ui::theme::Theme& theme, const TreeRow& row,
                                   double top) {
    const Rect& r = rect_;
    const double rh = row_height_;
    const GridPalette pal = GridPalette::from_theme(theme);
    const Rect band{r.x0 + 4, top, r.x1 - 4, top + rh};
    const double radius = band_radius(band);
    const std::string& schema = schema_of(row).name;
    const Relation& rel = relation_of(row);
    const bool selected =
        selection_ && selection_->schema == schema && selection_->relation == rel.name;
    if (selected)
        scene.fill_rounded_rect(band, radius, pal.control_wash);
    else if (pointer_in_band(top))
        scene.fill_rounded_rect(band, radius, pal.hover);
    const char* expander = relation_expanded(schema, rel.name) ? "\u25be" : "\u25b8";
    text.draw_text(scene, expander, {r.x0 + 18, centred(text, expander, 10, top, rh)},
                   theme.text_muted, 10);
    const bool view = rel.is_view;
    const char* icon = view ? "\u25eb" : "\u25a6";
    text.draw_text(scene, icon, {r.x0 + 32, centred(text, icon, 12, top, rh)},
                   view ? theme.colors.accent_d : theme.control, 12);
    const double budget = std::max(r.width() - 94, 24.0);
    const std::string name = text.elide_to_width(rel.name, 12.5, budget);
    text.draw_text(scene, name, {r.x0 + 50, centred(text, name, 12.5, top, rh)}, theme.text, 12.5);
    if (rel.row_count) {
        draw_trailing_count(scene, text, theme, *rel.row_count, 10.5, r.x1 - 14, top, rh);
    }
}

void SchemaTree::draw_column_row(velm_ui::Scene& scene, velm_ui::text_render::TextRenderer& text,
                                 const velm_ui::theme::Theme& theme, const TreeRow& row,
                                 double top) {
    const Rect& r = rect_;
    const double rh = row_height_;
    const GridPalette pal = GridPalette::from_theme(theme);
    const Rect band{r.x0 + 4, top, r.x1 - 4, top + rh};
    if (pointer_in_band(top)) {
        scene.fill_rounded_rect(band, band_radius(band), pal.hover);
    }
    const Column& col = column_of(row);
    draw_type_badge(scene, text, theme, r.x0 + 34, top + rh / 2,
                    type_badge_color(col.type_class, theme), type_glyph(col.type_class));
    const double budget = std::max(r.width() - 68, 24.0);
    const std::string label = text.elide_to_width(column_label(col), 11.5, budget);
    text.draw_text(scene, label, {r.x0 + 58, centred(text, label, 11.5, top, rh)}, theme.text_muted,
                   11.5);
}

}  // namespace db::views
