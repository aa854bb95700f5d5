// SPDX-License-Identifier: Apache-2.0
// The questions after payday on a closed payroll: one loan's statement and
// the account of its closed period, which read by key and should answer as
// fast whatever the payroll's size,
// and the report of what is owed, which reads every balance once beside a
// dry run of the next period and should cost about one read of them.
#pragma once

#include <filesystem>
#include <string>

#include "child_process.h"

namespace bench {

struct ReviewTiming {
  ChildRun statement;           // `tavek statement --loan`, the median of a few
  ChildRun explain;             // `tavek explain --db` of the loan in its closed period, likewise
  std::string explained;        // that period
  ChildRun outstanding;         // `tavek report --outstanding`
  ChildRun dry_run;             // `tavek liquidate --dry-run` of each next period, together
  double balances_seconds = 0;  // every loan's balance read once, bare
  std::size_t balances = 0;
};

// Times them on `db`, whose periods are liquidated and closed: the next
// period of each payroll type is added first, for the report's dry run.
ReviewTiming time_review(const std::string& tavek, const std::string& db, std::size_t loans,
                         const std::filesystem::path& dir);

}  // namespace bench
