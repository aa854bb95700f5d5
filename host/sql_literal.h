// SQL string literals for values joined into a statement.
#pragma once

#include <string>
#include <string_view>

namespace host {

// `value` as one complete SQL string literal: quoted, each quote inside
// doubled, so no value can end the literal early. A value holding a NUL
// cannot be a literal at all and is refused with std::invalid_argument rather
// than cut.
std::string sql_literal(std::string_view value);

}  // namespace host
