// SPDX-License-Identifier: Apache-2.0
// `tavek loan change --db D --loan N [--rate R] [--installment X] [--term
// DAYS] [--class C] [--from P]`: new terms of a loan from the next period
// its payroll type runs.
#include <fmt/format.h>

#include <CLI/CLI.hpp>
#include <iostream>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>

#include "audit_log.h"
#include "cli/exit_status.h"
#include "commit_interrupts.h"
#include "loan_command.h"
#include "loan_subcommands.h"
#include "schedule/installment.h"
#include "schedule_command.h"
#include "sqlhost/loan_change.h"
#include "sqlhost/stored_loan.h"

namespace cli {

namespace {

// The terms are optional so that one not given differs from any value: a rate of 0 is a real
// change, while an empty rate keeps the present one.
struct LoanChangeOptions {
  LoanTarget target;
  std::optional<double> rate;
  std::optional<double> installment;
  std::optional<int> term;
  std::optional<std::string> loan_class;
  std::optional<std::string> from;
};

std::string amount(double value) { return fmt::format("{:.2f}", value); }

// The installments the loan's schedule deducts over its next `periods`
// periods, and the periods that hold its next `installments` (0: those of
// the whole schedule as it stands). The due dates do not hang on the
// amounts, so a probe with an installment too small to pay the loan off
// finds as many as are asked for.
struct Ahead {
  int periods = 0;
  int installments = 0;
};
// With `wanted` above 0 it stops at that installment; with 0 it goes to the end of the present
// schedule. It throws a refusal when either cannot be reached.
Ahead installments_ahead(const sqlhost::LoanAhead& ahead, int wanted) {
  auto probe = ahead;
  // Set on the copy only. With the real installment the loan might be paid off before `wanted` of
  // them were found.
  if (wanted > 0) probe.loan.record.Cuota = 1;
  const auto projection =
      project_stored_loan(probe, {.periods = schedule::kUntilPaidLimit, .until_paid = wanted == 0});
  // The counts below would otherwise describe where the projection was cut off, not where the loan
  // ends.
  if (wanted == 0 && !projection.paid_off)
    throw sqlhost::LoanRefused(
        "the loan's schedule does not pay it off, so it has no end to keep: give --installment "
        "or --term");
  Ahead found;
  for (const auto& period : projection.periods) {
    // Counts periods without a deduction too. With dues of 0, 50, 0, 50 and two wanted, it returns
    // 4 periods and 2 installments.
    ++found.periods;
    found.installments += period.due() > 0 ? 1 : 0;
    if (wanted > 0 && found.installments == wanted) return found;
  }
  // Reached with `wanted` above 0 only if the projection ran out of periods first.
  if (wanted > 0)
    throw sqlhost::LoanRefused(
        fmt::format("the loan's next {} installments do not fall within {} periods", wanted,
                    schedule::kUntilPaidLimit));
  return found;
}

// The installment that pays the balance off at the new rate: over the
// installments of the new term not yet deducted, or, with the term as it
// is, by the period the loan's schedule ends in now; through the
// procedure's own installment arithmetic (schedule/installment.h).
double installment_for(const std::string& db, const sqlhost::ServicedLoan& loan,
                       const sqlhost::ChangeAsked& asked, int deducted) {
  // The record's field may have blanks after the number; they are cut off before it is used as a
  // key.
  const std::string number{host::trim_right(loan.record.N_Prestamo.view())};
  // Reads the loan with its old terms, which is why run_loan_change calls this before
  // record_change.
  const auto ahead = sqlhost::read_loan_ahead(db, number);
  Ahead left;
  if (asked.term) {
    const auto every = loan.record.Amortizacion;
    // A term of 360 days with 60 of grace, every 30, holds (360 - 60) / 30 = 10 installments;
    // after 4 deducted, 6 are left. A part of an interval doesn't count, and an interval not above
    // 0 gives none, which the next test refuses.
    const int total = every > 0 ? (*asked.term - loan.record.Per_Gr_K) / every : 0;
    if (total - deducted <= 0)
      throw sqlhost::LoanRefused(fmt::format(
          "a term of {} days holds {} installments, and loan {} has had {} deducted: none would "
          "be left",
          *asked.term, total, number, deducted));
    left = installments_ahead(ahead, total - deducted);
  } else {
    // With the rate alone, the period the loan ends in now is kept, and only the size of the
    // installments may move.
    left = installments_ahead(ahead, 0);
  }
  // The calculation works on this copy of the loan's rows in memory, not on the database.
  host::MemoryHost memory;
  ahead.loan.load_into(memory);
  auto start = stored_case(ahead);
  // The new terms go on the starting case only. A rate not asked for stays as it is, so --term
  // alone is worked out at the present rate.
  start.loan.record.I = asked.rate.value_or(loan.record.I);
  if (asked.term) start.loan.record.Plazo = *asked.term;
  return schedule::installment_ending_within(memory, start, stored_timeline(ahead), left.periods,
                                             left.installments)
      .installment;
}

// Checks, computes and writes inside one try, so a refusal at any step before the commit leaves
// the loan with its old terms.
int run_loan_change(const LoanChangeOptions& options, std::ostream& out, std::ostream& err) {
  constexpr std::string_view kCommand = "loan change";
  const auto& number = options.target.loan;
  CommitInterrupts interrupts{"tavek loan change: interrupted; nothing was written", out};
  sqlhost::ChangeDone done;
  try {
    sqlhost::LoanWrite write{options.target.db};
    const auto loan = sqlhost::read_serviced_loan(write.db(), number);
    sqlhost::ChangeAsked asked{.rate = options.rate,
                               .installment = options.installment,
                               .term = options.term,
                               .loan_class = options.loan_class};
    // Runs before an installment is worked out, so it judges only what the user asked for.
    sqlhost::check_change(write.db(), loan, asked);
    const auto period = sqlhost::change_period(write.db(), loan, options.from);
    // An installment the user gave wins, and a new class alone leaves the installment as it is.
    if (!asked.installment && (asked.term || asked.rate)) {
      int deducted = 0;
      for (const auto& posted : sqlhost::read_posted_periods(write.db(), number))
        deducted += posted.entries.empty() ? 0 : 1;
      // Goes into `asked`, so it is recorded like one the user gave. `options.installment` stays
      // empty, and the audit options and the summary rely on that.
      asked.installment = installment_for(options.target.db, loan, asked, deducted);
    }
    done = sqlhost::record_change(write.db(), loan, asked, period);
    auto given = audit_options(options.target.db);
    given["loan"] = number;
    // The period found, even when --from was left out. The options after it are listed only if
    // given, so an installment worked out here is not passed off as asked for.
    given["from"] = period;
    if (options.rate) given["rate"] = *options.rate;
    if (options.installment) given["installment"] = *options.installment;
    if (options.term) given["term"] = *options.term;
    if (options.loan_class) given["class"] = *options.loan_class;
    // The record goes in with the change, so neither is in the database without the other.
    write.commit({.command = std::string{kCommand},
                  .options = given.dump(),
                  .loan = number,
                  .period = period,
                  .changes = sqlhost::changes_json(done.changes)},
                 [&] { interrupts.committing(); });
  } catch (...) {
    return report_loan_failure(kCommand, number, err);
  }
  // Works from the values before and after, not from the options: a term asked for again at its
  // present value gets no line, and an installment worked out here does.
  const auto& c = done.change;
  std::string text =
      fmt::format("Changed the terms of loan {} from period {}:\n", number, c.from_period);
  if (c.rate_after != c.rate_before)
    text += fmt::format("  rate         {} % to {} % a year\n", c.rate_before, c.rate_after);
  if (c.installment_after != c.installment_before)
    text += fmt::format("  installment  {} to {}{}\n", amount(c.installment_before),
                        amount(c.installment_after),
                        options.installment ? "" : ", which pays the balance off over the term");
  // Compared as stored, in days, so no rounding hides a change.
  if (c.term_after != c.term_before)
    text += fmt::format("  term         {} to {} days\n", c.term_before, c.term_after);
  if (c.class_after != c.class_before)
    text += fmt::format("  class        {} to {}\n", c.class_before, c.class_after);
  return tell_loan_done(kCommand, text, out, err);
}

}  // namespace

// Like the other loan subcommands, it only describes the options and leaves the work in `run`. An
// option left out keeps its field empty, which is how run_loan_change knows it wasn't asked for.
void add_loan_change(CLI::App& loan, Runner& run) {
  // Held by the callback and by the stored run, since both outlive this function.
  auto o = std::make_shared<LoanChangeOptions>();
  auto* command = loan.add_subcommand("change", "Give a loan new terms from the next period on");
  add_loan_target(*command, o->target);
  command->add_option("--rate", o->rate, "the new rate, percent a year (msp.i)");
  command->add_option("--installment", o->installment, "the new installment (msp.cuota)");
  command->add_option("--term", o->term,
                      "the new term in days from the loan's date (msp.plazo), its installments "
                      "every msp.amortizacion days");
  command->add_option("--class", o->loan_class, "the new loan class (msp.clase)");
  command->add_option("--from", o->from,
                      "the period the terms take effect from: the earliest of the loan's "
                      "payroll type not closed (the default)");
  command->footer(loan_footer(fmt::format(
      "The new terms are written to the loan at once and kept with those they replace (table "
      "prestamo_cambio); they take effect from the earliest period of the loan's payroll type "
      "not yet closed, the only one --from may name. --term or --rate without --installment "
      "sets the installment to the smallest whole one with which the loan's schedule pays the "
      "balance off at the new rate: over the installments of the new term not yet deducted "
      "(--term), or by the period the schedule ends in now (--rate alone); the one the "
      "procedure computes over those installments, unless the schedule needs a unit more. "
      "Refused (status {}): a loan that does not exist or has ended, nothing to change, a "
      "rate below 0, an installment or term not above 0, a term that leaves no installment, a "
      "class that does not exist or keeps its capital on another concept, no period not "
      "closed, a --from that is not that period, and a period already liquidated with the loan "
      "(close it first).",
      exit_status::kInputRefused)));
  // Runs when the command is parsed and only stores the work. The inner lambda takes its own share
  // of the options, so they are still there when it is called.
  command->callback([&run, o] { run = [o] { return run_loan_change(*o, std::cout, std::cerr); }; });
}

}  // namespace cli
