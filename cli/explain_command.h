// SPDX-License-Identifier: Apache-2.0
// `tavek explain CASE` and `tavek explain --db D --period P --loan N`: why
// one loan of one period gets the amounts it gets, told step by step, on the
// in-memory host: a case file's loan, or a loan of the database as the
// period's run would see it, with nothing written.
#pragma once

#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

#include "explain/explain.h"
#include "sqlhost/posted_loan.h"
#include "sqlhost/stored_loan.h"

namespace cli {

enum class ExplainFormat { kText, kJson };

struct ExplainOptions {
  std::string case_file;  // `-`: standard input; empty with a database
  // A loan of the database: all three, and no case file.
  std::string db;
  std::string period;
  std::string loan;
  ExplainFormat format = ExplainFormat::kText;
};

// The account of a loan read out of the database, run on an in-memory host
// of its own as the period's run would run it: nothing is written anywhere.
explain::Account explain_loan(const sqlhost::LoanInPeriod& taken);

// A loan of the database explained in any period: one still to be posted
// as its run would now run it, one already posted as its liquidation saw
// it (sqlhost/posted_loan.h), with the entries the run wrote.
struct ExplainedLoan {
  sqlhost::LoanInPeriod taken;  // the loan as the account runs it
  explain::Account account;
  std::vector<std::string> notes;  // for the clerk: what the account reads that changed since
};

// Explains loan after loan of a database, each reader keeping its
// connection from one to the next (a connection costs more than a loan).
//
// Thread-safety: one thread at a time.
class LoanExplainer {
 public:
  explicit LoanExplainer(std::string db);

  // Throws sqlhost::LoanReadError (a period or loan that does not exist or
  // does not fit, a posted period never liquidated), LoanChangedError
  // (what the account needs changed since the liquidation, or it does not
  // give the entries the run wrote) or DbError, which spoils the explainer.
  ExplainedLoan explain(const std::string& period, const std::string& loan);

  // The loans as they stand, for whatever else reads them.
  sqlhost::StoredLoanReader& stored();

 private:
  std::string db_;
  // Each opened when first asked: a loan of a posted period is read whole
  // on the posted reader's connection, in the snapshot of its posting.
  std::unique_ptr<sqlhost::StoredLoanReader> stored_;
  std::unique_ptr<sqlhost::PostedLoanReader> posted_;
};

// Runs the case's loan traced and writes its account to `out`, as text or
// JSON; a fault goes to `err`, naming the case file, and leaves `out`
// untouched. A case file `-` is read from `in`. Returns the exit status.
//
// With a database the loan is read as the period's run reads it
// (sqlhost/stored_loan.h) and run on the in-memory host; the account's
// amounts are the entries the run would write. A period already posted is
// told as its liquidation saw it, and its amounts are those the run wrote:
// status 10 and what changed when that can no longer be. A loan whose class has a
// capital concept but no balance row is explained as the run liquidates it,
// with its balance read as 0, and a note on `err` says so.
int run_explain(const ExplainOptions& options, std::istream& in, std::ostream& out,
                std::ostream& err);

}  // namespace cli
