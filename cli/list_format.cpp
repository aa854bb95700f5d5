// SPDX-License-Identifier: Apache-2.0
#include "list_format.h"

#include <fmt/format.h>
#include <fmt/ostream.h>

#include <algorithm>
#include <ostream>

#include "quoting.h"

namespace cli {

// Only kCsv takes the first branch; any other format, kJson included, gets the aligned table. An
// empty `rows` prints the header alone.
void print_rows(std::ostream& out, ListFormat format, const std::vector<std::string>& header,
                const std::vector<std::vector<std::string>>& rows) {
  if (format == ListFormat::kCsv) {
    for (const auto* row : {&header}) {
      std::vector<std::string> fields;
      for (const auto& field : *row) fields.push_back(csv_field(field));
      fmt::print(out, "{}\n", fmt::join(fields, ","));
    }
    for (const auto& row : rows) {
      std::vector<std::string> fields;
      for (const auto& field : row) fields.push_back(csv_field(field));
      fmt::print(out, "{}\n", fmt::join(fields, ","));
    }
    return;
  }
  // Each column is as wide as its longest cell, header included, so all rows are measured before
  // the first is printed.
  std::vector<std::size_t> width;
  for (const auto& name : header) width.push_back(name.size());
  for (const auto& row : rows) {
    for (std::size_t c = 0; c < row.size() && c < width.size(); ++c)
      width[c] = std::max(width[c], row[c].size());
  }
  const auto line = [&](const std::vector<std::string>& row) {
    std::string text;
    for (std::size_t c = 0; c < row.size(); ++c) {
      if (c + 1 == row.size()) {
        text += row[c];
      } else {
        // With a width of 7, `loan` becomes `loan`, three blanks of padding and two between
        // columns.
        text += fmt::format("{:<{}}  ", row[c], width[c]);
      }
    }
    while (!text.empty() && text.back() == ' ') text.pop_back();
    fmt::print(out, "{}\n", text);
  };
  // The header goes through the same lambda as the rows, which keeps them aligned.
  line(header);
  for (const auto& row : rows) line(row);
}

}  // namespace cli
