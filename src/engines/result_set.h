// What every engine produces for one statement or one page of a table, and the engine-independent
// rules for holding it: the row cap, the cell and byte budgets, the text cut, cell text and the
// summary line. Built on the worker thread, moved into a reply, immutable afterwards.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace db {

enum class CellKind { Null, Integer, Float, Text, Binary };

struct BinaryLength {
    std::uint64_t bytes = 0;
    bool operator==(const BinaryLength&) const = default;
};

// One value of a result; binary content is never kept, only its length.
struct Cell {
    std::variant<std::monostate, std::int64_t, double, std::string, BinaryLength> value;

    static Cell null() { return {}; }
    static Cell integer(std::int64_t v) { return Cell{v}; }
    static Cell real(double v) { return Cell{v}; }
    static Cell text(std::string v) { return Cell{std::move(v)}; }
    static Cell binary(std::uint64_t length) { return Cell{BinaryLength{length}}; }

    CellKind kind() const { return static_cast<CellKind>(value.index()); }
    bool operator==(const Cell&) const = default;
};

struct ResultSet {
    std::vector<std::string> columns;
    std::vector<std::vector<Cell>> rows;
    std::optional<std::int64_t> affected_rows;
    double elapsed_ms = 0.0;
    bool returns_rows = false;
    bool truncated = false;
};

inline constexpr std::size_t k_max_rows = 1000;
inline constexpr std::uint64_t k_max_cells = 100'000;
inline constexpr std::uint64_t k_max_bytes = 8'388'608;
inline constexpr std::size_t k_max_text_bytes = 16'384;

// Takes every row of a statement in place of the result, without the cap (a streaming export).
// `columns` are the result's; false stops the read.
class RowSink {
  public:
    virtual ~RowSink() = default;
    virtual bool take(const std::vector<std::string>& columns, std::vector<Cell> row) = 0;
};

// Accumulates rows under the row cap and the cell/byte budgets. Engines fetch a row, then ask
// `wants_more` (false once 1000 rows are held: truncated is set, the caller stops), convert it,
// and `push` it (false when a budget would be exceeded: the row is dropped, truncated is set).
class RowBudget {
  public:
    // With a sink every row goes to it and only the sink stops the read.
    explicit RowBudget(ResultSet& target, RowSink* sink = nullptr) : target_(target), sink_(sink) {}
    bool wants_more();
    bool push(std::vector<Cell> row);

  private:
    ResultSet& target_;
    RowSink* sink_;
    bool stopped_ = false;
    std::uint64_t cells_ = 0;
    std::uint64_t bytes_ = 0;
};

// Bytes a cell counts towards the byte budget.
std::uint64_t counted_bytes(const Cell& cell);

// Cuts text longer than 16,384 bytes on a character boundary and appends "… [truncated]".
std::string limit_text(std::string text);

// Valid UTF-8, with every invalid sequence replaced by U+FFFD.
std::string to_valid_utf8(std::string_view bytes);
// The text of a text cell from raw bytes: to_valid_utf8 then limit_text, without decoding more
// of a long value than the cut keeps.
std::string text_cell_value(std::string_view bytes);

std::string cell_text(const Cell& cell);
std::string float_text(double value);
std::string summary_line(const ResultSet& result);
// "Query returned no columns." or "Statement executed." for a result without columns.
std::string_view no_columns_placeholder(const ResultSet& result);

// The error of a statement that failed after the rows shown were read: "The statement failed
// after its first {shown} rows: {error}". It replaces those rows, which did not stand.
std::string failed_after_rows(std::size_t shown, std::string_view error);

// Milliseconds between two monotonic time points given in nanoseconds.
double elapsed_ms_since(std::int64_t start_ns);
std::int64_t monotonic_ns();

}  // namespace db
