// SPDX-License-Identifier: Apache-2.0
// `tavek check --db DB [--period P]`: a payroll looked at before its run
// (sqlhost/review.h), one line a finding, errors before warnings.
#pragma once

#include <future>
#include <iosfwd>
#include <optional>
#include <string>

namespace cli {

enum class CheckFormat { kText, kJson };

struct CheckOptions {
  std::string db;
  std::string period;    // empty: every payroll, without the loans' calls
  bool trace = false;    // the run will keep a trace
  unsigned threads = 0;  // for the loans' calls, as liquidate's; 0: one per core
  CheckFormat format = CheckFormat::kText;
};

// Writes the findings to `out` and a count of them to `err`. Returns 0 when
// there are none, kCheckWarnings when there are only warnings, kCheckErrors
// when there is an error; 1 for a database that cannot be read, 6 for a
// period that does not exist.
int run_check(const CheckOptions& options, std::ostream& out, std::ostream& err);

// What liquidate says of the payroll as it runs: the findings of the rules
// that read the rows (the loans' calls are the run's own), each rule's first
// few, and how many more there are. They are looked for on a thread and a
// connection of their own while the run goes on, so that the run does not
// wait for a whole reading of the payroll first. Nothing when the payroll
// cannot be read: the run then reports why.
//
// Thread-safety: used from one thread; the check runs on its own.
class RunWarnings {
 public:
  RunWarnings(std::string db, std::string period, bool trace_requested);

  // The findings' lines if the check is done, the first time only; nullopt
  // while it runs, and once they are taken.
  std::optional<std::string> take_if_ready();
  // Waits for the check and takes its lines; empty once they are taken.
  std::string take();

 private:
  std::future<std::string> lines_;  // its destructor waits for the check
};

}  // namespace cli
