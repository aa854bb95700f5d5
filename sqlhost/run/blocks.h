// SPDX-License-Identifier: Apache-2.0
// The run's unit of work: a block of loans in loan-number order, each with
// what its call needs and what the call left, and what the run read once for
// all of them.
#pragma once

#include <cstddef>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "block_reads.h"
#include "period/period.h"
#include "run/run_shape.h"
#include "sqlhost/database.h"
#include "sqlhost/liquidation.h"

namespace sqlhost {

// One loan of a block, with what the run needs to position the buffers and
// what the call left.
struct LoanJob {
  LoanResult result;
  host::CmpRecord cmp;
  std::string clase;  // msp.clase
  std::exception_ptr failure;
  bool ended = false;  // the user ended the run at a stop message
  // The rows the run writes for the loan, made and checked on the thread
  // that liquidated it (prepare_rows(), worker.h), or why they could not be
  // (a LiquidationError naming the loan), thrown when the run writes them.
  std::vector<Value> entry_rows;  // one after another, in the queue's order
  std::vector<Value> posting_row;
  std::exception_ptr entries_failure;
  std::exception_ptr posting_failure;
};

struct Block {
  std::vector<LoanJob> loans;
  std::optional<BlockReads> reads;  // none when not read, or the database would not give them
};

// A block as fetched, its rows not yet made into records (decode()).
struct FetchedBlock {
  std::unique_ptr<Rows> loans;
  // Its ledger's and balances' rows: none when not read, or when the
  // database would not give them.
  std::unique_ptr<Rows> ledger, balances;
  std::string after, last;  // the range of loan numbers
};

// A payroll's loans, block after block in loan-number order, read on one
// connection. With `read_ahead` each block's ledger and balances are read
// with it; where the connection sends statements together, they go to the
// server with the next block's loans, in one trip.
class BlockStream {
 public:
  BlockStream(Connection& db, const Period& period, bool read_ahead);

  // The next block; one with no loans once every loan has been read.
  Block next();

  // Whether the blocks can be fetched here and decoded on another thread
  // (fetch(), decode()), the rows being held whole as they come: where the
  // connection sends statements together.
  bool fetches_apart() const { return read_ahead_ && db_.sends_together(); }
  // The next block as fetched; no loans' rows left in it once every loan
  // has been read.
  FetchedBlock fetch();
  static Block decode(FetchedBlock fetched);

 private:
  Connection& db_;
  const Period& period_;
  const bool read_ahead_;
  std::string after_;  // the last loan number of the block before; empty before the first
  // The next block's loans' rows, when they came with the block before.
  std::unique_ptr<Rows> loans_;
};

}  // namespace sqlhost
