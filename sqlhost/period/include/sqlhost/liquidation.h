// SPDX-License-Identifier: Apache-2.0
// Liquidating a payroll period: the procedure runs once for every loan of the
// period's payroll type, on several threads, and the entries it hands back
// replace the period's earlier ones.
//
// The run is one transaction. Every thread reads the same snapshot of the
// database, taken when the run begins; the entries and the loan records the
// procedure stored are written into the run's transaction as each block of
// loans is done, and become visible only when the last block is, all at
// once. A run that fails or is killed leaves the database as it found it.
//
// Loans are taken in blocks, in loan-number order, so that memory stays
// bounded whatever the payroll's size; results come out in that order
// whatever the number of threads. A block's ledger movements and balances
// are read with it, once (run/block_reads.h). A reader reads blocks ahead,
// the workers (one for a run on one thread) liquidate a block while the
// calling thread writes the one before, and a block's entries go out in
// batches.
//
// Thread-safety: liquidate() runs on the calling thread and starts its own
// workers; the observer and the ask callback are called on the calling
// thread, except ask, which is called from a worker under a lock of the run.
#pragma once

#include <cstddef>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "host/call_record.h"
#include "host/records.h"
#include "host/runtime.h"
#include "sqlhost/database.h"

namespace sqlhost {

// A failed ledger statement, as the stop message showed it.
struct LedgerStop {
  std::string message;    // the stop message
  std::string statement;  // the statement that failed, trailing blanks removed
  bool went_on = false;   // the user chose to go on
};

// What one call of the procedure left with the host, apart from its entries.
struct CallEffects {
  std::vector<host::MspRecord> stores;  // loan records stored, in order
  std::vector<std::string> trace;       // trace records, trailing blanks removed
  std::size_t trace_lines = 0;          // trace records written, kept or not
  std::vector<LedgerStop> ledger_stops;
  // The due check ran and found nothing due: the loan gets no entry. The
  // procedure says so in its call record.
  bool not_due = false;
  // The clerk skipped the period for the loan: the call ran as usual, and
  // its entries are not booked (a close adds its interest to the balance).
  bool skipped = false;
  // What the call did, for posting the period (valid when it finished), and
  // the loan's balance on its class's capital concept as the call found it
  // (O_SLDMSP; 0 when none is stored), and whether one is stored.
  host::CallRecord record;
  host::Real balance = 0;
  bool balance_stored = false;
};

// What a failed ledger statement does to the run.
enum class LedgerErrorPolicy {
  kStop,      // end the run, writing nothing
  kContinue,  // go on; the loan is liquidated without its ledger
  kAsk,       // ask the user (see LiquidationOptions::ask)
};

struct LiquidationOptions {
  std::string db;           // the database, as open_database takes it
  std::string period;       // CPR.periodo
  unsigned threads = 1;     // as liquidation_threads() gives them
  bool dry_run = false;     // compute everything, write nothing
  bool keep_trace = false;  // keep the trace records for the observer
  LedgerErrorPolicy on_ledger_error = LedgerErrorPolicy::kStop;
  // For kAsk: the user's answer to a stop message, about `loan`.
  std::function<host::StopAnswer(const host::MspRecord& loan, const LedgerStop& stop)> ask;
  // The connections' statement cache; kPreparedEachTime, the plain driver,
  // is for measuring what the cache saves.
  Statements statements = Statements::kKeptPrepared;
  // Whether each block's ledger movements and balances are read with it.
  // false: each loan's ledger and balance are read by their own statements;
  // for measuring what the block reads save.
  bool read_blocks = true;
  // With dry_run: a look at the period rather than a rehearsal of its run,
  // for the check of a payroll. A closed period is looked at as any other,
  // and a loan whose call fails, or leaves an amount that is not finite, is
  // handed to the observer with why (LoanResult::failure) instead of ending
  // the run. A failure of the database, or a user's end at a stop message,
  // still ends it.
  bool look_only = false;
};

// The threads a liquidation asked for `asked` runs on: what the program's
// --threads and Python's `threads` mean alike. 0 asks for one per core; a run
// uses at most one per core, since more would only wait, each on a
// connection of its own, and at most one per loan of a block. The run itself
// takes LiquidationOptions::threads as given, from 1 to a block's loans, so
// that a test may run more threads than the machine has cores.
unsigned liquidation_threads(unsigned asked);

// One loan's outcome.
struct LoanResult {
  host::MspRecord loan;                  // as the run read it
  std::vector<host::TabNEntry> entries;  // in the order the procedure gave them
  CallEffects call;
  // In a look-only run, why the loan's result is not one a run would take:
  // the call's failure as it describes it, or an amount that is not finite;
  // empty when it is.
  std::string failure = {};
};

// The entries booked under one entry code (the first four characters of a
// concept code).
struct ConceptTotal {
  std::string concept_code;
  std::size_t entries = 0;
  double total = 0;
  // The concepts of the classes booked under this code, when more than one:
  // their entries cannot be told apart, and the total is theirs together.
  std::vector<std::string> concept_codes = {};
};

struct LiquidationSummary {
  std::string period;
  std::size_t loans = 0;
  std::size_t not_due = 0;
  // The loans the clerk skipped in the period, and why.
  std::vector<std::pair<std::string, std::string>> skipped;
  // The loans of the payroll type that have ended, which the run left out.
  std::size_t ended = 0;
  std::size_t entries = 0;
  std::size_t stored = 0;  // loan records stored with a new installment
  std::size_t trace_lines = 0;
  std::size_t ledger_errors = 0;            // failed ledger statements the run went on after
  std::vector<ConceptTotal> concepts = {};  // by concept code
};

class LiquidationObserver {
 public:
  virtual ~LiquidationObserver() = default;
  // The run has begun on `loans` loans.
  virtual void started(std::size_t /*loans*/) {}
  // A loan's result, in loan order, once its block has been written.
  virtual void loan_done(const LoanResult& result) = 0;
  // `done` of `total` loans are done.
  virtual void progress(std::size_t /*done*/, std::size_t /*total*/) {}
  // Every loan is written into the run's transaction, which commits next.
  virtual void committing() {}
};

// The run ended without writing anything; the message says why and, when a
// loan caused it, names the loan.
class LiquidationError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The period asked for does not exist (table cpr); what() names it.
class UnknownPeriod : public LiquidationError {
 public:
  using LiquidationError::LiquidationError;
};

// A look-only run whose connections could not all read one state of the
// database: a writer committed while they opened (SQLite, where they share
// no snapshot). Thrown before the first loan is handed to the observer.
class LookOutdated : public LiquidationError {
 public:
  using LiquidationError::LiquidationError;
};

// Liquidates `options.period`. Throws LiquidationError (UnknownPeriod for a
// period that does not exist), PeriodStateError
// (sqlhost/periods.h) for a period closed or ending on or before the last
// closed one of its payroll type (unless the run only looks), or DbError for a database that cannot
// be used; whichever it is, nothing is written.
LiquidationSummary liquidate(const LiquidationOptions& options, LiquidationObserver& observer);

}  // namespace sqlhost
