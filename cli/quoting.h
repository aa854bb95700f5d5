// SPDX-License-Identifier: Apache-2.0
// Texts as they are shown: quoted for a shell command the user may copy or
// a field of a CSV line, a count with its noun.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace cli {

// `text` as one shell word: as it is when nothing in it needs quoting, else
// in single quotes.
std::string shell_word(std::string_view text);

// `text` as one CSV field: in double quotes (doubled inside) when it holds a
// comma, a quote or a line break.
std::string csv_field(std::string_view text);

// `text` on one line of a table: each control character (a line break, a
// tab) as '?', since it would break the columns.
std::string one_line(std::string_view text);

// "1 row", "2 rows", "0 rows": a count with its noun.
std::string counted(std::size_t count, std::string_view one, std::string_view many);

}  // namespace cli
