// SPDX-License-Identifier: Apache-2.0
// SQL string literals for values joined into a statement.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace host {

// `value` as one complete SQL string literal: quoted, each quote inside
// doubled, so no value can end the literal early. A value holding a NUL
// cannot be a literal at all and is refused with std::invalid_argument rather
// than cut.
std::string sql_literal(std::string_view value);

// The reverse: takes one literal as sql_literal writes it ('...' with ''
// inside) off the front of `text` and gives its value. Nullopt, with `text`
// as it was, when `text` does not start with a whole literal: no opening
// quote, never closed, or holding a NUL, which sql_literal never writes.
std::optional<std::string> read_sql_literal(std::string_view& text);

}  // namespace host
