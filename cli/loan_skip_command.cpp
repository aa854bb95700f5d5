// SPDX-License-Identifier: Apache-2.0
// `tavek loan skip --db D --loan N --period P [--reason R]`: nothing
// deducted from the loan in P; `tavek loan unskip --db D --loan N --period
// P`: the skip taken back.
#include <fmt/format.h>

#include <CLI/CLI.hpp>
#include <iostream>
#include <memory>
#include <nlohmann/json.hpp>

#include "audit_log.h"
#include "cli/exit_status.h"
#include "commit_interrupts.h"
#include "loan_command.h"
#include "loan_subcommands.h"
#include "sqlhost/loan_skip.h"

namespace cli {

namespace {

// Both subcommands parse into this one struct and share run_loan_skip, whose `skip` flag picks the
// direction. Registering them only binds options and a callback; the work starts when main calls
// the stored Runner after parsing. The change and its audit record then go through a single
// LoanWrite, and an exception on the way becomes the status that report_loan_failure returns.
struct LoanSkipOptions {
  LoanTarget target;
  std::string period;
  // Stays empty for unskip, which registers no --reason.
  std::string reason;
};

int run_loan_skip(const LoanSkipOptions& options, bool skip, std::ostream& out, std::ostream& err) {
  const std::string_view command = skip ? "loan skip" : "loan unskip";
  const auto& number = options.target.loan;
  // Made outside the try block, so it outlives the LoanWrite, also while an exception unwinds it.
  CommitInterrupts interrupts{fmt::format("tavek {}: interrupted; nothing was written", command),
                              out};
  try {
    sqlhost::LoanWrite write{options.target.db};
    const auto loan = sqlhost::read_serviced_loan(write.db(), number);
    // Either branch yields a result with `changes`, so the audit and commit below serve both
    // directions.
    const auto done = skip ? sqlhost::record_skip(write.db(), loan, options.period, options.reason)
                           : sqlhost::take_back_skip(write.db(), loan, options.period);
    auto given = audit_options(options.target.db);
    given["loan"] = number;
    given["period"] = options.period;
    // An unskip record has no "reason" key; a skip without --reason still records it, as an empty
    // string.
    if (skip) given["reason"] = options.reason;
    // The interrupt line claims that nothing was written, which may stop being true once the
    // commit starts; the hook lets `interrupts` know of that moment.
    write.commit({.command = std::string{command},
                  .options = given.dump(),
                  .loan = number,
                  .period = options.period,
                  .changes = sqlhost::changes_json(done.changes)},
                 [&] { interrupts.committing(); });
  } catch (...) {
    // No exception is passed along, so this call has to stay inside the handler, where the current
    // one can still be rethrown.
    return report_loan_failure(command, number, err);
  }
  // Reached only after commit has returned. With loan 12, period P1 and reason "leave" the text
  // begins "Loan 12 is skipped in period P1 (leave):"; without a reason the parentheses go too.
  return tell_loan_done(
      command,
      skip ? fmt::format("Loan {} is skipped in period {}{}: its run books it no entry, and its "
                         "close adds the period's interest to the balance; the installment "
                         "falls due a period later.\n",
                         number, options.period,
                         options.reason.empty() ? "" : fmt::format(" ({})", options.reason))
           : fmt::format("Loan {} is no longer skipped in period {}: its run deducts it as "
                         "usual.\n",
                         number, options.period),
      out, err);
}

// Passed to fmt::format as an argument, not as part of the format string, so braces in this text
// would print literally.
constexpr std::string_view kInterestRule =
    "The period's run works the loan out as usual and books it no entry; closing the period "
    "adds the interest the run worked out to the balance on the capital concept and moves the "
    "interest date (msp.f_ult_int), and leaves the installment date (msp.f_ult_dscto) where it "
    "was: the interest is neither lost nor charged twice, the installment falls due a period "
    "later, and the loan ends a period later. No surcharge is charged for a skipped period. "
    "The run's summary names the loans skipped, with the reason.";

}  // namespace

void add_loan_skip(CLI::App& loan, Runner& run) {
  // Shared, because the parser fills these fields after this function has returned.
  auto o = std::make_shared<LoanSkipOptions>();
  auto* command = loan.add_subcommand("skip", "Deduct nothing from a loan in a period");
  add_loan_target(*command, o->target);
  command->add_option("--period", o->period, "the period (cpr.periodo)")->required();
  command->add_option("--reason", o->reason, "why, shown with the run (at most 255 bytes)");
  command->footer(loan_footer(fmt::format(
      "{} Refused (status {}): a loan that does not exist or has ended, a period that does not "
      "exist, is of another payroll type or is closed, one liquidated with the loan already "
      "(its entries deduct it: skip before the run), and a loan skipped or to be settled in the "
      "period already.",
      kInterestRule, exit_status::kInputRefused)));
  // Parsing only stores the inner closure. It holds its own copy of `o`, which keeps the options
  // alive until main runs it; `run` is captured by reference and must outlive the parse.
  command->callback(
      [&run, o] { run = [o] { return run_loan_skip(*o, true, std::cout, std::cerr); }; });
}

void add_loan_unskip(CLI::App& loan, Runner& run) {
  auto o = std::make_shared<LoanSkipOptions>();
  auto* command = loan.add_subcommand("unskip", "Take a loan's skipped period back");
  add_loan_target(*command, o->target);
  command->add_option("--period", o->period, "the period skipped")->required();
  command->footer(loan_footer(fmt::format(
      "The period's run deducts the loan as usual again. Refused (status {}): a loan not skipped "
      "in the period, a period closed, and one liquidated with the skip (it is closed as "
      "skipped).",
      exit_status::kInputRefused)));
  // The `false` selects the take-back path; lifetimes are as for skip.
  command->callback(
      [&run, o] { run = [o] { return run_loan_skip(*o, false, std::cout, std::cerr); }; });
}

}  // namespace cli
