// SPDX-License-Identifier: Apache-2.0
#include "host/sql_literal.h"

#include <stdexcept>

namespace host {

// Writes and reads back quoted SQL text in which a doubled quote stands for one; both functions
// reject a NUL, the writer by throwing and the reader by returning nullopt.
std::string sql_literal(std::string_view value) {
  if (value.find('\0') != std::string_view::npos)
    throw std::invalid_argument("an SQL text value cannot hold a NUL character");
  std::string literal;
  literal.reserve(value.size() + 2);
  literal.push_back('\'');
  for (const char c : value) {
    if (c == '\'') literal.push_back('\'');
    literal.push_back(c);
  }
  literal.push_back('\'');
  return literal;
}

std::optional<std::string> read_sql_literal(std::string_view& text) {
  if (!text.starts_with('\'')) return std::nullopt;
  std::string value;
  for (std::size_t i = 1; i < text.size(); ++i) {
    if (text[i] == '\0') return std::nullopt;
    if (text[i] != '\'') {
      value.push_back(text[i]);
    } else if (i + 1 < text.size() && text[i + 1] == '\'') {
      value.push_back('\'');
      // Skips the second quote of the pair, so 'O''Brien' yields O'Brien.
      ++i;
    } else {
      // Here i is at the closing quote, so i + 1 takes that off too.
      text.remove_prefix(i + 1);
      return value;
    }
  }
  return std::nullopt;
}

}  // namespace host
