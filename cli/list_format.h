// SPDX-License-Identifier: Apache-2.0
// Rows shown as a table for a person, as CSV or as JSON for a program: the
// form of `tavek history` and `tavek loan show`.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

namespace cli {

enum class ListFormat { kTable, kCsv, kJson };

// `rows` under `header`, as an aligned table (columns two blanks apart,
// the last one not padded) or as CSV lines (a header line first).
void print_rows(std::ostream& out, ListFormat format, const std::vector<std::string>& header,
                const std::vector<std::vector<std::string>>& rows);

}  // namespace cli
