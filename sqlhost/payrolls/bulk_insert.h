// SPDX-License-Identifier: Apache-2.0
// Rows of one table written as multi-row inserts of one size, so that a
// single prepared statement serves them all (and one more the last rows).
// Used where this program writes payrolls of its own: the demo, the
// benchmark's payroll and the test payrolls of many loans.
//
// Thread-safety: uses the caller's connection on the caller's thread.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "sqlhost/database.h"

namespace sqlhost {

class BulkInsert {
 public:
  // Rows of `table`, a table of the schema.
  BulkInsert(Connection& db, std::string_view table);
  BulkInsert(const BulkInsert&) = delete;
  BulkInsert& operator=(const BulkInsert&) = delete;

  // Keeps a row: a value for every column, in the table's order.
  void row(std::initializer_list<Value> values) { values_.insert(values_.end(), values); }
  void append(std::span<const Value> values) {
    values_.insert(values_.end(), values.begin(), values.end());
  }
  // The rows kept and not yet sent.
  std::size_t rows() const { return values_.size() / columns_.size(); }

  // Sends the rows a full statement takes; the rest wait for more.
  void send_full();
  // Sends every row kept. Rows never sent are not written.
  void flush();

  static constexpr std::size_t kRowsPerStatement = 100;

 private:
  std::string sql(std::size_t rows) const;

  Connection& db_;
  std::string_view table_;
  std::vector<std::string_view> columns_;
  std::vector<Value> values_;
};

}  // namespace sqlhost
