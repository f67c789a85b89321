/*
 * Turns a result and an optional sort column into a list of row indices for display. row_order
 * reduces every row to one SortKey up front and then sorts indices, so the result's rows stay
 * where they are. compare_rows builds the same keys for two rows and ends in the same
 * compare_keys, which keeps the two entry points in agreement.
 */
#include "views/grid_order.h"

#include <QString>
#include <algorithm>
#include <cmath>
#include <string>
#include <string_view>

namespace db::views {

namespace {

bool is_numeric(const Cell& c) {
    CellKind k = c.kind();
    return k == CellKind::Integer || k == CellKind::Float;
}

double numeric_value(const Cell& c) {
    if (const auto* i = std::get_if<std::int64_t>(&c.value))
        return static_cast<double>(*i);
    return std::get<double>(c.value);
}

std::string lowered(std::string text) {
    bool ascii = std::all_of(text.begin(), text.end(),
                             [](char ch) { return static_cast<unsigned char>(ch) < 0x80; });
    // ASCII text is lowered in place; a single byte of 0x80 or above sends the whole text through
    // QString, which also lowers letters such as "É".
    if (ascii) {
        for (char& ch : text) {
            if (ch >= 'A' && ch <= 'Z')
                ch = static_cast<char>(ch - 'A' + 'a');
        }
        return text;
    }
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()))
        .toLower()
        .toStdString();
}

// std::string compares through char_traits<char>, which orders bytes as unsigned char.
int compare_text(std::string_view a, std::string_view b) {
    int c = a.compare(b);
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

int compare_numbers(double a, double b) {
    if (std::isnan(a) || std::isnan(b))
        return 0;
    return a < b ? -1 : (a > b ? 1 : 0);
}

// What the comparison needs of one cell, computed once per row before sorting.
struct SortKey {
    int rank = 0;  // 0 missing, 1 null, 2 value
    bool numeric = false;
    double number = 0;
    std::string text;  // lower-cased display text
};

SortKey key_of(const std::vector<Cell>& row, std::size_t column) {
    SortKey k;
    if (column >= row.size())
        return k;
    const Cell& c = row[column];
    if (c.kind() == CellKind::Null) {
        k.rank = 1;
        return k;
    }
    k.rank = 2;
    k.numeric = is_numeric(c);
    if (k.numeric)
        k.number = numeric_value(c);
    // Numeric cells need their text too: a number set against a text cell in the same column is
    // compared as text.
    k.text = lowered(cell_text(c));
    return k;
}

int compare_keys(const SortKey& a, const SortKey& b) {
    if (a.rank != b.rank)
        return a.rank < b.rank ? -1 : 1;
    if (a.rank < 2)
        return 0;
    if (a.numeric && b.numeric)
        return compare_numbers(a.number, b.number);
    return compare_text(a.text, b.text);
}

}  // namespace

int compare_rows(const std::vector<Cell>& a, const std::vector<Cell>& b, std::size_t column) {
    return compare_keys(key_of(a, column), key_of(b, column));
}

std::vector<std::size_t> row_order(const ResultSet& result, std::optional<std::size_t> column,
                                   bool ascending) {
    std::vector<std::size_t> order(result.rows.size());
    for (std::size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    if (!column || order.size() < 2)
        return order;
    std::vector<SortKey> keys;
    keys.reserve(result.rows.size());
    for (const auto& row : result.rows)
        keys.push_back(key_of(row, *column));
    // keys is looked up by row index, so it stays in storage order while order is rearranged.
    // Cells 3, 1, 2 sorted ascending give the order 1, 2, 0.
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        int c = compare_keys(keys[a], keys[b]);
        return ascending ? c < 0 : c > 0;
    });
    return order;
}

}  // namespace db::views
