// Turning the text-protocol values of a MySQL result into cells, by the column's protocol type.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "engines/result_set.h"

namespace db {

enum class MysqlValueKind { Integer, Float, Text };

// TINY, SHORT, LONG, LONGLONG, INT24 and YEAR are integers, FLOAT and DOUBLE floats, the rest
// (decimals, dates and times, strings, JSON, BIT, blobs) text shown as the server sends it.
MysqlValueKind mysql_value_kind(int protocol_type);

// One value: null when `data` is null, binary when the bytes are not UTF-8, otherwise by kind,
// falling back to text when the text does not parse.
Cell mysql_cell(MysqlValueKind kind, const char* data, std::size_t length);

// An optional "+" or "-", then decimal digits only, within signed 64 bits.
std::optional<std::int64_t> parse_mysql_integer(std::string_view text);

}  // namespace db
