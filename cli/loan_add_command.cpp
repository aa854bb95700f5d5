// SPDX-License-Identifier: Apache-2.0
#include "loan_add_command.h"

#include <fmt/format.h>
#include <fmt/ostream.h>

#include <CLI/CLI.hpp>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <nlohmann/json.hpp>

#include "audit_log.h"
#include "cli/exit_status.h"
#include "commit_interrupts.h"
#include "loan_command.h"
#include "loan_subcommands.h"
#include "schedule_command.h"
#include "sqlhost/loan_write.h"
#include "sqlhost/stored_loan.h"

namespace cli {

namespace {

// What the record of the command keeps of a new loan: every field it was
// given, before (none) and after.
std::string added_changes(const sqlhost::AddedLoan& added) {
  // The loan number is not among the fields, since the audit record carries it in `loan`. The
  // amount appears twice, as msp.valor and as the opening balance, whose name ends in the capital
  // concept the loan was put on.
  const auto& l = added.loan;
  const std::vector<sqlhost::FieldChange> fields{
      {"msp.empleado", {}, l.employee},
      {"msp.clase", {}, l.clase},
      {"msp.tipo_nomina", {}, l.payroll_type},
      {"msp.f_prestamo", {}, host::format_iso_date(l.date)},
      {"msp.valor", {}, l.amount},
      {"msp.i", {}, l.rate},
      {"msp.plazo", {}, std::int64_t{l.term}},
      {"msp.amortizacion", {}, std::int64_t{l.every}},
      {"msp.per_i", {}, std::int64_t{added.interest_every}},
      {"msp.per_gr_k", {}, std::int64_t{l.grace}},
      {"msp.pag_interes", {}, l.pay_interest.value_or("")},
      {"msp.cuota", {}, l.installment},
      {"msp.tasa_adic", {}, l.surcharge},
      {"msp.calendar", {}, l.calendar},
      {fmt::format("saldo.{}", added.capital_concept), {}, l.amount},
  };
  return sqlhost::changes_json(fields);
}

// For messages only: 1234.5 shows as 1234.50. The record of the command keeps the unrounded
// values.
std::string amount(double value) { return fmt::format("{:.2f}", value); }

// The loan's schedule in a few words, as `tavek schedule` projects it now
// that it is written: its installments, first and last, and the interest
// they carry; or why there is none.
std::string schedule_summary(const std::string& db, const sqlhost::AddedLoan& added) {
  // The loan is committed before this runs, so nothing may escape: a schedule that cannot be made
  // becomes a line of the summary, not a failure of the command.
  try {
    // Reads the loan back from the database, so it works only once the transaction that added it
    // is committed.
    const auto ahead = sqlhost::read_loan_ahead(db, added.loan.number);
    // Projects until the loan is paid off, or until kUntilPaidLimit periods have gone by;
    // `paid_off` tells which.
    const auto projection =
        project_stored_loan(ahead, {.periods = schedule::kUntilPaidLimit, .until_paid = true});
    std::size_t installments = 0;
    double interest = 0;
    const schedule::ProjectedPeriod* first = nullptr;
    const schedule::ProjectedPeriod* last = nullptr;
    for (const auto& period : projection.periods) {
      // Added before the test below, so interest of periods where nothing falls due counts too.
      // With dues of 0, 100, 0 and 100 there are two installments, the second period is the first,
      // the fourth is the last, and the interest is that of all four.
      interest += period.interest();
      if (period.due() <= 0) continue;
      ++installments;
      if (first == nullptr) first = &period;
      last = &period;
    }
    if (first == nullptr) return "  Schedule: nothing falls due in the periods ahead.\n";
    // Taken from the state after the first period with something due, because the stored
    // installment may still be 0 until the procedure has computed it.
    const double installment = first->after.record.Cuota;
    std::string text =
        fmt::format("  Schedule: {} installments, {} to {}, total interest {}{}.\n", installments,
                    first->period.code, last->period.code, amount(interest),
                    projection.paid_off ? "" : "; not paid off within the schedule");
    // Said only when the user gave no installment; otherwise the figure would repeat their own.
    if (added.loan.installment <= 0)
      text += fmt::format(
          "  Installment: {}, the one the procedure computes and stores in msp.cuota at the "
          "loan's first run (0 until then).\n",
          amount(installment));
    return text;
  } catch (const std::exception& e) {
    return fmt::format("  Schedule: cannot be made: {}\n", e.what());
  }
}

}  // namespace

// Works in three steps, each with its own failures: read the loans from the CSV or the options,
// write them with their records in one transaction, then tell what was done. A refusal in the
// first two leaves the database as it was.
int run_loan_add(const LoanAddOptions& options, std::istream& in, std::ostream& out,
                 std::ostream& err) {
  constexpr std::string_view kCommand = "loan add";
  std::vector<sqlhost::NewLoan> loans;
  // Stays empty for a loan given by options; it then also keeps the file name out of the messages
  // and the audit record.
  std::string file;
  try {
    if (!options.from_csv.empty()) {
      const bool from_input = options.from_csv == "-";
      file = from_input ? "standard input" : options.from_csv;
      std::ifstream opened;
      if (!from_input) {
        // Cleared first, so that an older error isn't blamed for a failed open.
        errno = 0;
        opened.open(options.from_csv, std::ios::binary);
        int error = opened ? 0 : errno;
        // On some systems a directory opens for reading without an error and fails only at the
        // first read, so it is asked about here.
        if (error == 0 && std::filesystem::is_directory(options.from_csv)) error = EISDIR;
        if (!opened || error != 0) {
          // A failed open that left errno at 0 is reported as EIO, since the text for 0 would
          // speak of success.
          fmt::print(err, "tavek {}: cannot read {}: {}\nnothing was written\n", kCommand,
                     options.from_csv, std::strerror(error != 0 ? error : EIO));
          return exit_status::kInputRefused;
        }
      }
      loans = sqlhost::read_new_loans(from_input ? in : opened, file);
    } else {
      // A copy, because the options are const and the date has to be put in.
      auto loan = options.loan;
      if (!options.date.empty()) {
        // A date that doesn't parse is thrown as a refusal and caught at the end of this same try,
        // so it ends like a bad CSV row. Without --date the loan keeps the date it came with.
        const auto day = host::parse_iso_date(options.date);
        if (!day)
          throw sqlhost::LoanRefused(
              fmt::format("--date {:?} is not a date YYYY-MM-DD", options.date));
        loan.date = *day;
      }
      loans.push_back(std::move(loan));
    }
  } catch (const sqlhost::LoanRefused& e) {
    fmt::print(err, "tavek {}: {}{}\nnothing was written\n", kCommand,
               file.empty() ? "" : file + ": ", e.what());
    return exit_status::kInputRefused;
  }

  CommitInterrupts interrupts{"tavek loan add: interrupted; nothing was written", out};
  std::vector<sqlhost::AddedLoan> added;
  try {
    // Everything up to commit() goes through this one write. If the third of three rows is
    // refused, the first two are not added either.
    sqlhost::LoanWrite write{options.db};
    for (const auto& loan : loans) added.push_back(sqlhost::add_new_loan(write.db(), loan));
    // Each loan's history begins with its addition: one record a loan,
    // all in the one transaction.
    std::vector<sqlhost::AuditRecord> records;
    for (const auto& each : added) {
      auto asked = audit_options(options.db);
      // A loan from a CSV also records the file and its line, so its history shows where it came
      // from.
      if (!file.empty()) {
        asked["from_csv"] = file;
        asked["line"] = each.loan.line;
      }
      records.push_back({.command = std::string{kCommand},
                         .options = asked.dump(),
                         .loan = each.loan.number,
                         .period = {},
                         .changes = added_changes(each)});
    }
    // commit() takes a record itself, so the others are appended first and the last is left for
    // it. With three loans, records 0 and 1 go here and record 2 below; with one loan the loop
    // does nothing.
    for (std::size_t i = 0; i + 1 < records.size(); ++i)
      sqlhost::append_audit(write.db(), records[i]);
    // The callback tells `interrupts` that the commit begins, from where its message that nothing
    // was written may no longer hold.
    write.commit(records.back(), [&] { interrupts.committing(); });
  } catch (const sqlhost::LoanRefused& e) {
    fmt::print(err, "tavek {}: {}{}\nnothing was written\n", kCommand,
               file.empty() ? "" : file + ": ", e.what());
    return exit_status::kInputRefused;
  } catch (...) {
    // Deals with whatever else was thrown. One loan is named by its number, even when it came from
    // a CSV; several are named by their file.
    return report_loan_failure(kCommand, loans.size() == 1 ? loans.front().number : file, err);
  }

  // The loans are in the database from here on. The text is built whole and handed over once, so a
  // failed output is dealt with in one place.
  std::string text;
  for (const auto& each : added) {
    const auto& l = each.loan;
    text += fmt::format(
        "Added loan {} of employee {}: class {}, payroll type {}, {} lent on {} at {} % a year, "
        "a balance of {} on {}.\n",
        l.number, l.employee, l.clase, l.payroll_type, amount(l.amount),
        host::format_iso_date(l.date), l.rate, amount(l.amount), each.capital_concept);
    text += schedule_summary(options.db, each);
  }
  return tell_loan_done(kCommand, text, out, err);
}

// Defines the options and, once they are parsed, leaves the work in `run`; nothing touches the
// database here.
void add_loan_add(CLI::App& loan, Runner& run) {
  // Shared, because the parser fills the fields after this function has returned and the stored
  // run still reads them later.
  auto o = std::make_shared<LoanAddOptions>();
  auto* command = loan.add_subcommand("add", "Add a new loan, with its balance row");
  command->add_option("--db", o->db, "SQLite file or PostgreSQL URI")->required();
  // Made before the other options, since each of them has to name it as excluded.
  auto* csv = command->add_option(
      "--from-csv", o->from_csv,
      "add the loans of this CSV file instead, one a row, its columns named after the options "
      "below without their dashes (- reads standard input)");
  // Adds an option that cannot be given along with --from-csv, so a loan never comes half from the
  // file and half from the command line.
  const auto named = [&](const std::string& name, auto& target, const std::string& what) {
    auto* option = command->add_option(name, target, what);
    option->excludes(csv);
    return option;
  };
  // Kept in a list instead of being marked required, which would demand them with --from-csv too,
  // where they are excluded.
  std::vector<CLI::Option*> required{
      named("--employee", o->loan.employee, "the employee (msp.empleado)"),
      named("--loan", o->loan.number, "the loan number, unique (msp.n_prestamo)"),
      named("--class", o->loan.clase, "the loan class (msp.clase, of table cmp)"),
      named("--amount", o->loan.amount, "the amount lent: msp.valor and the opening balance"),
      named("--rate", o->loan.rate, "the interest rate, percent a year (msp.i)"),
      named("--term", o->loan.term, "the term in days (msp.plazo): 360 for a year"),
      named("--every", o->loan.every,
            "days between two installments (msp.amortizacion; also msp.per_i)")};
  named("--type", o->loan.payroll_type,
        "the payroll type (msp.tipo_nomina; default: the one the class's loans are on)");
  named("--date", o->date, "the loan date, YYYY-MM-DD (msp.f_prestamo; default: today, UTC)");
  named("--installment", o->loan.installment,
        "the installment (msp.cuota; default 0: the first run computes it)");
  named("--calendar", o->loan.calendar,
        "how days are counted: J actual days, C the period's days, blank 30/360 (the default)");
  named("--grace", o->loan.grace, "grace on capital, in days (msp.per_gr_k; default 0)");
  named("--surcharge", o->loan.surcharge, "surcharge rate, percent (msp.tasa_adic; default 0)");
  named("--pay-interest", o->loan.pay_interest,
        "the pay code: A, V, or blank for no interest (msp.pag_interes; default A when the rate "
        "is above 0)");
  command->footer(loan_footer(fmt::format(
      "Writes the loan (table msp) and its balance row (table saldo: the amount, on the class's "
      "capital concept) together, after checking them as tavek import and tavek check would: a "
      "class, a payroll type or a loan number that does not exist or is in use, no installment "
      "and no term longer than the grace to compute one over, a calendar or pay code the run "
      "would not read as meant, a number out of range. msp.per_i takes the installment "
      "interval; f_ult_dscto and f_ult_int stay empty (the loan date). Without --installment "
      "the loan's installment is 0, and the procedure computes it and stores it at the loan's "
      "first run; the summary shows it as the schedule projects it, with the installments, the "
      "first and last period and the total interest. From --from-csv every loan or none is "
      "added, a refusal naming the line; each loan is recorded on its own.")));
  // The list is copied in, as it dies with this function; `run` is held by reference and must live
  // until the parse is over.
  command->callback([&run, o, required, csv] {
    if (csv->count() == 0) {
      for (const auto* option : required) {
        // `loan add --db D --employee 7` stops at --loan, the first one missing, with the parser's
        // own kind of error.
        if (option->count() == 0)
          throw CLI::RequiredError(fmt::format("{} (or --from-csv)", option->get_name()));
      }
    }
    run = [o] { return run_loan_add(*o, std::cin, std::cout, std::cerr); };
  });
}

}  // namespace cli
