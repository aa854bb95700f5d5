// SPDX-License-Identifier: Apache-2.0
#include "close_command.h"

#include <fmt/format.h>
#include <fmt/ostream.h>

#include <ostream>

#include "audit_log.h"
#include "cli/exit_status.h"
#include "commit_interrupts.h"
#include "output_files.h"
#include "quoting.h"
#include "sqlhost/database.h"
#include "sqlhost/liquidation.h"
#include "sqlhost/periods.h"
#include "unknown_outcome.h"

namespace cli {

// Runs the close and the reopen of a period and turns their outcome into messages and an exit
// status. run_close and run_reopen set up the interrupt handling, let sqlhost do the work, and
// pass the result to tell_done, which adds the audit row and prints the summary. What is thrown on
// the way ends in report_period_failure, which has to be called from inside a catch block, since
// it rethrows the current exception to sort it by type.
int report_period_failure(std::string_view command, const std::string& period, std::ostream& err) {
  try {
    // Rethrowing lets both commands share one list of handlers behind their catch (...). With no
    // exception in flight this would call std::terminate.
    throw;
  } catch (const sqlhost::CommitOutcomeUnknown& e) {
    // The one handler that does not say "nothing was written", because here the commit may have
    // gone through.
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

// Records what a close or reopen committed, and tells it on `out`; one
// that cannot be recorded or told is done all the same, and says so
// (status 3).
int tell_done(const PeriodOptions& options, std::ostream& out, std::ostream& err,
              std::string_view command, const nlohmann::json& changes, const std::string& summary,
              std::string_view done) {
  // The audit row carries the period twice: within the options JSON and as a field of its own.
  auto asked = audit_options(options.db);
  asked["period"] = options.period;
  // The row is added before the summary is written, and a failure of either does not keep the
  // other from being tried.
  const bool recorded = record_after_commit(options.db,
                                            {.command = std::string{command},
                                             .options = asked.dump(),
                                             .loan = {},
                                             .period = options.period,
                                             .changes = changes.dump()},
                                            command, err);
  const auto failure =
      write_to_output(out, "the summary", [&](std::ostream& to) { to << summary; });
  // An empty `failure` means the summary was written. Status 0 needs both that and the audit row.
  if (failure.empty() && recorded) return exit_status::kOk;
  // A failed audit row was already reported by record_after_commit, so just the output failure is
  // told here.
  if (!failure.empty()) fmt::print(err, "tavek {}: {}\n", command, failure);
  fmt::print(err, "{} all the same\n", done);
  return exit_status::kOutputFailed;
}

}  // namespace

int run_close(const PeriodOptions& options, std::ostream& out, std::ostream& err) {
  // The message says nothing was written, which holds only until the commit; that is why
  // close_period is handed a callback to `committing`.
  CommitInterrupts interrupts{"tavek close: interrupted; nothing was written", out};
  try {
    const auto closed = sqlhost::close_period(options.db, options.period, TAVEK_VERSION,
                                              [&] { interrupts.committing(); });
    return tell_done(
        options, out, err, "close",
        {{"loans", closed.loans}, {"balances_moved", closed.balances_moved}},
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
    // No program version is passed here, unlike for close_period.
    const auto reopened =
        sqlhost::reopen_period(options.db, options.period, [&] { interrupts.committing(); });
    return tell_done(options, out, err, "reopen", {{"loans", reopened.loans}},
                     fmt::format("Reopened period {}: {} back as before its close; its entries "
                                 "are kept, and it may be liquidated and closed again.\n",
                                 reopened.period, counted(reopened.loans, "loan", "loans")),
                     fmt::format("period {} was reopened", reopened.period));
  } catch (...) {
    return report_period_failure("reopen", options.period, err);
  }
}

}  // namespace cli
