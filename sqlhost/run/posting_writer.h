// SPDX-License-Identifier: Apache-2.0
// What closing the period will do to each loan, worked out as the period is
// liquidated and written into the run's transaction beside its entries: the
// loan as the run left it, and as it stands once the period is posted by
// posting::post() from the call's record. A close then posts the period
// from these rows alone, without running the procedure again, and a reopen
// puts the loans back from them (sqlhost/periods.h).
//
// Written with the entries, so all or nothing like them; a run of the
// period replaces its earlier rows, and its run row (liquidacion_corrida)
// with the digests of what it read (run_digest.h).
//
// Thread-safety: used from the run's thread only.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "blocks.h"
#include "loan_name.h"
#include "period/period.h"
#include "period/run_digest.h"
#include "rows/bulk_rows.h"
#include "sqlhost/database.h"
#include "write_lane.h"

namespace sqlhost {

class PostingWriter {
 public:
  // Writes the postings into `table`, which has the columns of
  // contabilizacion and none of the period's earlier postings
  // (period_tables.h), and removes the period's run row, unless `dry_run`,
  // which writes nothing at all.
  // What is written goes through `lane`, on the connection `db`.
  PostingWriter(Connection& db, const Period& period, bool dry_run, std::string_view table,
                WriteLane& lane);

  // Gathers one loan's posting row (posting_row()), moving it in; `reads`,
  // what the run read for the loan's block, if it read any, gives the run
  // row's digests of the loan's ledger. Throws the LiquidationError the
  // row was refused with.
  void add(LoanJob& job, const BlockReads* reads);

  // Hands the lane the rows gathered, once there are enough of them to be
  // worth a load of their own, or at once to a lane with nothing else to do.
  void flush(bool lane_idle);

  // Once every loan is added: sends the rest, waits for the lane, and
  // writes the run row with its time, counts and digests.
  void finish(std::size_t loans, std::size_t entries);

 private:
  Connection& db_;
  const Period& period_;
  const bool dry_run_;
  WriteLane& lane_;
  std::unique_ptr<BulkRows> sink_;  // none for a dry run
  // What the run row's digests are taken from, as the loans come; no
  // ledger once a loan's block could not give its ledger's digest.
  RunReads read_{.ledger = SetDigest{}, .classes = std::set<std::string, std::less<>>{}};
  void send();

  GatheredLoans loans_;  // of the rows gathered
};

// Posts one loan's call: its row of contabilizacion, checked as it
// travels. Throws LiquidationError naming the loan for a call that cannot
// be posted (its balance would not be a number a REAL holds).
std::vector<Value> posting_row(const LoanJob& job, const Period& period);

}  // namespace sqlhost
