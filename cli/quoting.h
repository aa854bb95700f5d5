// Texts quoted for where they are shown: a shell command the user may copy,
// a field of a CSV line.
#pragma once

#include <string>
#include <string_view>

namespace cli {

// `text` as one shell word: as it is when nothing in it needs quoting, else
// in single quotes.
std::string shell_word(std::string_view text);

// `text` as one CSV field: in double quotes (doubled inside) when it holds a
// comma, a quote or a line break.
std::string csv_field(std::string_view text);

}  // namespace cli
