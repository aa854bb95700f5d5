// SPDX-License-Identifier: Apache-2.0
#include "payrolls/bulk_insert.h"

#include <span>

#include "rows/multi_row.h"
#include "sqlhost/schema.h"

namespace sqlhost {

// Collects rows as one flat list of values and cuts it into statements by the column count, so
// `table` must exist in the schema and each row must be complete.
BulkInsert::BulkInsert(Connection& db, std::string_view table) : db_{db} {
  const auto& t = *find_table(table);
  for (const auto& c : t.columns) columns_.push_back(c.name);
  table_ = t.name;
}

void BulkInsert::send_full() {
  const auto full = kRowsPerStatement * columns_.size();
  std::size_t sent = 0;
  // With 7 columns and 250 rows, 1750 values go out as two runs of 700; 350 stay.
  for (; values_.size() - sent >= full; sent += full)
    db_.execute(sql(kRowsPerStatement), std::span{values_}.subspan(sent, full));
  values_.erase(values_.begin(), values_.begin() + static_cast<std::ptrdiff_t>(sent));
}

void BulkInsert::flush() {
  send_full();
  if (!values_.empty()) db_.execute(sql(rows()), values_);
  values_.clear();
}

std::string BulkInsert::sql(std::size_t rows) const {
  return insert_rows_sql(table_, columns_, rows);
}

}  // namespace sqlhost
