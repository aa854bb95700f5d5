#include "host/sql_literal.h"

#include <stdexcept>

namespace host {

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

}  // namespace host
