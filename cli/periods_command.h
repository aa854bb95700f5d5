// SPDX-License-Identifier: Apache-2.0
// `tavek periods --db DB`: the payroll periods with their state.
// `tavek periods --db DB --add-next T [--code C]`: adds the period that
// follows the latest one of payroll type T.
#pragma once

#include <iosfwd>
#include <optional>
#include <string>

namespace cli {

struct PeriodsOptions {
  std::string db;
  std::string add_next;             // a payroll type; empty: list the periods
  std::optional<std::string> code;  // the new period's code; made from its dates when not given
};

int run_periods(const PeriodsOptions& options, std::ostream& out, std::ostream& err);

}  // namespace cli
