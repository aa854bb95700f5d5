// SPDX-License-Identifier: Apache-2.0
// `tavek loan show --db D --loan N [--format table|csv|json]`: a loan's
// terms, state, balance and installment, where it is heading, and its
// history, with nothing written.
#pragma once

#include <iosfwd>
#include <string>

#include "list_format.h"
#include "loan_command.h"

namespace cli {

struct LoanShowOptions {
  LoanTarget target;
  ListFormat format = ListFormat::kTable;
};

int run_loan_show(const LoanShowOptions& options, std::ostream& out, std::ostream& err);

}  // namespace cli
