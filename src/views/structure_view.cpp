#include "views/structure_view.h"

#include <algorithm>

#include "ui/scene.h"
#include "ui/text_render.h"
#include "ui/theme.h"
#include "views/grid_palette.h"
#include "views/type_badge.h"

namespace db::views {

namespace {

// The section is returned even for a relation without columns, with its headings and no rows. Cell
// offsets repeat those of the headings.
StructureSection columns_section(const Relation& rel) {
    StructureSection s{
        "COLUMNS", {{0, "Name"}, {200, "Type"}, {360, "Null"}, {430, "Key"}, {510, "Default"}}, {}};
    for (std::size_t i = 0; i < rel.columns.size(); ++i) {
        const Column& c = rel.columns[i];
        StructureRow row;
        // Counting from zero, the second, fourth and later even rows are striped.
        row.striped = i % 2 == 1;
        row.badge = c.type_class;
        row.cells.push_back({0, c.name, Tone::Text});
        row.cells.push_back({200, c.data_type, Tone::Muted});
        row.cells.push_back(c.not_null ? StructureCell{360, "NOT NULL", Tone::AccentC}
                                       : StructureCell{360, "nullable", Tone::Muted});
        // A column without a key mark or default gets no cell there. Each cell carries its own
        // offset, so Default stays at 510 when the Key cell is left out.
        if (c.primary_key)
            row.cells.push_back({430, "PK", Tone::AccentB});
        if (c.default_value)
            row.cells.push_back({510, *c.default_value, Tone::Muted});
        s.rows.push_back(std::move(row));
    }
    return s;
}

// Gives one row per primary-key column, so a key over two columns shows as two PRIMARY KEY rows,
// followed by one row per foreign key. The stripe marks the kind of key here: primary rows have it
// and foreign rows do not.
std::optional<StructureSection> keys_section(const Relation& rel) {
    StructureSection s{"KEYS", {{0, "Constraint"}, {220, "Column"}, {360, "References"}}, {}};
    for (const Column& c : rel.columns) {
        if (!c.primary_key)
            continue;
        s.rows.push_back({true,
                          {{0, "PRIMARY KEY", Tone::AccentB},
                           {220, c.name, Tone::Text},
                           {360, "\u2014", Tone::Muted}},
                          std::nullopt});
    }
    for (const ForeignKey& fk : rel.foreign_keys) {
        s.rows.push_back({false,
                          {{0, "FOREIGN KEY", Tone::AccentD},
                           {220, fk.column, Tone::Text},
                           {360, fk.referenced_table + "." + fk.referenced_column, Tone::Muted}},
                          std::nullopt});
    }
    // No value tells structure_content() to leave the whole section out, headings included.
    if (s.rows.empty())
        return std::nullopt;
    return s;
}

std::optional<StructureSection> indexes_section(const Relation& rel) {
    if (rel.indexes.empty())
        return std::nullopt;
    StructureSection s{"INDEXES", {{0, "Index"}, {240, "Unique"}, {330, "Columns"}}, {}};
    for (std::size_t i = 0; i < rel.indexes.size(); ++i) {
        const Index& ix = rel.indexes[i];
        std::string columns;
        // Joins the names for one cell: columns a and b become "a, b".
        for (const std::string& c : ix.columns) {
            if (!columns.empty())
                columns += ", ";
            columns += c;
        }
        s.rows.push_back({i % 2 == 1,
                          {{0, ix.name, Tone::Text},
                           ix.unique ? StructureCell{240, "UNIQUE", Tone::AccentA}
                                     : StructureCell{240, "\u2014", Tone::Muted},
                           {330, columns, Tone::Muted}},
                          std::nullopt});
    }
    return s;
}

// Keeps the content free of real colours: a role becomes a theme colour at paint time. The last
// return serves a value outside the enumerators.
velm_ui::paint::Color tone_color(Tone tone, const velm_ui::theme::Theme& theme) {
    switch (tone) {
        case Tone::Text:
            return theme.text;
        case Tone::Muted:
            return theme.text_muted;
        case Tone::AccentA:
            return theme.colors.accent_a;
        case Tone::AccentB:
            return theme.colors.accent_b;
        case Tone::AccentC:
            return theme.colors.accent_c;
        case Tone::AccentD:
            return theme.colors.accent_d;
    }
    return theme.text;
}

}  // namespace

std::string structure_title(const Relation& relation) {
    std::string title =
        relation.name + "   (" + std::to_string(relation.columns.size()) + " columns";
    // An unknown row count is left out, while a known count of zero is printed. With 3 columns and
    // 42 rows the name is followed by "   (3 columns, 42 rows)".
    if (relation.row_count)
        title += ", " + std::to_string(*relation.row_count) + " rows";
    title += ")";
    return title;
}

StructureContent structure_content(const Relation& relation) {
    StructureContent content;
    content.title = structure_title(relation);
    content.sections.push_back(columns_section(relation));
    if (auto keys = keys_section(relation))
        content.sections.push_back(std::move(*keys));
    if (auto indexes = indexes_section(relation))
        content.sections.push_back(std::move(*indexes));
    return content;
}

void draw_structure(velm_ui::Scene& scene, velm_ui::text_render::TextRenderer& text,
                    const velm_ui::theme::Theme& theme, const velm_ui::Rect& area,
                    const Relation* relation) {
    if (!relation) {
        text.draw_text(scene, k_structure_placeholder, {area.x0 + 16, area.y0 + 16},
                       theme.text_muted, 14);
        return;
    }
    const velm_ui::Rect v = area.inset(8);
    const GridPalette pal = GridPalette::from_theme(theme);
    auto h = [&](double size) { return text.measure("Ag", size).height; };
    const double row_h = std::max(h(12.5) + 10, 26.0);
    const double band_h = std::max(h(11.5) + 12, 28.0);
    const double title_h = std::max(h(16) + 10, 30.0);
    const double gap = std::max(h(11) + 4, 18.0);

    const StructureContent content = structure_content(*relation);
    text.draw_text(scene, content.title, {v.x0 + 4, v.y0}, theme.text, 16);
    double y = v.y0 + title_h;
    for (const StructureSection& s : content.sections) {
        text.draw_text(scene, s.title, {v.x0, y}, theme.text_muted, 11);
        const double band_top = y + gap;
        scene.fill_rect({v.x0, band_top, v.x1, band_top + band_h}, pal.header);
        for (const StructureHeading& hd : s.headings) {
            const double th = text.measure(hd.text, 11.5).height;
            text.draw_text(scene, hd.text, {v.x0 + hd.offset + 6, band_top + (band_h - th) / 2},
                           theme.text, 11.5);
        }
        scene.line({v.x0, band_top + band_h}, {v.x1, band_top + band_h}, 1, theme.border);
        y = band_top + band_h;
        for (const StructureRow& row : s.rows) {
            if (row.striped)
                scene.fill_rect({v.x0, y, v.x1, y + row_h}, pal.stripe);
            if (row.badge) {
                draw_type_badge(scene, text, theme, v.x0 + 178, y + row_h / 2,
                                type_badge_color(*row.badge, theme), type_glyph(*row.badge));
            }
            for (std::size_t i = 0; i < row.cells.size(); ++i) {
                const StructureCell& c = row.cells[i];
                // Elided before the next column (or the type badge), never over it.
                double limit = i + 1 < row.cells.size() ? row.cells[i + 1].offset : v.width();
                if (row.badge && i == 0)
                    limit = std::min(limit, 178.0 - 8);
                const double th = text.measure(c.text, 12.5).height;
                text.draw_text(scene, c.text, {v.x0 + c.offset + 6, y + (row_h - th) / 2},
                               tone_color(c.tone, theme), 12.5,
                               std::max(limit - c.offset - 12, 0.0));
            }
            y += row_h;
        }
        y += 18;
    }
}

}  // namespace db::views
