// SPDX-License-Identifier: Apache-2.0
// `tavek report --db DB --outstanding [--as-of P] [--format table|csv|json]`:
// every loan with a balance, what it deducts and what pays it off at the
// end of the next period, with totals by class and in all
// (sqlhost/outstanding.h). Nothing is written to the database.
#pragma once

#include <iosfwd>
#include <map>
#include <string>

#include "report_command.h"
#include "sqlhost/outstanding.h"

namespace cli {

struct OutstandingReportOptions {
  std::string db;
  std::string as_of;  // a closed period; empty: the balances as they stand
  ReportFormat format = ReportFormat::kTable;
  int decimals = 2;  // of the table's amounts
  unsigned threads = 1;
};

// The sums of a group of loans. Interest and pay-off are known only when
// every loan's next period is: a sum of some would pass for all.
struct OutstandingTotal {
  std::size_t loans = 0;
  double balance = 0;
  double interest = 0;
  double payoff = 0;
  std::size_t unknown = 0;  // loans with no next period
};

// Writes the loans to `out` as they come, then the totals by class and in
// all. Returns 0; 6 for an --as-of that does not exist; 9 for one that is
// not closed; 1 for a database that cannot be read, a next period whose dry
// run fails, or a report that cannot be written.
int run_outstanding(const OutstandingReportOptions& options, std::ostream& out, std::ostream& err);

}  // namespace cli
