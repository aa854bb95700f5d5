// SPDX-License-Identifier: Apache-2.0
#include "rows/multi_row.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

namespace sqlhost {

// Numbers run on from row to row: 2 rows of 3 columns give "($1, $2, $3), ($4, $5, $6)", so the
// values are bound row after row.
std::string parameter_rows(std::size_t rows, std::size_t columns) {
  return parameter_rows(rows, columns,
                        [](std::size_t number, std::size_t) { return fmt::format("${}", number); });
}

// `rows` must be at least 1: with 0 the text ends at VALUES.
std::string insert_rows_sql(std::string_view table, std::span<const std::string_view> columns,
                            std::size_t rows) {
  return fmt::format("INSERT INTO {} ({}) VALUES {}", table, fmt::join(columns, ", "),
                     parameter_rows(rows, columns.size()));
}

}  // namespace sqlhost
