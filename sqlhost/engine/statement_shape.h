// SPDX-License-Identifier: Apache-2.0
// A statement text with its string literals taken out as parameters, so that
// every text of the same shape runs as one prepared statement.
//
// Only the literal syntax that SQL-literal quoting produces is recognised:
// '...' with '' for a quote inside. A literal is taken out only where a
// parameter means exactly what the literal means: as the right-hand side of
// a comparison (=, <>, <, >, <=, >=) in a SELECT. A text with anything the
// lexer does not fully understand (comments, quoted identifiers, prefixed or
// adjacent literals, parameters of its own, operators outside a small set,
// bytes outside printable ASCII outside the literals) has no shape: the
// caller prepares it as it is.
//
// Thread-safety: pure functions.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sqlhost {

struct StatementShape {
  std::string sql;                  // the text, each literal taken out written $1, $2, ...
  std::vector<std::string> values;  // the values of those literals, quotes undone

  friend bool operator==(const StatementShape&, const StatementShape&) = default;
};

// The shape of `sql`, or nullopt when it has none or no literal to take out.
std::optional<StatementShape> parametrise_literals(std::string_view sql);

}  // namespace sqlhost
