// SPDX-License-Identifier: Apache-2.0
#include "loan_show_command.h"

#include <fmt/format.h>
#include <fmt/ostream.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <iostream>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <tuple>
#include <vector>

#include "cli/exit_status.h"
#include "host/text.h"
#include "loan_subcommands.h"
#include "output_files.h"
#include "schedule_command.h"
#include "sqlhost/loan_write.h"
#include "sqlhost/loans.h"
#include "sqlhost/periods.h"
#include "sqlhost/schema.h"
#include "sqlhost/stored_loan.h"
#include "usage.h"

namespace cli {

namespace {

// Shows one loan as a table, as JSON, or its history alone as CSV, and writes nothing to the
// database. read_shown gathers the stored facts and merges postings, payments, skips, changes and
// settlements into one dated history. read_ahead then projects what is still to come, and needs
// the state and balance read before it. The result passes as one Shown to the printers, which do
// no reading of their own.
std::string amount(double value) { return fmt::format("{:.2f}", value); }
// One line of the loan's history.
struct Event {
  // The day the event is sorted and shown under. Which day that is depends on the kind: a posted
  // period goes by its end, a skip or a change by the start of its period.
  host::DaySerial date = 0;
  std::string recorded;  // orders events of one day
  std::string kind;      // "posted", "payment", "skip", "change", "settlement", "write-off"
  std::string period;
  // Empty when the kind of event has no amount, which the printers keep apart from an amount of 0.
  std::optional<double> amount;
  std::optional<double> balance;  // after it
  std::string detail;
};

// Where the loan is heading, from its schedule as `tavek schedule` makes it.
struct Ahead {
  std::size_t left = 0;          // installments still to come
  std::string next_period;       // the first with something due
  host::DaySerial next_due = 0;  // its last day
  std::string payoff_period;     // the next period
  double payoff = 0;             // the balance with that period's interest and surcharge
  std::string why_none;          // why there is no schedule
};

// Everything the printers need. read_shown fills all but `ahead`, which run_loan_show adds
// afterwards.
struct Shown {
  sqlhost::ServicedLoan loan;
  std::vector<sqlhost::PostedPeriod> posted;
  std::vector<Event> history;
  std::string skipped_next;  // the next period, when it is skipped
  Ahead ahead;
};

Shown read_shown(const LoanShowOptions& options) {
  Shown shown;
  const auto db = sqlhost::open_database(options.target.db);
  sqlhost::require_schema(*db);
  // Begun before the first read of the loan, so that its balance, payments and postings agree with
  // one another even when another command commits in between.
  db->begin_snapshot({});
  sqlhost::Transaction transaction{*db};
  // Read without a row lock: nothing is changed here, so there is no reason to hold up a command
  // that writes.
  shown.loan = sqlhost::read_serviced_loan(*db, options.target.loan, sqlhost::RowLock::kNone);
  const auto& number = options.target.loan;
  shown.posted = sqlhost::read_posted_periods(*db, number);
  for (const auto& p : shown.posted) {
    std::vector<std::string> entries;
    for (const auto& e : p.entries)
      entries.push_back(fmt::format("{} {}", e.concept_code, amount(e.amount)));
    // The line shows the sum of the period's entries, and its detail lists them one by one:
    // entries of 100.00 and 12.50 give an amount of 112.50. A posted period without entries still
    // gets a line, with 0.00 and "nothing due".
    double due = 0;
    for (const auto& e : p.entries) due += e.amount;
    // Dated by the period's end, so a change that takes effect at the start of the same period
    // sorts ahead of the posting it affects.
    shown.history.push_back(
        {.date = p.f_fin,
         .recorded = p.closed,
         .kind = "posted",
         .period = p.period,
         .amount = due,
         .balance = p.balance_after,
         .detail = entries.empty() ? "nothing due" : fmt::format("{}", fmt::join(entries, ", "))});
  }
  for (const auto& pay : sqlhost::read_payments(*db, number))
    shown.history.push_back(
        {.date = pay.date,
         .recorded = pay.recorded,
         .kind = "payment",
         .period = {},
         .amount = pay.amount,
         .balance = pay.balance_after,
         .detail =
             fmt::format("{}{}; installment {} to {}",
                         pay.reference.empty() ? "" : fmt::format("reference {}, ", pay.reference),
                         pay.then, amount(pay.installment_before), amount(pay.installment_after))});
  // Skips and changes name a period and no day, so they take the period's first day from this map.
  // Looking up a code that is not listed yields day 0, which puts the event at the head of the
  // history.
  std::map<std::string, host::DaySerial> starts;
  for (const auto& p : sqlhost::list_periods(*db)) starts[p.code] = p.dates.F_Ini;
  // The next period the loan's payroll type will post, and whether the
  // loan skips it.
  const auto to_post = sqlhost::periods_to_post(*db, shown.loan.payroll_type);
  const auto skips = sqlhost::read_skips(*db, number);
  // Guards front() below, since there may be no period left to post.
  if (!to_post.empty()) {
    for (const auto& skip : skips) {
      // Only a skip of the very next period counts for the state line; later ones appear in the
      // history alone.
      if (skip.period != to_post.front().code) continue;
      shown.skipped_next = skip.reason.empty()
                               ? fmt::format("skipped in {}", skip.period)
                               : fmt::format("skipped in {} ({})", skip.period, skip.reason);
    }
  }
  for (const auto& skip : skips)
    shown.history.push_back({.date = starts[skip.period],
                             .recorded = skip.recorded,
                             .kind = "skip",
                             .period = skip.period,
                             .amount = std::nullopt,
                             .balance = std::nullopt,
                             .detail = skip.reason});
  for (const auto& change : sqlhost::read_changes(*db, number))
    shown.history.push_back(
        {.date = starts[change.from_period],
         .recorded = change.recorded,
         .kind = "change",
         .period = change.from_period,
         .amount = std::nullopt,
         .balance = std::nullopt,
         .detail =
             fmt::format("rate {} to {}, installment {} to {}, term {} to {}, class {} to {}",
                         change.rate_before, change.rate_after, amount(change.installment_before),
                         amount(change.installment_after), change.term_before, change.term_after,
                         change.class_before, change.class_after)});
  // A settlement with a date of its own is placed there, and one without a date goes to the start
  // of its period. Undone settlements stay in the history, marked as such, so the line that took
  // the balance off is still explained.
  for (const auto& settled : sqlhost::read_settlements(*db, number))
    shown.history.push_back(
        {.date = host::holds_date(settled.date) ? settled.date : starts[settled.period],
         .recorded = settled.recorded,
         .kind = settled.mode,
         .period = settled.period,
         .amount = settled.amount,
         .balance = std::nullopt,
         .detail = fmt::format("{}{}", settled.reason, settled.undone ? " (undone)" : "")});
  // Oldest first; on one day, in the order they were recorded.
  std::ranges::stable_sort(shown.history, [](const Event& a, const Event& b) {
    // The day decides first, then the recorded text. Events equal in both keep the order in which
    // they were added above, because the sort is stable: postings, payments, skips, changes,
    // settlements.
    return std::tie(a.date, a.recorded) < std::tie(b.date, b.recorded);
  });
  return shown;
}

// The loan's schedule, made on its own connection as `tavek schedule` makes
// it: how many installments are left, when the next falls due, and what
// paying the loan off at the next period's end would take.
Ahead read_ahead(const LoanShowOptions& options, const Shown& shown) {
  Ahead ahead;
  // A loan that has ended, or one without a balance row, has nothing to project, so the reason is
  // given in place of a schedule.
  if (shown.loan.state.state != sqlhost::LoanState::kActive) {
    ahead.why_none = fmt::format("the loan is {}", sqlhost::state_name(shown.loan.state.state));
    return ahead;
  }
  if (!shown.loan.balance) {
    ahead.why_none = fmt::format("no balance row on its capital concept {} (table saldo)",
                                 shown.loan.capital_concept);
    return ahead;
  }
  // Whatever goes wrong in the projection becomes a note, so a loan whose schedule cannot be made
  // is still shown with its terms and history.
  try {
    const auto projection =
        project_stored_loan(sqlhost::read_loan_ahead(options.target.db, options.target.loan),
                            {.periods = schedule::kUntilPaidLimit, .until_paid = true});
    // Leaves before front() is called on an empty list.
    if (projection.periods.empty()) {
      ahead.why_none = "nothing is left to pay";
      return ahead;
    }
    const auto& first = projection.periods.front();
    // This is the first period of the schedule even when nothing is due in it, so it can come
    // before next_period: with the first period skipped, the payoff is given for that one and the
    // next due date for a later one.
    ahead.payoff_period = first.period.code;
    // What the run of the next period would deduct to settle the loan: its
    // balance now and the period's interest and surcharge on it.
    ahead.payoff = projection.start.loan.balance + first.interest() + first.surcharge();
    for (const auto& period : projection.periods) {
      if (period.due() <= 0) continue;
      // Tests the count before raising it, so the first period with something due sets the next
      // due date and the others are only counted: dues of 0, 50 and 50 leave 2 installments, the
      // next in the second period.
      if (ahead.left++ == 0) {
        ahead.next_period = period.period.code;
        ahead.next_due = period.period.record.F_Fin;
      }
    }
    // Here the note goes with a schedule and does not replace it: the counts and the payoff above
    // stay filled. A reason for stopping early is passed on as it is; without one, a loan still
    // owing ran through all the periods allowed.
    if (!projection.paid_off && projection.stopped_early.empty())
      ahead.why_none = fmt::format("not paid off within {} periods", projection.periods.size());
    else if (!projection.stopped_early.empty())
      ahead.why_none = projection.stopped_early;
  } catch (const std::exception& e) {
    ahead.why_none = fmt::format("no schedule: {}", e.what());
  }
  return ahead;
}

// Counts posted periods that had entries. Three closed periods, one of them with nothing due, make
// 2 installments deducted, though the history has three lines.
std::size_t deducted(const Shown& shown) {
  return static_cast<std::size_t>(std::ranges::count_if(
      shown.posted, [](const sqlhost::PostedPeriod& p) { return !p.entries.empty(); }));
}

std::string state_of(const Shown& shown) {
  const auto& state = shown.loan.state;
  // The skip is told only for an active loan; any other state is shown with its date, as in "STATE
  // on DATE".
  if (state.state == sqlhost::LoanState::kActive)
    return shown.skipped_next.empty() ? std::string{"active"}
                                      : fmt::format("active, {}", shown.skipped_next);
  return fmt::format("{} on {}", sqlhost::state_name(state.state),
                     host::iso_date_or_blank(state.date));
}

// Serves both the table and the CSV. The order of the cells must match the column names that
// print_table and run_loan_show pass along with the rows. A missing amount or balance gives an
// empty cell, and a real zero gives 0.00.
std::vector<std::string> history_row(const Event& e) {
  return {host::iso_date_or_blank(e.date),
          e.kind,
          e.period,
          e.amount ? amount(*e.amount) : std::string{},
          e.balance ? amount(*e.balance) : std::string{},
          e.detail};
}

void print_table(std::ostream& out, const Shown& shown) {
  const auto& loan = shown.loan;
  const auto& r = loan.record;
  // The text fields of the record are trimmed on the right before printing, so that padding does
  // not reach the output.
  fmt::print(out, "Loan {} of employee {}: class {}, payroll type {}\n",
             host::trim_right(r.N_Prestamo.view()), host::trim_right(r.Empleado.view()), loan.clase,
             loan.payroll_type);
  fmt::print(out,
             "  Terms:        {} lent on {} at {} % a year, term {} days, an installment every {} "
             "days, grace {} days, calendar {:?}, pay code {:?}, surcharge {} %\n",
             amount(r.Valor), host::iso_date_or_blank(r.F_Prestamo), r.I, r.Plazo, r.Amortizacion,
             r.Per_Gr_K, host::trim_right(r.Calendar.view()),
             host::trim_right(r.Pag_Interes.view()), r.Tasa_Adic);
  fmt::print(out, "  State:        {}\n", state_of(shown));
  // Having no balance row is told apart from a balance of 0.00, because without a row there is no
  // schedule either.
  fmt::print(out, "  Balance:      {}\n",
             loan.balance ? fmt::format("{} on {}", amount(*loan.balance), loan.capital_concept)
                          : fmt::format("none (no row on {})", loan.capital_concept));
  // An installment of 0 means that it has not been computed yet and not that nothing is due, so
  // the line says so.
  fmt::print(
      out, "  Installment:  {}\n",
      r.Cuota > 0 ? amount(r.Cuota) : std::string{"0.00: the next run computes it and stores it"});
  fmt::print(out, "  Installments: {} deducted, {} left\n", deducted(shown), shown.ahead.left);
  // This line and the next two appear only when there is something to tell; read_ahead leaves
  // their texts empty otherwise.
  if (!shown.ahead.next_period.empty())
    fmt::print(out, "  Next due:     {}, on {}\n", shown.ahead.next_period,
               host::iso_date_or_blank(shown.ahead.next_due));
  if (!shown.ahead.payoff_period.empty())
    fmt::print(out, "  Payoff:       {} at the end of {}\n", amount(shown.ahead.payoff),
               shown.ahead.payoff_period);
  if (!shown.ahead.why_none.empty()) fmt::print(out, "  Schedule:     {}\n", shown.ahead.why_none);
  fmt::print(out, "History:\n");
  std::vector<std::vector<std::string>> rows;
  for (const auto& e : shown.history) rows.push_back(history_row(e));
  if (rows.empty()) {
    fmt::print(out, "  nothing posted or recorded yet\n");
    return;
  }
  print_rows(out, ListFormat::kTable, {"date", "what", "period", "amount", "balance", "detail"},
             rows);
}

// Amounts go out as numbers just as they were read, without the rounding to two decimals that the
// table and the CSV apply.
nlohmann::json as_json(const Shown& shown) {
  const auto& loan = shown.loan;
  const auto& r = loan.record;
  // Turns an absent value into null, so a reader can tell no balance row from a balance of 0.
  const auto optional = [](const std::optional<double>& v) -> nlohmann::json {
    return v ? nlohmann::json(*v) : nlohmann::json(nullptr);
  };
  // Made an array from the start, so a loan without events gives [] and not null.
  auto history = nlohmann::json::array();
  for (const auto& e : shown.history)
    history.push_back({{"date", host::iso_date_or_blank(e.date)},
                       {"what", e.kind},
                       {"period", e.period},
                       {"amount", optional(e.amount)},
                       {"balance", optional(e.balance)},
                       {"detail", e.detail}});
  // With no payoff period the whole payoff is null, while next_due stays an object whose period is
  // then empty.
  return {{"loan", host::trim_right(r.N_Prestamo.view())},
          {"employee", host::trim_right(r.Empleado.view())},
          {"class", loan.clase},
          {"payroll_type", loan.payroll_type},
          {"terms",
           {{"amount", r.Valor},
            {"date", host::iso_date_or_blank(r.F_Prestamo)},
            {"rate", r.I},
            {"term", r.Plazo},
            {"every", r.Amortizacion},
            {"grace", r.Per_Gr_K},
            {"calendar", host::trim_right(r.Calendar.view())},
            {"pay_interest", host::trim_right(r.Pag_Interes.view())},
            {"surcharge", r.Tasa_Adic}}},
          {"state", sqlhost::state_name(loan.state.state)},
          {"skipped", shown.skipped_next},
          {"ended", host::iso_date_or_blank(loan.state.date)},
          {"capital_concept", loan.capital_concept},
          {"balance", optional(loan.balance)},
          {"installment", r.Cuota},
          {"installments_deducted", deducted(shown)},
          {"installments_left", shown.ahead.left},
          {"next_due",
           {{"period", shown.ahead.next_period},
            {"date", host::iso_date_or_blank(shown.ahead.next_due)}}},
          {"payoff", shown.ahead.payoff_period.empty()
                         ? nlohmann::json(nullptr)
                         : nlohmann::json{{"period", shown.ahead.payoff_period},
                                          {"amount", shown.ahead.payoff}}},
          {"schedule_note", shown.ahead.why_none},
          {"history", history}};
}

}  // namespace

int run_loan_show(const LoanShowOptions& options, std::ostream& out, std::ostream& err) {
  constexpr std::string_view kCommand = "loan show";
  Shown shown;
  try {
    shown = read_shown(options);
  } catch (const sqlhost::LoanRefused& e) {
    fmt::print(err, "tavek {}: {}\n", kCommand, e.what());
    return exit_status::kInputRefused;
  } catch (const sqlhost::DbError& e) {
    fmt::print(err, "tavek {}: {}\n", kCommand, e.what());
    return exit_status::kNothingWritten;
  }
  // Comes after read_shown because it decides from the state and the balance found there.
  shown.ahead = read_ahead(options, shown);
  const auto failure = write_to_output(out, "the loan", [&](std::ostream& to) {
    switch (options.format) {
      case ListFormat::kTable:
        print_table(to, shown);
        break;
      case ListFormat::kJson:
        fmt::print(to, "{}\n", as_json(shown).dump(2));
        break;
      case ListFormat::kCsv: {
        std::vector<std::vector<std::string>> rows;
        // The CSV holds the history alone, one row per event, and a loan without events has no
        // rows and no remark in their place.
        for (const auto& e : shown.history) rows.push_back(history_row(e));
        print_rows(to, ListFormat::kCsv, {"date", "what", "period", "amount", "balance", "detail"},
                   rows);
        break;
      }
    }
  });
  if (failure.empty()) return exit_status::kOk;
  fmt::print(err, "tavek {}: {}\n", kCommand, failure);
  // Output that cannot be shown is a plain failure here. tell_loan_done has a status of its own
  // for that case because its work is already committed.
  return exit_status::kNothingWritten;
}

void add_loan_show(CLI::App& loan, Runner& run) {
  auto o = std::make_shared<LoanShowOptions>();
  auto* command = loan.add_subcommand("show", "Show a loan: its terms, state, balance and history");
  add_loan_target(*command, o->target);
  add_choice(
      *command, "--format", o->format,
      {{"table", ListFormat::kTable}, {"csv", ListFormat::kCsv}, {"json", ListFormat::kJson}},
      "the loan as table (the default), json, or its history alone as csv");
  // Builds its footer without loan_footer, whose text speaks of a recorded transaction, which this
  // command does not make.
  command->footer(fmt::format(
      "The loan's terms (table msp), its state (active; paid off, settled or written off, with "
      "the date), its balance on its class's capital concept and its installment; how many "
      "installments were deducted (closed periods in which it had entries) and how many are "
      "left, when the next falls due and what paying it off at the end of the next period "
      "takes (its balance, with that period's interest and surcharge), from its schedule as "
      "tavek schedule makes it; and its history, oldest first: one line per closed period that "
      "posted it (its entries and its balance after) and per payment, skipped period, change of "
      "terms or settlement. Nothing is written. A loan that does not exist is refused "
      "(status {}).\n{}\n",
      exit_status::kInputRefused, exit_status::kHelp));
  // The shared options live on in the stored work, which runs after parsing has filled them.
  command->callback([&run, o] { run = [o] { return run_loan_show(*o, std::cout, std::cerr); }; });
}

}  // namespace cli
