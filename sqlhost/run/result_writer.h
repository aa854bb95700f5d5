// SPDX-License-Identifier: Apache-2.0
// The results of a block, written into the run's transaction as the block
// is done, through the run's write lane: entries gathered and loaded in
// bulk (bulk_rows.h); loan records one by one on SQLite, where each is
// cheap, and gathered on PostgreSQL, where each would be a round trip.
//
// Thread-safety: used from the run's thread only.
#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "blocks.h"
#include "loan_name.h"
#include "period/period.h"
#include "rows/bulk_rows.h"
#include "sqlhost/liquidation.h"
#include "write_lane.h"

namespace sqlhost {

class ResultWriter {
 public:
  // The entries go into `table`, which has the columns of liquidacion; what
  // is written goes through `lane`, on the connection `db`.
  ResultWriter(Connection& db, std::string_view table, WriteLane& lane);

  // Writes or gathers one loan's results, moving in its entry rows; the
  // loan's block stays put until flush().
  void add(LoanJob& job);

  // Whether a store rewrote a loan's employee code.
  bool rewrote_employee_codes() const { return rewrote_employee_codes_; }
  // Whether any loan record was written: the database's own triggers on
  // msp may then have changed loans the run read.
  bool wrote_loan_records() const { return wrote_loan_records_; }

  // Hands the lane what is gathered: the entries once there are enough of
  // them to be worth a load of their own, or at once to a lane with nothing
  // else to do; the stores in full batches (flush_all(): all of them).
  void flush(bool lane_idle);
  void flush_all();

 private:
  static constexpr std::size_t kStoreBatch = 256;
  // The statements that store n loans at once, by n (1, 2, 4 ... kStoreBatch).
  using BatchTexts = std::vector<std::string>;

  // What a store changed in the loan's row as it stands: '1' for each
  // column of msp_store_columns(EmployeeCode::kKept) it changed, and their
  // values, then the loan number; no values when it changed nothing.
  struct Change {
    std::string changed;
    std::vector<Value> params;
  };
  static Change changes(const host::MspRecord& store, const host::MspRecord& was);
  // Whether every store of the call kept the loan's number and employee code.
  static bool stores_in_place(const LoanResult& result);
  void gather_store(const host::MspRecord& store, const host::MspRecord& was);
  // Sends the gathered stores in full batches, or all of them.
  void flush_stores(bool all);
  std::size_t gathered_stores() const;  // loans
  void send_entries();
  void post_store(const host::MspRecord& loan, std::string sql, std::vector<Value> params);
  // The statement that stores the fields marked '1' in `changed` of one
  // loan (SQLite's stores, and those of a call that moves its loan).
  const std::string& change_sql(const std::string& changed);
  std::shared_ptr<const BatchTexts> batch_texts(const std::string& changed);

  Connection& db_;
  WriteLane& lane_;
  std::unique_ptr<BulkRows> entries_;
  GatheredLoans loans_;  // of the rows gathered
  const bool gather_stores_;
  // PostgreSQL: the stores gathered, by the fields they changed: their
  // values, loan after loan (one store a loan: its last).
  std::map<std::string, std::vector<Value>> stores_;
  std::string first_stored_, last_stored_;
  bool rewrote_employee_codes_ = false;
  bool wrote_loan_records_ = false;
  // The statements that store the fields a store changed, by which of them
  // it changed ('1' for each): one loan a statement, and in batches.
  std::map<std::string, std::string, std::less<>> changes_sql_;
  std::map<std::string, std::shared_ptr<const BatchTexts>> batch_sql_;
};

// The rows of a loan's entries in liquidacion, checked as they travel.
// Throws LiquidationError naming the loan for an entry that cannot be
// written.
std::vector<Value> entry_rows(const LoanResult& result, const Period& period);

}  // namespace sqlhost
