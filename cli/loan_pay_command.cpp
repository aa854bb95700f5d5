// SPDX-License-Identifier: Apache-2.0
#include "loan_pay_command.h"

#include <fmt/format.h>
#include <fmt/ostream.h>

#include <CLI/CLI.hpp>
#include <iostream>
#include <memory>
#include <nlohmann/json.hpp>

#include "audit_log.h"
#include "cli/exit_status.h"
#include "commit_interrupts.h"
#include "loan_subcommands.h"
#include "schedule/installment.h"
#include "schedule_command.h"
#include "sqlhost/loan_pay.h"
#include "sqlhost/stored_loan.h"

namespace cli {

namespace {

// Records a payment received outside payroll and tells what it did to the balance, the installment
// and the end of the schedule. add_loan_pay binds the options and stores run_loan_pay as the work
// to run. That checks the payment, has installment_keeping_the_end work out a lower installment
// where one is asked for, records the payment and commits it with its audit entry. The summary is
// built after the commit, and heading projects the schedule again from what is then stored.
std::string amount(double value) { return fmt::format("{:.2f}", value); }

// The installment that pays the balance left after the payment off in the
// period the loan's schedule ends in now, through the procedure's own
// installment arithmetic and its schedule (schedule/installment.h).
double installment_keeping_the_end(const std::string& db, const std::string& number,
                                   double balance_after) {
  // Projects the loan as it is stored before the payment, so this has to be called before the
  // payment is recorded.
  const auto ahead = sqlhost::read_loan_ahead(db, number);
  const auto now =
      project_stored_loan(ahead, {.periods = schedule::kUntilPaidLimit, .until_paid = true});
  // Without a payoff there is no last period to aim at. The message gives the reason the
  // projection stopped early or, with none, the number of periods it ran through.
  if (!now.paid_off)
    throw sqlhost::LoanRefused(fmt::format(
        "loan {}'s schedule does not pay it off{}, so it has no end to keep: pay with --then "
        "shorter-term",
        number,
        now.stopped_early.empty() ? fmt::format(" within {} periods", now.periods.size())
                                  : fmt::format(" ({})", now.stopped_early)));
  int installments = 0;
  // A period with nothing due adds to the length of the schedule but not to its installments: 12
  // periods of which 2 have nothing due give 12 periods and 10 installments.
  for (const auto& period : now.periods) installments += period.due() > 0 ? 1 : 0;
  host::MemoryHost memory;
  ahead.loan.load_into(memory);
  // The new schedule starts from the same stored case and timeline; the balance is the one thing
  // changed, so the difference in the installment comes from the payment alone.
  auto start = stored_case(ahead);
  start.loan.balance = balance_after;
  return schedule::installment_ending_within(memory, start, stored_timeline(ahead),
                                             static_cast<int>(now.periods.size()), installments)
      .installment;
}

// Where the loan's schedule heads once the payment is in.
std::string heading(const std::string& db, const std::string& number) {
  // Called once the payment is committed. A failure here gives an empty text, which leaves the end
  // out of the summary, because an exception would make recorded work look failed.
  try {
    const auto projection =
        project_stored_loan(sqlhost::read_loan_ahead(db, number),
                            {.periods = schedule::kUntilPaidLimit, .until_paid = true});
    // The test for empty periods also guards back(), which must not be called on an empty list.
    if (!projection.paid_off || projection.periods.empty()) return {};
    return fmt::format("; the schedule ends in {}", projection.periods.back().period.code);
  } catch (const std::exception&) {
    return {};
  }
}

}  // namespace

int run_loan_pay(const LoanPayOptions& options, std::ostream& out, std::ostream& err) {
  constexpr std::string_view kCommand = "loan pay";
  const auto& number = options.target.loan;
  // The message is true only until the commit, so the callback handed to write.commit below tells
  // this object when that point comes.
  CommitInterrupts interrupts{"tavek loan pay: interrupted; nothing was written", out};
  // Declared outside the try block because the summary reads it after the commit.
  sqlhost::PaymentDone done;
  try {
    // A date that cannot be read is refused before the database is opened.
    const auto date = host::parse_iso_date(options.date);
    if (!date)
      throw sqlhost::LoanRefused(fmt::format("--date {:?} is not a date YYYY-MM-DD", options.date));
    sqlhost::LoanWrite write{options.target.db};
    // Read through the write's own database, as is the recording below, so the check and the
    // record work on one view of the loan.
    const auto loan = sqlhost::read_serviced_loan(write.db(), number);
    // The installment stays empty unless lower-installment is asked for and something is left
    // owing. With a balance of 1000.00, a payment of 300.00 asks for an installment that pays
    // 700.00 off, while one of 1000.00 asks for none.
    sqlhost::PaymentAsked asked{.amount = options.amount,
                                .date = *date,
                                .reference = options.reference,
                                .then = options.then,
                                .installment = std::nullopt};
    // Has to come before *loan.balance is read below: a loan may have no balance row, and such a
    // loan is refused.
    sqlhost::check_payment(loan, asked);
    // Paid off, the loan has no installment left to lower.
    if (options.then == sqlhost::kLowerInstallment && options.amount < *loan.balance)
      asked.installment =
          installment_keeping_the_end(options.target.db, number, *loan.balance - options.amount);
    done = sqlhost::record_payment(write.db(), loan, asked);
    // The audit entry keeps the options as they were given, so the date is the text typed and not
    // the parsed day.
    auto given = audit_options(options.target.db);
    given["loan"] = number;
    given["amount"] = options.amount;
    given["date"] = options.date;
    given["reference"] = options.reference;
    given["then"] = options.then;
    // The last step in the try block: an exception from any step above leaves before the commit is
    // asked for.
    write.commit({.command = std::string{kCommand},
                  .options = given.dump(),
                  .loan = number,
                  .period = {},
                  .changes = sqlhost::changes_json(done.changes)},
                 [&] { interrupts.committing(); });
  } catch (...) {
    return report_loan_failure(kCommand, number, err);
  }

  const auto& p = done.payment;
  std::string text = fmt::format(
      "Recorded payment {} of loan {}: {} on {}{}; the balance on {} falls from {} to {}.\n",
      p.order, number, amount(p.amount), host::format_iso_date(p.date),
      p.reference.empty() ? "" : fmt::format(" (reference {})", p.reference), p.capital_concept,
      amount(p.balance_before), amount(p.balance_after));
  // A payoff is told first, since no installment matters after it. Otherwise the installment
  // either changed or stayed, and one of 0 means that no run has computed it yet, so it is
  // described in words and not shown as 0.00.
  if (done.paid_off)
    text += "The loan is paid off: the runs take it no more.\n";
  else if (p.installment_after != p.installment_before)
    text += fmt::format(
        "The installment {} {}, which pays the balance off when the loan was "
        "to end{}.\n",
        p.installment_before > 0 ? fmt::format("falls from {} to", amount(p.installment_before))
                                 : std::string{"(none computed yet) is set to"},
        amount(p.installment_after), heading(options.target.db, number));
  else
    text += fmt::format(
        "The installment stays at {}{}.\n",
        p.installment_after > 0 ? amount(p.installment_after) : "what the first run computes",
        heading(options.target.db, number));
  for (const auto& period : done.stale_periods)
    text += fmt::format(
        "Period {} was liquidated with the loan's old balance: liquidate it again before "
        "closing it (tavek close refuses it until then).\n",
        period);
  return tell_loan_done(kCommand, text, out, err);
}

void add_loan_pay(CLI::App& loan, Runner& run) {
  // CLI11 keeps references to these fields and fills them while parsing, after this function has
  // returned. The callback and the stored work each hold a copy of the pointer, which keeps the
  // options alive until the command has run.
  auto o = std::make_shared<LoanPayOptions>();
  auto* command =
      loan.add_subcommand("pay", "Record a payment received outside payroll, lowering the balance");
  add_loan_target(*command, o->target);
  command->add_option("--amount", o->amount, "the amount received")->required();
  command->add_option("--date", o->date, "the day it was received, YYYY-MM-DD")->required();
  command->add_option("--reference", o->reference, "a receipt number or note (at most 40 bytes)");
  command
      ->add_option("--then", o->then,
                   "shorter-term (the default): the installment stays and the loan ends sooner; "
                   "lower-installment: the end stays and the installment falls")
      ->check(CLI::IsMember(
          {std::string{sqlhost::kShorterTerm}, std::string{sqlhost::kLowerInstallment}}));
  command->footer(loan_footer(fmt::format(
      "The balance on the loan's capital concept (table saldo) falls by the amount at once, and "
      "the payment is kept as the loan's (table prestamo_pago, with the balance and the "
      "installment before and after it): it is not a ledger movement. With lower-installment "
      "the installment (msp.cuota) becomes the smallest whole one with which the loan's "
      "schedule pays the balance left off in the period it ends in now: the one the procedure "
      "computes over the installments left, unless the schedule needs a unit more or less. A "
      "payment of the whole balance pays the loan off: the runs take it no more. Refused "
      "(status {}): a loan that does not exist or has ended, one with no balance row, an amount "
      "larger than the balance (the message names it) or not above 0, a date before the "
      "loan's, and lower-installment for a loan whose schedule never pays it off. A period "
      "liquidated and not closed that ran the loan is stale after it: tavek close refuses it "
      "until it is liquidated again.",
      exit_status::kInputRefused)));
  command->callback([&run, o] { run = [o] { return run_loan_pay(*o, std::cout, std::cerr); }; });
}

}  // namespace cli
