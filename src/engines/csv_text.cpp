#include "engines/csv_text.h"

namespace db {

namespace {

bool skipped_before_formula_test(unsigned char c) {
    return c < 0x20 || c == 0x7F || c == ' ';
}

bool needs_formula_guard(std::string_view text) {
    for (unsigned char c : text) {
        if (skipped_before_formula_test(c)) {
            continue;
        }
        return c == '=' || c == '+' || c == '-' || c == '@';
    }
    return false;
}

}  // namespace

void append_csv_field(std::string& out, std::string_view text) {
    out += '"';
    if (needs_formula_guard(text)) {
        out += '\'';
    }
    for (char c : text) {
        if (c == '"') {
            out += '"';
        }
        out += c;
    }
    out += '"';
}

void append_csv_header(std::string& out, const std::vector<std::string>& columns) {
    for (std::size_t i = 0; i < columns.size(); ++i) {
        if (i > 0) {
            out += ',';
        }
        append_csv_field(out, columns[i]);
    }
    out += '\n';
}

void append_csv_row(std::string& out, const std::vector<Cell>& row) {
    for (std::size_t i = 0; i < row.size(); ++i) {
        if (i > 0) {
            out += ',';
        }
        append_csv_field(out, cell_text(row[i]));
    }
    out += '\n';
}

}  // namespace db
