// SPDX-License-Identifier: Apache-2.0
// `tavek loan pay --db D --loan N --amount A --date D [--reference R]
// [--then shorter-term|lower-installment]`: a payment received outside
// payroll.
#pragma once

#include <iosfwd>
#include <string>

#include "loan_command.h"

namespace cli {

struct LoanPayOptions {
  LoanTarget target;
  double amount = 0;
  std::string date;  // YYYY-MM-DD
  std::string reference;
  std::string then = "shorter-term";
};

int run_loan_pay(const LoanPayOptions& options, std::ostream& out, std::ostream& err);

}  // namespace cli
