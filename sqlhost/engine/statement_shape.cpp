// SPDX-License-Identifier: Apache-2.0
#include "engine/statement_shape.h"

#include <fmt/format.h>

#include "host/sql_literal.h"

namespace sqlhost {

namespace {

bool is_word_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Outside literals: words, blanks, and the punctuation of plain queries. No
// quote of another kind, no parameter sign, no statement separator, no
// backslash, nothing beyond ASCII.
bool is_plain(char c) {
  if (is_word_char(c) || is_blank(c)) return true;
  switch (c) {
    case '.':
    case ',':
    case '(':
    case ')':
    case '=':
    case '<':
    case '>':
    case '*':
    case '+':
    case '-':
    case '/':
      return true;
    default:
      return false;
  }
}

bool starts_with_select(std::string_view sql) {
  const auto begin = sql.find_first_not_of(" \t\n\r");
  if (begin == std::string_view::npos || sql.size() - begin < 7) return false;
  for (std::size_t i = 0; i < 6; ++i) {
    const char c = static_cast<char>(sql[begin + i] | 0x20);  // ASCII lower case
    if (c != "select"[i]) return false;
  }
  const char next = sql[begin + 6];
  return is_blank(next) || next == '*';
}

// Whether the text before a literal ends with a comparison operator.
bool after_comparison(std::string_view before) {
  const auto end = before.find_last_not_of(" \t\n\r");
  if (end == std::string_view::npos) return false;
  const char last = before[end];
  if (last == '>' || last == '<') return true;  // <, >, <>
  if (last != '=') return false;
  // =, <=, >= but not == (SQLite only) nor a stray operator pair
  const char previous = end > 0 ? before[end - 1] : ' ';
  return previous != '=';
}

}  // namespace

std::optional<StatementShape> parametrise_literals(std::string_view sql) {
  if (!starts_with_select(sql)) return std::nullopt;
  StatementShape shape;
  std::size_t i = 0;
  std::size_t copied = 0;  // sql[copied, i) is yet to go into shape.sql
  while (i < sql.size()) {
    const char c = sql[i];
    if (c != '\'') {
      if (!is_plain(c)) return std::nullopt;
      // Comments start with -- or /*.
      if ((c == '-' || c == '/') && i + 1 < sql.size() && (sql[i + 1] == '-' || sql[i + 1] == '*'))
        return std::nullopt;
      ++i;
      continue;
    }
    // A literal, or something that only looks like one.
    if (i > 0 && is_word_char(sql[i - 1])) return std::nullopt;  // X'..', E'..', N'..'
    auto rest = sql.substr(i);
    auto value = host::read_sql_literal(rest);
    if (!value) return std::nullopt;                   // never closed, or holding a NUL
    const std::size_t end = sql.size() - rest.size();  // just past the closing quote
    if (end < sql.size() && is_word_char(sql[end])) return std::nullopt;
    // Literals side by side may be joined into one by the engine.
    const auto next = sql.find_first_not_of(" \t\n\r", end);
    if (next != std::string_view::npos && sql[next] == '\'') return std::nullopt;
    if (after_comparison(sql.substr(0, i))) {
      shape.sql.append(sql.substr(copied, i - copied));
      shape.values.push_back(std::move(*value));
      shape.sql += fmt::format("${}", shape.values.size());
      copied = end;
    }
    i = end;
  }
  if (shape.values.empty()) return std::nullopt;
  shape.sql.append(sql.substr(copied));
  return shape;
}

}  // namespace sqlhost
