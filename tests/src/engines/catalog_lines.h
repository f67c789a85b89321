// A catalogue written out one fact per line, so two catalogues compare field by field and a
// mismatch reads as the first line where they part.
#pragma once

#include <algorithm>
#include <string>
#include <vector>

#include "engines/catalog.h"

namespace db::test {

inline std::vector<std::string> catalog_lines(const Catalog& catalog) {
    std::vector<std::string> lines;
    for (const Schema& schema : catalog.schemas) {
        lines.push_back("schema [" + schema.name + "]");
        for (const Relation& r : schema.relations) {
            lines.push_back("  " + std::string(r.is_view ? "view" : "table") + " [" + r.name +
                            "] count " + (r.row_count ? std::to_string(*r.row_count) : "-"));
            for (const Column& c : r.columns) {
                lines.push_back("    column [" + c.name + "] " + c.data_type + " class " +
                                std::to_string(static_cast<int>(c.type_class)) +
                                (c.not_null ? " not-null" : "") + (c.primary_key ? " pk" : "") +
                                (c.default_value ? " default [" + *c.default_value + "]" : ""));
            }
            // Neither loader's text orders foreign keys, so they compare as a set.
            std::vector<std::string> keys;
            for (const ForeignKey& k : r.foreign_keys) {
                keys.push_back("    fk [" + k.column + "] -> [" + k.referenced_table + "].[" +
                               k.referenced_column + "]");
            }
            std::sort(keys.begin(), keys.end());
            lines.insert(lines.end(), keys.begin(), keys.end());
            for (const Index& i : r.indexes) {
                std::string line = "    index [" + i.name + "]" + (i.unique ? " unique" : "");
                for (const std::string& column : i.columns) {
                    line += " [" + column + "]";
                }
                lines.push_back(line);
            }
        }
    }
    return lines;
}

// Empty when equal; otherwise the first differing line of each side with its line number.
inline std::string first_difference(const std::vector<std::string>& expected,
                                    const std::vector<std::string>& actual) {
    const std::size_t common = std::min(expected.size(), actual.size());
    for (std::size_t i = 0; i < common; ++i) {
        if (expected[i] != actual[i]) {
            return "line " + std::to_string(i + 1) + ":\n  expected: " + expected[i] +
                   "\n  actual:   " + actual[i];
        }
    }
    if (expected.size() != actual.size()) {
        const bool longer = expected.size() > actual.size();
        return "line " + std::to_string(common + 1) + ": only the " +
               (longer ? "expected" : "actual") +
               " side goes on: " + (longer ? expected : actual)[common];
    }
    return {};
}

inline bool has_line(const std::vector<std::string>& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

}  // namespace db::test
