// The bytes of a CSV export: every field quoted with quotes doubled, an apostrophe in front of
// text a spreadsheet would read as a formula ("=", "+", "-" or "@" after leading blanks or
// controls), fields joined by commas, each line ended by LF, UTF-8 without a byte order mark.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "engines/result_set.h"

namespace db {

void append_csv_field(std::string& out, std::string_view text);
void append_csv_header(std::string& out, const std::vector<std::string>& columns);
// Each cell as cell_text shows it.
void append_csv_row(std::string& out, const std::vector<Cell>& row);

}  // namespace db
