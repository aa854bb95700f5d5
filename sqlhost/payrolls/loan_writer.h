// SPDX-License-Identifier: Apache-2.0
// The loans of a generated payroll (the demo, the benchmark's, the tests'),
// written in bulk from their records: the loan table's row follows the
// record's field list, so a generator fills a record and never lists
// columns.
//
// Thread-safety: uses the caller's connection on the caller's thread.
#pragma once

#include <string_view>

#include "host/records.h"
#include "payrolls/bulk_insert.h"
#include "sqlhost/database.h"

namespace sqlhost {

class LoanWriter {
 public:
  explicit LoanWriter(Connection& db) : msp_{db, "msp"} {}

  // Keeps the loan's row: the record's fields, and the class and payroll
  // type the host keeps beside them.
  void loan(const host::MspRecord& loan, std::string_view clase, std::string_view tipo_nomina);
  // The loans kept and not yet sent.
  std::size_t rows() const { return msp_.rows(); }
  // As BulkInsert's: the loans a full statement takes, or every loan kept.
  void send_full() { msp_.send_full(); }
  void flush() { msp_.flush(); }

 private:
  BulkInsert msp_;
};

}  // namespace sqlhost
