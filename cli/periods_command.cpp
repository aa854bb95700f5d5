// SPDX-License-Identifier: Apache-2.0
#include "periods_command.h"

#include <fmt/format.h>
#include <fmt/ostream.h>

#include <optional>
#include <ostream>
#include <vector>

#include "audit_log.h"
#include "cli/exit_status.h"
#include "commit_interrupts.h"
#include "host/day_serial.h"
#include "output_files.h"
#include "quoting.h"
#include "schedule/next_period.h"
#include "sqlhost/database.h"
#include "sqlhost/periods.h"
#include "sqlhost/schema.h"
#include "test_hooks.h"
#include "unknown_outcome.h"

namespace cli {

namespace {

// Lists the payroll periods with their state, or adds the one that follows the latest of a payroll
// type; an empty add_next selects the listing. Adding happens in one transaction: add_next() reads
// the type, works out the next period, stores it with an audit record and prints it to `out`.
// run_periods() then checks that output and commits last, so a refusal or a failed output returns
// with the transaction uncommitted.
std::string state_of(const sqlhost::PeriodStatus& p) {
  // Loans that had ended by the period are counted apart, when there are any.
  const auto ended = p.ended > 0 ? fmt::format(", {} ended", p.ended) : std::string{};
  // Built before the switch because two states use it: a closed period repeats it after its
  // closing, as in "liquidated ...: 5 loans, 2 ended, 9 entries".
  const auto liquidated =
      fmt::format("liquidated {}: {}{}, {}", p.liquidated_at, counted(p.loans, "loan", "loans"),
                  ended, counted(p.entries, "entry", "entries"));
  switch (p.state) {
    case sqlhost::PeriodState::kOpen:
      return "open" + ended;
    case sqlhost::PeriodState::kLiquidated:
      return liquidated;
    case sqlhost::PeriodState::kClosed:
      return fmt::format("closed {} by tavek {}; {}", p.closed_at, p.closed_by, liquidated);
  }
  return {};
}

void list(sqlhost::Connection& db, std::ostream& out) {
  const auto periods = sqlhost::list_periods(db);
  // The first column starts at the 7 characters of its heading and grows to the longest code:
  // codes of 6 and 9 characters give a width of 9.
  std::size_t width = std::string_view{"periodo"}.size();
  for (const auto& p : periods) width = std::max(width, p.code.size());
  fmt::print(out, "{:<{}}  {:<4}  {:<10}  {:<10}  {}\n", "periodo", width, "type", "f_ini", "f_fin",
             "state");
  for (const auto& p : periods)
    fmt::print(out, "{:<{}}  {:<4}  {:<10}  {:<10}  {}\n", p.code, width, p.payroll_type,
               host::format_iso_date(p.dates.F_Ini), host::format_iso_date(p.dates.F_Fin),
               state_of(p));
}

// Adds the next period of the payroll type; the refusal's message, or empty.
std::string add_next(sqlhost::Connection& db, const PeriodsOptions& options, std::ostream& out) {
  const auto tnm = sqlhost::read_payroll_type(db, options.add_next);
  if (!tnm) return fmt::format("there is no payroll type {:?} (table tnm)", options.add_next);
  const schedule::PayrollType type{.code = options.add_next, .record = *tnm};
  // Holds the periods of all payroll types, not just this one; the schedule calls are given the
  // type along with the list.
  std::vector<schedule::Period> existing;
  for (const auto& p : sqlhost::list_periods(db))
    existing.push_back({.code = p.code, .payroll_type = p.payroll_type, .record = p.dates});
  const auto latest = schedule::latest_period(type, existing);
  if (!latest)
    return fmt::format(
        "payroll type {} has no period yet to follow: import its first one (tavek import --db "
        "DB cpr FILE)",
        options.add_next);
  const auto next = schedule::next_period(type, *latest, existing, options.code);
  sqlhost::add_period(db, next.code, next.payroll_type, next.record);
  // Recorded with the period, in its transaction.
  auto given = audit_options(options.db);
  given["add_next"] = options.add_next;
  // Recorded just when the user gave it; a code made from the dates appears in the record's
  // `period` instead.
  if (options.code) given["code"] = *options.code;
  sqlhost::append_audit(
      db, {.command = "periods --add-next",
           .options = given.dump(),
           .loan = {},
           .period = next.code,
           .changes = nlohmann::json{{"payroll_type", next.payroll_type},
                                     {"f_ini", host::format_iso_date(next.record.F_Ini)},
                                     {"f_fin", host::format_iso_date(next.record.F_Fin)}}
                          .dump()});
  fmt::print(out, "Added period {} of payroll type {}: {} to {}, after {}.\n", next.code,
             next.payroll_type, host::format_iso_date(next.record.F_Ini),
             host::format_iso_date(next.record.F_Fin), latest->code);
  // Empty tells the caller to go on to the commit; any text makes it stop.
  return {};
}

}  // namespace

int run_periods(const PeriodsOptions& options, std::ostream& out, std::ostream& err) {
  // Declared outside the try block so that it outlives the database and the transaction and still
  // exists in the handlers below. A listing leaves it empty.
  std::optional<CommitInterrupts> interrupts;
  try {
    const auto db = sqlhost::open_database(options.db);
    sqlhost::require_schema(*db);
    if (options.add_next.empty()) {
      // Nothing is written: a list that is lost is a run that failed.
      const auto failure =
          write_to_output(out, "the periods", [&](std::ostream& to) { list(*db, to); });
      if (failure.empty()) return exit_status::kOk;
      fmt::print(err, "tavek periods: {}\n", failure);
      return exit_status::kNothingWritten;
    }
    // Only the added period is written: a listing ends at once.
    interrupts.emplace("tavek periods: interrupted; nothing was written", out);
    db->begin_write();
    sqlhost::Transaction transaction{*db};
    // Locked before add_next() reads the list: the new period is worked out from the latest one
    // there, and a period added meanwhile by another run would make that stale.
    sqlhost::lock_periods(*db);
    if (const auto refusal = add_next(*db, options, out); !refusal.empty()) {
      fmt::print(err, "tavek periods: {}\nnothing was written\n", refusal);
      return exit_status::kInputRefused;
    }
    // Interrupts wait from here, so that the new period is never told and
    // then not added. It is told before it is committed: one that cannot be
    // told is not added, rather than added unseen.
    interrupts->committing();
    // The callback writes nothing, as add_next() has already put the text in `out`; the call is
    // made for its verdict on the stream.
    if (const auto failure = write_to_output(out, "the new period", [](std::ostream&) {});
        !failure.empty()) {
      fmt::print(err, "tavek periods: {}\nnothing was written\n", failure);
      return exit_status::kNothingWritten;
    }
    transaction.commit();
    return exit_status::kOk;
  } catch (const schedule::PeriodError& e) {
    fmt::print(err, "tavek periods: {}\nnothing was written\n", e.what());
    return exit_status::kInputRefused;
  } catch (const sqlhost::CommitOutcomeUnknown& e) {
    // The commit may have gone either way, so this path does not say that nothing was written and
    // has a status of its own.
    report_unknown_outcome(err, "periods", e, "the new period", "tavek periods tells as well");
    return exit_status::kOutcomeUnknown;
  } catch (const sqlhost::DbError& e) {
    fmt::print(err, "tavek periods: {}\nnothing was written\n", e.what());
    return exit_status::kNothingWritten;
  }
}

}  // namespace cli
