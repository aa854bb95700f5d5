// SPDX-License-Identifier: Apache-2.0
// `tavek schedule --db D --loan N`: where a loan of the database is heading,
// its repayment schedule over the periods ahead, with nothing written.
#pragma once

#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include "schedule/projection.h"
#include "sqlhost/stored_loan.h"

namespace cli {

struct ScheduleOptions {
  std::string db;
  std::string loan;                     // MSP:N_Prestamo
  std::optional<std::string> period{};  // the first period of the schedule, when given
  std::optional<int> periods{};         // at most this many periods
  bool until_paid = false;              // stop after the period that pays the loan off
  std::string format{};                 // table (when empty), csv or json
  std::string chart_file{};  // an SVG chart of the schedule, when given; -: standard output
  // Operations tried on the loan without writing them, in order:
  // pay=AMOUNT, skip=PERIOD, settle=PERIOD, rate=R, installment=X.
  std::vector<std::string> what_if{};
};

// Projects the loan as it stands in the database (sqlhost/stored_loan.h):
// through its payroll type's periods that are still to be posted, in the
// order of their dates, then through
// periods made after them (schedule/next_period.h), each liquidated and
// posted on a copy. Neither --periods nor --until-paid: until paid, at most
// schedule::kUntilPaidLimit periods. Writes the schedule to `out` in the
// format asked for, after the chart, if asked for, is in its file (a chart
// `-` goes to `out` instead of the schedule); a fault goes to `err` and
// leaves `out` untouched, and a schedule that cannot be written to `out`
// is a fault too (status 1). Returns the exit status.
//
// With options.period the schedule begins with that period, the loan as it
// stands: its first row is what liquidating that period now gives, and the
// periods of the type before it are left out (a loan first deducted there,
// or periods liquidated whose payroll is not final yet).
int run_schedule(const ScheduleOptions& options, std::ostream& out, std::ostream& err);

// The loan of `ahead` as a projection starts from, and the periods it goes
// through: what project_stored_loan projects.
schedule::LoanCase stored_case(const sqlhost::LoanAhead& ahead);
schedule::Timeline stored_timeline(const sqlhost::LoanAhead& ahead);

// Projects `ahead` over `horizon` as run_schedule does, on an in-memory
// host of its own. Throws as schedule::project does.
schedule::Projection project_stored_loan(const sqlhost::LoanAhead& ahead,
                                         const schedule::Horizon& horizon);

// Draws `projection` as an SVG chart into `path` (`-`: `out`), as every
// output goes (OutputFile). Throws OutputError.
void write_chart(const std::string& path, const schedule::Projection& projection,
                 std::ostream& out);

// The schedule in `format`: table (also when empty), csv or json.
void write_schedule(std::ostream& out, const schedule::Projection& projection,
                    const std::string& format);

}  // namespace cli
