// `tavek check --db DB [--period P]`: a payroll looked at before its run
// (sqlhost/review.h), one line a finding, errors before warnings.
#pragma once

#include <iosfwd>
#include <string>

namespace cli {

enum class CheckFormat { kText, kJson };

struct CheckOptions {
  std::string db;
  std::string period;  // empty: every payroll, without the loans' calls
  bool trace = false;  // the run will keep a trace
  CheckFormat format = CheckFormat::kText;
};

// Writes the findings to `out` and a count of them to `err`. Returns 0 when
// there are none, kCheckWarnings when there are only warnings, kCheckErrors
// when there is an error; 1 for a database that cannot be read, 6 for a
// period that does not exist.
int run_check(const CheckOptions& options, std::ostream& out, std::ostream& err);

// What liquidate says before its run: the findings of the rules that read the
// rows (the loans' calls are the run's own), each rule's first few, and how
// many more there are. Says nothing when the payroll cannot be read: the run
// then reports why.
void warn_before_run(const std::string& db, const std::string& period, bool trace_requested,
                     std::ostream& err);

}  // namespace cli
