// SPDX-License-Identifier: Apache-2.0
// Statements of many rows at once: the parameter lists "($1, $2), ($3, $4)"
// of an INSERT of several rows or of a VALUES list, numbered row after row.
//
// Thread-safety: pure functions.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

namespace sqlhost {

// `rows` lists of `columns` parameters each, "($1, $2), ($3, $4)"; each
// parameter as parameter(number, column) writes it ("$3", or "$3::float8"
// where the engine must be told its type).
template <class Parameter>
std::string parameter_rows(std::size_t rows, std::size_t columns, Parameter&& parameter) {
  std::string text;
  std::size_t number = 0;
  for (std::size_t r = 0; r < rows; ++r) {
    text += r == 0 ? "(" : ", (";
    for (std::size_t c = 0; c < columns; ++c) {
      if (c != 0) text += ", ";
      text += parameter(++number, c);
    }
    text += ")";
  }
  return text;
}

std::string parameter_rows(std::size_t rows, std::size_t columns);

// INSERT INTO table (columns...) VALUES and `rows` lists of parameters.
std::string insert_rows_sql(std::string_view table, std::span<const std::string_view> columns,
                            std::size_t rows);

}  // namespace sqlhost
