// SPDX-License-Identifier: Apache-2.0
// `tavek explain CASE` and `tavek explain --db D --period P --loan N`: why
// one loan of one period gets the amounts it gets, told step by step, on the
// in-memory host: a case file's loan, or a loan of the database as the
// period's run would see it, with nothing written.
#pragma once

#include <iosfwd>
#include <string>

#include "explain/explain.h"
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

// Runs the case's loan traced and writes its account to `out`, as text or
// JSON; a fault goes to `err`, naming the case file, and leaves `out`
// untouched. A case file `-` is read from `in`. Returns the exit status.
//
// With a database the loan is read as the period's run reads it
// (sqlhost/stored_loan.h) and run on the in-memory host; the account's
// amounts are the entries the run would write. A loan whose class has a
// capital concept but no balance row is explained as the run liquidates it,
// with its balance read as 0, and a note on `err` says so.
// The account of a loan read out of the database, run on an in-memory host
// of its own as the period's run would run it: nothing is written anywhere.
explain::Account explain_loan(const sqlhost::LoanInPeriod& taken);

int run_explain(const ExplainOptions& options, std::istream& in, std::ostream& out,
                std::ostream& err);

}  // namespace cli
