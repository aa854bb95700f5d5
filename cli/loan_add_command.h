// SPDX-License-Identifier: Apache-2.0
// `tavek loan add --db D (--employee E --loan N --class C --amount A --rate R
// --term DAYS --every DAYS [...] | --from-csv F)`: new loans with their
// balance rows, and the schedule each is heading for.
#pragma once

#include <iosfwd>
#include <optional>
#include <string>

#include "sqlhost/loan_add.h"

namespace cli {

struct LoanAddOptions {
  std::string db;
  sqlhost::NewLoan loan;
  std::string date;      // YYYY-MM-DD; empty: today
  std::string from_csv;  // a CSV of new loans in place of the options; -: standard input
};

int run_loan_add(const LoanAddOptions& options, std::istream& in, std::ostream& out,
                 std::ostream& err);

}  // namespace cli
