#include "views/grid_copy.h"

#include <charconv>
#include <cmath>

#include <nlohmann/json.hpp>

#include "engines/sql_text.h"
#include "views/csv_export.h"

namespace db::views {

namespace {

const Cell& cell_at(const std::vector<Cell>& row, std::size_t column) {
    static const Cell k_missing = Cell::null();
    return column < row.size() ? row[column] : k_missing;
}

// A tab-separated field: quoted like CSV only when it holds a tab, a line break or a quote, so
// spreadsheets read a multi-line value back as one cell.
void append_tsv_field(std::string& out, std::string_view text) {
    if (text.find_first_of("\t\n\r\"") == std::string_view::npos) {
        out += text;
        return;
    }
    out += '"';
    for (char c : text) {
        if (c == '"')
            out += '"';
        out += c;
    }
    out += '"';
}

// A JSON string, escaped by the JSON library the views already use; text that is not UTF-8 is
// replaced rather than refused.
void append_json_string(std::string& out, std::string_view text) {
    out += nlohmann::json(std::string(text))
               .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

void append_json_value(std::string& out, const Cell& cell) {
    switch (cell.kind()) {
        case CellKind::Null:
            out += "null";
            return;
        case CellKind::Integer:
            out += std::to_string(std::get<std::int64_t>(cell.value));
            return;
        case CellKind::Float:
            // JSON has no NaN or infinity: those travel as their text.
            if (std::isfinite(std::get<double>(cell.value)))
                out += copy_cell_text(cell);
            else
                append_json_string(out, copy_cell_text(cell));
            return;
        case CellKind::Text:
        case CellKind::Binary:
            append_json_string(out, copy_cell_text(cell));
            return;
    }
}

char identifier_quote(Engine engine) {
    return engine == Engine::Mysql ? '`' : '"';
}

template <class RowFn>
void for_each_row(const ResultSet& result, const std::vector<std::size_t>& row_order,
                  GridRange range, RowFn&& fn) {
    for (std::size_t position = range.first_row; position <= range.last_row; ++position) {
        if (position >= row_order.size())
            break;
        const std::size_t index = row_order[position];
        if (index < result.rows.size())
            fn(result.rows[index]);
    }
}

std::string column_name(const ResultSet& result, std::size_t column) {
    return column < result.columns.size() ? result.columns[column] : std::string();
}

std::string tsv(const ResultSet& result, const std::vector<std::size_t>& row_order, GridRange range,
                bool headers) {
    std::string out;
    bool first_line = true;
    const auto line_break = [&] {
        if (!first_line)
            out += '\n';
        first_line = false;
    };
    if (headers) {
        line_break();
        for (std::size_t c = range.first_column; c <= range.last_column; ++c) {
            if (c > range.first_column)
                out += '\t';
            append_tsv_field(out, column_name(result, c));
        }
    }
    for_each_row(result, row_order, range, [&](const std::vector<Cell>& row) {
        line_break();
        for (std::size_t c = range.first_column; c <= range.last_column; ++c) {
            if (c > range.first_column)
                out += '\t';
            append_tsv_field(out, copy_cell_text(cell_at(row, c)));
        }
    });
    return out;
}

std::string csv(const ResultSet& result, const std::vector<std::size_t>& row_order,
                GridRange range) {
    std::string out;
    for (std::size_t c = range.first_column; c <= range.last_column; ++c) {
        if (c > range.first_column)
            out += ',';
        out += csv_field(column_name(result, c));
    }
    out += '\n';
    for_each_row(result, row_order, range, [&](const std::vector<Cell>& row) {
        for (std::size_t c = range.first_column; c <= range.last_column; ++c) {
            if (c > range.first_column)
                out += ',';
            out += csv_field(copy_cell_text(cell_at(row, c)));
        }
        out += '\n';
    });
    return out;
}

std::string json(const ResultSet& result, const std::vector<std::size_t>& row_order,
                 GridRange range) {
    std::string out = "[";
    bool first = true;
    for_each_row(result, row_order, range, [&](const std::vector<Cell>& row) {
        out += first ? "\n  {" : ",\n  {";
        first = false;
        for (std::size_t c = range.first_column; c <= range.last_column; ++c) {
            if (c > range.first_column)
                out += ", ";
            append_json_string(out, column_name(result, c));
            out += ": ";
            append_json_value(out, cell_at(row, c));
        }
        out += '}';
    });
    out += first ? "]" : "\n]";
    return out;
}

std::string inserts(const ResultSet& result, const std::vector<std::size_t>& row_order,
                    GridRange range, const InsertTarget& target) {
    const char q = identifier_quote(target.engine);
    std::string head = "INSERT INTO ";
    if (!target.schema.empty())
        head += quote_identifier(target.schema, q) + ".";
    head += quote_identifier(target.relation, q) + " (";
    for (std::size_t c = range.first_column; c <= range.last_column; ++c) {
        if (c > range.first_column)
            head += ", ";
        head += quote_identifier(column_name(result, c), q);
    }
    head += ") VALUES (";
    std::string out;
    for_each_row(result, row_order, range, [&](const std::vector<Cell>& row) {
        out += head;
        for (std::size_t c = range.first_column; c <= range.last_column; ++c) {
            if (c > range.first_column)
                out += ", ";
            out += sql_literal(cell_at(row, c), target.engine);
        }
        out += ");\n";
    });
    return out;
}

}  // namespace

std::string copy_cell_text(const Cell& cell) {
    switch (cell.kind()) {
        case CellKind::Null:
            return {};
        case CellKind::Float: {
            const double v = std::get<double>(cell.value);
            if (!std::isfinite(v))
                return float_text(v);
            char buffer[32];
            const auto end = std::to_chars(buffer, buffer + sizeof buffer, v).ptr;
            return std::string(buffer, end);
        }
        case CellKind::Integer:
        case CellKind::Text:
        case CellKind::Binary:
            return cell_text(cell);
    }
    return {};
}

std::string sql_literal(const Cell& cell, Engine engine) {
    switch (cell.kind()) {
        case CellKind::Null:
            return "NULL";
        case CellKind::Integer:
            return copy_cell_text(cell);
        case CellKind::Float:
            if (std::isfinite(std::get<double>(cell.value)))
                return copy_cell_text(cell);
            break;
        case CellKind::Text:
            break;
        case CellKind::Binary:
            // Only the length of a binary value is held.
            return "NULL";
    }
    std::string out = "'";
    for (char c : copy_cell_text(cell)) {
        if (c == '\'')
            out += '\'';
        // MySQL reads a backslash in a string as an escape unless NO_BACKSLASH_ESCAPES is set.
        else if (c == '\\' && engine == Engine::Mysql)
            out += '\\';
        out += c;
    }
    out += '\'';
    return out;
}

std::string copy_text(const ResultSet& result, const std::vector<std::size_t>& row_order,
                      GridRange range, CopyFormat format, const InsertTarget& target) {
    switch (format) {
        case CopyFormat::Tsv:
            return tsv(result, row_order, range, false);
        case CopyFormat::TsvWithHeaders:
            return tsv(result, row_order, range, true);
        case CopyFormat::Csv:
            return csv(result, row_order, range);
        case CopyFormat::Json:
            return json(result, row_order, range);
        case CopyFormat::Insert:
            return inserts(result, row_order, range, target);
    }
    return {};
}

}  // namespace db::views
