// SPDX-License-Identifier: Apache-2.0
// `tavek import --db DB TABLE FILE`: the rows of a CSV file into a table.
#pragma once

#include <iosfwd>
#include <string>

namespace cli {

struct ImportOptions {
  std::string db;
  std::string table;     // one of the data tables, in either case
  std::string file;      // CSV, with a header row naming the columns; `-`: standard input
  char delimiter = ',';  // between fields; numbers keep a decimal point whatever it is
};

// Loads the file (or `in`, for `-`) into the table in one transaction: every
// row, or none.
int run_import(const ImportOptions& options, std::istream& in, std::ostream& out,
               std::ostream& err);

}  // namespace cli
