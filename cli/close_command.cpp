#include "close_command.h"

#include <fmt/format.h>
#include <fmt/ostream.h>

#include <CLI/CLI.hpp>
#include <iostream>
#include <memory>

#include "commands.h"
#include "commit_interrupts.h"
#include "exit_status.h"
#include "output_files.h"
#include "quoting.h"
#include "sqlhost/database.h"
#include "sqlhost/liquidation.h"
#include "sqlhost/periods.h"
#include "unknown_outcome.h"

namespace cli {

int report_period_failure(std::string_view command, const std::string& period, std::ostream& err) {
  try {
    throw;
  } catch (const sqlhost::CommitOutcomeUnknown& e) {
    report_unknown_outcome(err, command, e, fmt::format("the {} of period {}", command, period),
                           "tavek periods tells as well");
    return exit_status::kOutcomeUnknown;
  } catch (const sqlhost::PeriodStateError& e) {
    fmt::print(err, "tavek {}: {}\nnothing was written\n", command, e.what());
    return exit_status::kPeriodState;
  } catch (const sqlhost::StalePeriodError& e) {
    fmt::print(err, "tavek {}: {}\nnothing was written\n", command, e.what());
    return exit_status::kStale;
  } catch (const sqlhost::LiquidationError& e) {
    // The period does not exist (UnknownPeriod).
    fmt::print(err, "tavek {}: {}\nnothing was written\n", command, e.what());
    return exit_status::kInputRefused;
  } catch (const sqlhost::DbError& e) {
    fmt::print(err, "tavek {}: {}\nnothing was written\n", command, e.what());
    return exit_status::kNothingWritten;
  }
}

namespace {

// Tells on `out` what a close or reopen committed; one that cannot be told
// is done all the same, and says so (status 3).
int tell_done(std::ostream& out, std::ostream& err, std::string_view command,
              const std::string& summary, std::string_view done) {
  const auto failure =
      write_to_output(out, "the summary", [&](std::ostream& to) { to << summary; });
  if (failure.empty()) return exit_status::kOk;
  fmt::print(err, "tavek {}: {}\n{} all the same\n", command, failure, done);
  return exit_status::kOutputFailed;
}

}  // namespace

int run_close(const PeriodOptions& options, std::ostream& out, std::ostream& err) {
  CommitInterrupts interrupts{"tavek close: interrupted; nothing was written", out};
  try {
    const auto closed = sqlhost::close_period(options.db, options.period, TAVEK_VERSION,
                                              [&] { interrupts.committing(); });
    return tell_done(
        out, err, "close",
        fmt::format("Closed period {} at {}: {} posted, {} lowered by its capital entry.\n",
                    closed.period, closed.closed_at, counted(closed.loans, "loan", "loans"),
                    counted(closed.balances_moved, "balance", "balances")),
        fmt::format("period {} was closed", closed.period));
  } catch (...) {
    return report_period_failure("close", options.period, err);
  }
}

int run_reopen(const PeriodOptions& options, std::ostream& out, std::ostream& err) {
  CommitInterrupts interrupts{"tavek reopen: interrupted; nothing was written", out};
  try {
    const auto reopened =
        sqlhost::reopen_period(options.db, options.period, [&] { interrupts.committing(); });
    return tell_done(out, err, "reopen",
                     fmt::format("Reopened period {}: {} back as before its close; its entries "
                                 "are kept, and it may be liquidated and closed again.\n",
                                 reopened.period, counted(reopened.loans, "loan", "loans")),
                     fmt::format("period {} was reopened", reopened.period));
  } catch (...) {
    return report_period_failure("reopen", options.period, err);
  }
}

namespace {

void add_period_command(CLI::App& app, Runner& run, const std::string& name,
                        const std::string& description, const std::string& footer,
                        int (*command)(const PeriodOptions&, std::ostream&, std::ostream&)) {
  auto options = std::make_shared<PeriodOptions>();
  auto* sub = app.add_subcommand(name, description);
  sub->add_option("--db", options->db, "SQLite file or PostgreSQL URI")->required();
  sub->add_option("--period", options->period, "the period (CPR)")->required();
  sub->footer(fmt::format("{}\n{}\n", footer, exit_status::kHelp));
  sub->callback([&run, options, command] {
    run = [options, command] { return command(*options, std::cout, std::cerr); };
  });
}

}  // namespace

void add_close(CLI::App& app, Runner& run) {
  add_period_command(
      app, run, "close", "Post a liquidated period to its loans and mark it closed",
      fmt::format(
          "Posts the period's last liquidation, in one transaction, without running the "
          "procedure again: each loan's balance on its capital concept falls by the capital "
          "entry the run booked, its last deduction and interest dates move to the installment "
          "deducted and the last day interest was charged for, and the fields the run filled in "
          "the loan buffer only are stored. Refused, with nothing written, for a period never "
          "liquidated or closed already ({0}), with an earlier period of its payroll type still "
          "open ({0}), or when the loans, balances, ledger, run parameters, concept variables, "
          "classes, payroll type or period dates changed since its liquidation ({1}: liquidate "
          "it again).",
          exit_status::kPeriodState, exit_status::kStale),
      run_close);
}

void add_reopen(CLI::App& app, Runner& run) {
  add_period_command(
      app, run, "reopen", "Undo the close of the last closed period of a payroll type",
      fmt::format(
          "Puts every loan's balance and posted fields back as they were before the close, from "
          "what the close kept, and opens the period again; its entries are kept. Refused for a "
          "period that is not closed, or not the last closed of its payroll type ({}), and when "
          "a loan no longer holds what the close wrote ({}).",
          exit_status::kPeriodState, exit_status::kStale),
      run_reopen);
}

}  // namespace cli
