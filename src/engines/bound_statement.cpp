#include "engines/bound_statement.h"

#include <charconv>
#include <cmath>

namespace db {

std::optional<std::string> bound_text(const Cell& cell) {
    switch (cell.kind()) {
        case CellKind::Null:
        case CellKind::Binary:
            return std::nullopt;
        case CellKind::Integer:
            return std::to_string(std::get<std::int64_t>(cell.value));
        case CellKind::Float: {
            const double v = std::get<double>(cell.value);
            if (!std::isfinite(v))
                return float_text(v);
            char buffer[32];
            const auto end = std::to_chars(buffer, buffer + sizeof buffer, v).ptr;
            return std::string(buffer, end);
        }
        case CellKind::Text:
            return std::get<std::string>(cell.value);
    }
    return std::nullopt;
}

}  // namespace db
