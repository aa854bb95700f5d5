// SPDX-License-Identifier: Apache-2.0
// Loading a table from a CSV file. The header row names the columns; every
// row is checked before it is written (types, dates, lengths, keys and the
// rows it refers to), and the import writes nothing at all unless every row
// is sound: it is one transaction.
//
// Thread-safety: runs on the caller's thread, with the caller's connection.
#pragma once

#include <cstddef>
#include <functional>
#include <istream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "sqlhost/database.h"
#include "sqlhost/schema.h"

namespace sqlhost {

// The rows that were refused, each as "file:line:column: reason"; nothing was
// written.
class ImportError : public std::runtime_error {
 public:
  ImportError(std::vector<std::string> problems, std::size_t more);
  const std::vector<std::string>& problems() const { return problems_; }

 private:
  std::vector<std::string> problems_;
};

// Problems reported before the import gives up listing them.
inline constexpr std::size_t kProblemsShown = 20;

// Whether `c` can separate the fields of a CSV file: it is none of a double
// quote, CR, LF and NUL, which would be read as a quote or a record's end.
bool usable_csv_delimiter(char c);

// Imports `in` into `table`; `file` names the input in messages, and
// `delimiter` separates its fields (usable_csv_delimiter).
// Numbers keep a decimal point whatever the delimiter. The rows go in one
// transaction, and the table is then settled for reading
// (settle_loaded_table). `committing`, when given, is called once every row
// is written, just before the commit. Returns the number of rows written.
// Throws ImportError, or DbError when the database itself fails.
std::size_t import_csv(Connection& connection, const Table& table, std::istream& in,
                       std::string_view file, char delimiter = ',',
                       const std::function<void()>& committing = {});

}  // namespace sqlhost
