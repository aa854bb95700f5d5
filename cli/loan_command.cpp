// SPDX-License-Identifier: Apache-2.0
#include "loan_command.h"

#include <fmt/format.h>
#include <fmt/ostream.h>

#include <CLI/CLI.hpp>
#include <ostream>

#include "cli/exit_status.h"
#include "loan_subcommands.h"
#include "output_files.h"
#include "sqlhost/database.h"
#include "sqlhost/loan_write.h"
#include "unknown_outcome.h"

namespace cli {

// Registers the `loan` command with its subcommands and holds what several of them share: the
// target options, the help footer and the endings of a command that writes. Such a command does
// its work in a try block and, from the catch block, returns what report_loan_failure gives. Once
// committed, it returns what tell_loan_done gives.
void add_loan_target(CLI::App& command, LoanTarget& target) {
  command.add_option("--db", target.db, "SQLite file or PostgreSQL URI")->required();
  command.add_option("--loan", target.loan, "the loan number (MSP:N_Prestamo)")->required();
}

std::string loan_footer(std::string_view about) {
  return fmt::format(
      "{}\nEach loan command is one transaction, recorded with who ran it and what it changed "
      "(tavek history); one that is refused (status {}) or fails writes nothing.\n{}\n",
      about, exit_status::kInputRefused, exit_status::kHelp);
}

int report_loan_failure(std::string_view command, std::string_view loan, std::ostream& err) {
  try {
    // Rethrows the exception the caller is handling so that the handlers below can sort it by
    // type. Call this from inside a catch block: with no exception in flight, a bare throw ends
    // the program.
    throw;
  } catch (const sqlhost::CommitOutcomeUnknown& e) {
    // Kept apart from the handlers below, which promise that nothing was written: after this
    // exception nobody knows that yet.
    report_unknown_outcome(err, command, e, fmt::format("the {} of loan {}", command, loan),
                           "tavek history --loan tells as well");
    return exit_status::kOutcomeUnknown;
  } catch (const sqlhost::LoanRefused& e) {
    fmt::print(err, "tavek {}: {}\nnothing was written\n", command, e.what());
    return exit_status::kInputRefused;
  } catch (const sqlhost::DbError& e) {
    fmt::print(err, "tavek {}: {}\nnothing was written\n", command, e.what());
    return exit_status::kNothingWritten;
  }
}

int tell_loan_done(std::string_view command, const std::string& text, std::ostream& out,
                   std::ostream& err) {
  // An empty string from write_to_output means that the text was shown.
  const auto failure = write_to_output(out, "the summary", [&](std::ostream& to) { to << text; });
  if (failure.empty()) return exit_status::kOk;
  // The transaction is committed by now, so the message must keep the clerk from entering the same
  // work again.
  fmt::print(err, "tavek {}: {}\nit was written all the same\n", command, failure);
  return exit_status::kOutputFailed;
}

void add_loan(CLI::App& app, Runner& run) {
  auto* loan = app.add_subcommand(
      "loan",
      "Service a loan by hand: add one, show it, record a payment received outside payroll, "
      "skip a period, change its terms, settle it or write it off");
  // Exactly one subcommand must follow `loan`.
  loan->require_subcommand(1);
  loan->footer(std::string{exit_status::kHelp});
  add_loan_add(*loan, run);
  add_loan_show(*loan, run);
  add_loan_pay(*loan, run);
  add_loan_settle(*loan, run);
  add_loan_reactivate(*loan, run);
  add_loan_skip(*loan, run);
  add_loan_unskip(*loan, run);
  add_loan_change(*loan, run);
}

}  // namespace cli
