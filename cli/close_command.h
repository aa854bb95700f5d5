// SPDX-License-Identifier: Apache-2.0
// `tavek close --db DB --period P`: posts the period's last liquidation to
// its loans and marks it closed. `tavek reopen --db DB --period P` undoes
// the close of the last closed period of a payroll type.
#pragma once

#include <iosfwd>
#include <string>

namespace cli {

struct PeriodOptions {
  std::string db;
  std::string period;
};

int run_close(const PeriodOptions& options, std::ostream& out, std::ostream& err);
int run_reopen(const PeriodOptions& options, std::ostream& out, std::ostream& err);

// The exit status and message of a close or reopen that failed, for
// `command`; nothing was written. Rethrows what is not a failure of either.
int report_period_failure(std::string_view command, const std::string& period, std::ostream& err);

}  // namespace cli
