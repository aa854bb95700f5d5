// SPDX-License-Identifier: Apache-2.0
// `tavek simulate CASE`: one loan of one period on the in-memory host, or,
// with --periods or --until-paid, its repayment schedule over the periods
// that follow.
#pragma once

#include <iosfwd>
#include <optional>
#include <string>

namespace cli {

struct SimulateOptions {
  std::string case_file;  // `-`: standard input

  // The schedule: projected when periods or until_paid is given.
  std::optional<int> periods{};  // at most this many periods, the case's own first
  bool until_paid = false;       // stop after the period that pays the loan off
  std::string format{};          // table (when empty), csv or json
  std::string chart_file{};      // an SVG chart of the schedule, when given
};

// Runs one loan of one period on the in-memory host and writes the result as
// JSON to `out`; a fault goes to `err`, naming the case file, and leaves
// `out` untouched. A case file `-` is read from `in`. Returns the exit
// status.
//
// With a schedule asked for, the case's period is the first of the schedule
// and the periods after it are made from its payroll type; the schedule is
// written to `out` in the format asked for and the chart, if asked for, to
// its file (before anything is written to `out`).
int run_simulate(const SimulateOptions& options, std::istream& in, std::ostream& out,
                 std::ostream& err);

}  // namespace cli
