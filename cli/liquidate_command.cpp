// SPDX-License-Identifier: Apache-2.0
#include "liquidate_command.h"

#include <fmt/format.h>
#include <fmt/ostream.h>

#include <filesystem>
#include <istream>
#include <map>
#include <optional>
#include <ostream>

#include "audit_log.h"
#include "check_command.h"
#include "cli/exit_status.h"
#include "entries_output.h"
#include "output_files.h"
#include "run_report.h"
#include "sqlhost/database.h"
#include "sqlhost/liquidation.h"
#include "sqlhost/periods.h"
#include "stop_question.h"
#include "trace_file.h"
#include "unknown_outcome.h"

namespace cli {

namespace {

// The run's report, with the payroll's warnings (RunWarnings) put in as
// soon as they are ready, between two blocks of loans, and at the latest
// as the run ends, before anything else is said of it.
class ReportWithWarnings final : public sqlhost::LiquidationObserver {
 public:
  // Keeps references only, so the report, the warnings and the stream must outlive the observer;
  // run_liquidate declares the first two before it.
  ReportWithWarnings(LiquidationReport& report, RunWarnings& warnings, std::ostream& err)
      : report_{report}, warnings_{warnings}, err_{err} {}

  // The report hears of the start first, and warnings that are ready already go out after it.
  void started(std::size_t loans) override {
    report_.started(loans);
    show(warnings_.take_if_ready());
  }
  void loan_done(const sqlhost::LoanResult& result) override { report_.loan_done(result); }
  // Warnings go out before the report draws its progress, so that the line is drawn again below
  // them instead of being left above.
  void progress(std::size_t done, std::size_t total) override {
    show(warnings_.take_if_ready());
    report_.progress(done, total);
  }
  // The warnings that are ready are shown before the report is told of the commit, so that they
  // don't come between the two.
  void committing() override {
    show(warnings_.take_if_ready());
    report_.committing();
  }
  // Takes the progress line off and says what is left of the warnings.
  void end_of_run() {
    // The line goes first, whether or not any warning is left: run_liquidate calls this on each
    // way out of the run, and the error or summary that follows must not land on a half-drawn
    // line.
    report_.clear_progress();
    show(warnings_.take());
  }

 private:
  // Shared by the hooks above. With no lines, or empty ones, it returns before clearing, so a poll
  // that finds nothing leaves the progress line alone.
  void show(const std::optional<std::string>& lines) {
    if (!lines || lines->empty()) return;
    report_.clear_progress();
    err_ << *lines;
  }

  LiquidationReport& report_;
  RunWarnings& warnings_;
  std::ostream& err_;
};

}  // namespace

// Gives the first reason found, as a sentence without the command's name, which the caller puts in
// front. It only looks at paths and opens nothing for writing, so it can run before any output is
// made.
std::string refused_outputs(const LiquidateOptions& options) {
  const bool trace_to_output = options.trace == "-";
  // Both spellings of standard output count here, since a caller may pass `-` as it was typed;
  // run_liquidate has made it empty by now.
  if (trace_to_output && (options.out.empty() || options.out == "-"))
    return "--trace - and the entries would both go to standard output, mixed: give the entries "
           "a file with --out FILE, or the trace one";
  // The pairs refer to the strings in `options` and copy nothing; the names in front are for the
  // message.
  const std::pair<const char*, const std::string&> outputs[] = {{"--out", options.out},
                                                                {"--trace", options.trace}};
  for (const auto& [option, path] : outputs) {
    // Standard output is no file, and a PostgreSQL database has no local file that an output could
    // overwrite.
    if (path.empty() || path == "-" || sqlhost::is_postgres_uri(options.db)) continue;
    // SQLite keeps its write-ahead log, shared memory and rollback journal beside the database
    // under these suffixes. For --db pay.db, --out pay.db-wal is refused as well as pay.db itself.
    for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
      const auto file = options.db + suffix;
      if (!same_file(path, file)) continue;
      // The empty suffix stands for the database file itself, which gets its own wording.
      if (*suffix == '\0') return fmt::format("{} {} is the database {}", option, path, file);
      return fmt::format("{} {} is {}, a file of the database", option, path, file);
    }
  }
  if (!options.out.empty() && std::filesystem::is_directory(options.out))
    return fmt::format("--out {} is a directory", options.out);
  // Devices are shared: --out /dev/null --trace /dev/null drops both.
  if (!options.out.empty() && !options.trace.empty() && !trace_to_output &&
      !written_through(options.out) && same_file(options.out, options.trace))
    return fmt::format("--out {} and --trace {} are the same file", options.out, options.trace);
  return {};
}

// Goes in a fixed order: refuse bad outputs, run and commit, record the command, close the trace,
// deliver the entries, show the summary. What fails before the commit says that nothing was
// written; what fails after it must say that the period is in the database.
int run_liquidate(const LiquidateOptions& asked, std::ostream& out, std::ostream& err,
                  std::istream& in) {
  // A copy, because `-` is turned into the empty path below while the caller's options are const.
  LiquidateOptions options = asked;
  if (options.out == "-") options.out.clear();  // standard output, as in every Unix tool
  // Checked before the trace or entries output is made, so a refused path is never opened.
  if (const auto refusal = refused_outputs(options); !refusal.empty()) {
    fmt::print(err, "tavek liquidate: {}\nnothing of period {} was written\n", refusal,
               options.period);
    return exit_status::kInputRefused;
  }
  // The count the run really uses. With --threads 64 where 8 is the limit, `threads` is 8 and the
  // note is printed; the default 0 is never above the result, so it prints none.
  const unsigned threads = sqlhost::liquidation_threads(options.threads);
  if (options.threads > threads)
    fmt::print(err, "note: --threads {}: this machine runs {} at once; the run uses {}\n",
               options.threads, threads, threads);
  sqlhost::LiquidationOptions run{.db = options.db,
                                  .period = options.period,
                                  .threads = threads,
                                  .dry_run = options.dry_run,
                                  .keep_trace = !options.trace.empty(),
                                  .on_ledger_error = options.on_ledger_error,
                                  .ask = nullptr};
  // An end chosen at the question and a plain failure both reach the last handler below as
  // exceptions; this flag tells them apart for the exit status.
  bool ended_by_user = false;
  if (options.can_ask) {
    // Captures by reference, which holds because `run` is used only while this frame lives.
    // Without a terminal to answer, `ask` stays null.
    run.ask = [&](const host::MspRecord& loan, const sqlhost::LedgerStop& stop) {
      const auto answer = ask_at_terminal(loan, stop, err, in);
      if (answer == host::StopAnswer::kEnd) ended_by_user = true;
      return answer;
    };
  }
  // What a check of the payroll finds, said once as the run goes.
  RunWarnings warnings{options.db, options.period, !options.trace.empty()};
  // Let go last: an interrupt held over the commit ends the program once the
  // outputs are in place and the summary is shown.
  CommitInterrupts interrupts{
      fmt::format("tavek liquidate: interrupted; nothing of period {} was written", options.period),
      out};
  // Locals are destroyed in reverse order, so the trace, entries and report declared from here on
  // go before `interrupts`. Moving them above it would let a held interrupt end the program too
  // early.
  std::optional<TraceFile> trace;
  if (!options.trace.empty()) trace.emplace(options.trace, out);
  EntriesOutput entries{options.out, out};
  LiquidationReport report{entries, options.format,   trace ? &*trace : nullptr, interrupts,
                           err,     options.progress, options.can_erase};
  ReportWithWarnings observer{report, warnings, err};
  sqlhost::LiquidationSummary summary;
  try {
    summary = sqlhost::liquidate(run, observer);
  } catch (const sqlhost::CommitOutcomeUnknown& e) {
    // Unlike the handlers below, this one must not say that nothing was written: the commit may
    // have gone through.
    observer.end_of_run();
    report_unknown_outcome(err, "liquidate", e, fmt::format("period {}", options.period),
                           "or run the period again, which replaces its entries");
    return exit_status::kOutcomeUnknown;
  } catch (const sqlhost::PeriodStateError& e) {
    observer.end_of_run();
    fmt::print(err, "tavek liquidate: {}\nnothing of period {} was written\n", e.what(),
               options.period);
    return exit_status::kPeriodState;
  } catch (const sqlhost::UnknownPeriod& e) {
    observer.end_of_run();
    fmt::print(err, "tavek liquidate: {}\nnothing of period {} was written\n", e.what(),
               options.period);
    return exit_status::kInputRefused;
  } catch (const OutputError& e) {
    // An --out or --trace that cannot be made as the run begins.
    observer.end_of_run();
    fmt::print(err, "tavek liquidate: {}\nnothing of period {} was written\n", e.what(),
               options.period);
    return exit_status::kInputRefused;
  } catch (const std::exception& e) {
    // The general handler has to stay last, or it would take the exceptions that have a status of
    // their own.
    observer.end_of_run();
    fmt::print(err, "tavek liquidate: {}\nnothing of period {} was written\n", e.what(),
               options.period);
    return ended_by_user ? exit_status::kEndedByUser : exit_status::kNothingWritten;
  }
  observer.end_of_run();
  // Starts true so that a dry run, which leaves no record, doesn't end as a failed one.
  bool recorded = true;
  if (!options.dry_run) {
    auto given = audit_options(options.db);
    given["period"] = options.period;
    // The resolved count goes in the record, not the one asked for, and of the trace only whether
    // there was one.
    given["threads"] = threads;
    given["trace"] = !options.trace.empty();
    // The period is committed by now, so a failure here undoes nothing; it is remembered and
    // turned into the exit status at the end.
    recorded = record_after_commit(options.db,
                                   {.command = "liquidate",
                                    .options = given.dump(),
                                    .loan = {},
                                    .period = summary.period,
                                    .changes = nlohmann::json{{"loans", summary.loans},
                                                              {"entries", summary.entries},
                                                              {"loans_stored", summary.stored}}
                                                   .dump()},
                                   "liquidate", err);
  }
  if (trace && trace->ok()) {
    // Closing can fail too, hence the second look at ok().
    trace->close();
    if (!trace->ok()) fmt::print(err, "{}\n", trace->warning());
  }
  // The period is in the database by now; only the report of it can fail.
  const auto output_failure = report.deliver_entries();
  print_summary(summary, !options.trace.empty(), options.dry_run, report.elapsed(), err);
  if (trace && !trace->ok())
    fmt::print(err, "the trace in {} is incomplete or missing; the entries are not affected\n",
               trace->where());
  // After a dry run nothing is in the database, so a failed output means nothing was written at
  // all. Otherwise the user is told that the period stands. This is tested before `recorded`, so
  // it decides the status when both failed.
  if (!output_failure.empty()) {
    fmt::print(err, "tavek liquidate: {}\n", output_failure);
    if (options.dry_run) return exit_status::kNothingWritten;
    fmt::print(err, "period {} was written to the database all the same (table liquidacion)\n",
               summary.period);
    return exit_status::kOutputFailed;
  }
  if (!recorded) {
    fmt::print(err, "period {} was written to the database all the same\n", summary.period);
    return exit_status::kOutputFailed;
  }
  return exit_status::kOk;
}

}  // namespace cli
