// SPDX-License-Identifier: Apache-2.0
// The host's records to and from database rows. Columns are found by name,
// so a query may list them in any order; dates come back as day serials.
// A reader of many rows finds them once (RecordColumns) and reads each row
// by position.
//
// Thread-safety: pure functions over the caller's rows.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "host/records.h"
#include "sqlhost/database.h"

namespace sqlhost {

// The positions of a result's columns, by name compared without regard to
// case. The names are read once; a lookup starts where the last one ended,
// so reading a record's fields in column order costs one comparison each.
//
// Thread-safety: one thread at a time, like the Rows it describes.
class ColumnIndex {
 public:
  explicit ColumnIndex(const Rows& rows);
  // Throws DbError when the result has no such column.
  int operator[](std::string_view name) const;

 private:
  std::vector<std::string> names_;  // in lower case
  mutable std::size_t next_ = 0;    // where the next lookup starts
};

// The value of a column read as a date: 0 for NULL. Throws DbError for a
// value that is not an ISO date.
host::DaySerial read_date(const Rows& rows, int column);

// The columns of a record's fields in one result, found by name once; each
// row is then read by position. Reading throws DbError as read_msp and the
// others do.
template <class Record>
class RecordColumns {
 public:
  explicit RecordColumns(const ColumnIndex& at);
  Record read(const Rows& rows) const;

 private:
  std::vector<int> columns_;  // in the order the record lists its fields
};

extern template class RecordColumns<host::MspRecord>;
extern template class RecordColumns<host::CmpRecord>;
extern template class RecordColumns<host::CprRecord>;
extern template class RecordColumns<host::TnmRecord>;
extern template class RecordColumns<host::LibRecord>;

// One row's record, its columns found by name.
host::MspRecord read_msp(const Rows& rows, const ColumnIndex& at);
host::CmpRecord read_cmp(const Rows& rows, const ColumnIndex& at);
host::CprRecord read_cpr(const Rows& rows, const ColumnIndex& at);
host::TnmRecord read_tnm(const Rows& rows, const ColumnIndex& at);
host::LibRecord read_lib(const Rows& rows, const ColumnIndex& at);

// A date as a statement parameter: NULL when it holds none.
Value date_value(host::DaySerial serial);

// Whether a store writes the loan's employee code. It is part of the key that
// the loan's ledger movements and entries name: a store that leaves it as
// read need not write it, and writing it even unchanged makes SQLite look
// up every row that names the loan.
enum class EmployeeCode { kWritten, kKept };

// The statement that stores a loan record (PUT) and its parameters: every
// field the record carries (the employee code unless kept), the loan found
// by its number.
std::string_view msp_store_sql(EmployeeCode code = EmployeeCode::kWritten);
std::vector<Value> msp_store_values(const host::MspRecord& record,
                                    EmployeeCode code = EmployeeCode::kWritten);

// The columns msp_store_values(record, code) gives the values of, in their
// order, but for the loan number that finds the row.
std::vector<std::string> msp_store_columns(EmployeeCode code);

// PostgreSQL: the statement that stores `rows` loan records at once, each
// with the values msp_store_values(record, EmployeeCode::kKept) gives, one
// record after the other. The records must be of different loans. With
// `changed` ('1' or '0' for each of msp_store_columns(EmployeeCode::kKept))
// only the columns marked '1' are written, and each record gives only
// their values, then its loan number.
std::string msp_store_batch_sql(std::size_t rows, std::string_view changed = {});

}  // namespace sqlhost
