// SPDX-License-Identifier: Apache-2.0
// `tavek loan settle --db D --loan N --in P`: the whole balance deducted in
// P's run; `tavek loan settle --db D --loan N --write-off --date D --reason
// R`: the balance written off at once; `tavek loan reactivate --db D --loan
// N`: a write-off made by mistake, or a settlement planned, undone.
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
#include "sqlhost/loan_settle.h"

namespace cli {

namespace {

// Settles a loan in a coming period's run, writes its balance off at once, or undoes either. The
// add functions bind options and store the work; the option rules set there keep the two ways of
// settling apart, and run_loan_settle checks the one case they let through, that neither was
// given. Both run functions take the same path: open the write, read the loan, make the change,
// commit it with an audit entry, then tell the clerk from the settlement that came back.
struct LoanSettleOptions {
  LoanTarget target;
  // Holds a value only when --in was given, and that alone selects settling in a period; empty,
  // the command is a write-off.
  std::optional<std::string> in;
  bool write_off = false;
  // The parser accepts the date and the reason only together with --write-off, and requires both
  // there.
  std::string date;  // YYYY-MM-DD
  std::string reason;
};

std::string amount(double value) { return fmt::format("{:.2f}", value); }

int run_loan_settle(const LoanSettleOptions& options, std::ostream& out, std::ostream& err) {
  constexpr std::string_view kCommand = "loan settle";
  const auto& number = options.target.loan;
  CommitInterrupts interrupts{"tavek loan settle: interrupted; nothing was written", out};
  sqlhost::SettlementDone done;
  try {
    // The parser refuses --in together with --write-off but accepts a command with neither, so
    // that is refused here, before the database is opened.
    if (!options.write_off && !options.in)
      throw sqlhost::LoanRefused(
          "say how the loan is settled: --in P, or --write-off --date D --reason R");
    // Starts with what every audit entry of this command holds; the branch taken below adds its
    // own options, so the entry shows which way of settling was asked for.
    auto given = audit_options(options.target.db);
    given["loan"] = number;
    sqlhost::LoanWrite write{options.target.db};
    // Read through the write's own database, which the change below uses too.
    const auto loan = sqlhost::read_serviced_loan(write.db(), number);
    if (options.in) {
      done = sqlhost::settle_in(write.db(), loan, *options.in);
      given["in"] = *options.in;
    } else {
      const auto date = host::parse_iso_date(options.date);
      // The write is already open here, but the exception leaves the block before the commit, so
      // the refusal changes nothing.
      if (!date)
        throw sqlhost::LoanRefused(
            fmt::format("--date {:?} is not a date YYYY-MM-DD", options.date));
      done = sqlhost::write_off(write.db(), loan, {.date = *date, .reason = options.reason});
      given["write-off"] = true;
      given["date"] = options.date;
      given["reason"] = options.reason;
    }
    // The period comes from the settlement handed back and not from the options, so one commit
    // call serves both branches.
    write.commit({.command = std::string{kCommand},
                  .options = given.dump(),
                  .loan = number,
                  .period = done.settlement.period,
                  .changes = sqlhost::changes_json(done.changes)},
                 [&] { interrupts.committing(); });
  } catch (...) {
    return report_loan_failure(kCommand, number, err);
  }
  const auto& s = done.settlement;
  // Chosen by the same test as the work above, so the text matches what was done. A planned
  // settlement is told as still to come, with an amount that is the balance now: the period's
  // interest and surcharge come on top when its run deducts it.
  if (options.in)
    return tell_loan_done(
        kCommand,
        fmt::format("Loan {} is to be settled in period {}: its run deducts the whole balance, "
                    "{} now, with the period's interest and surcharge, instead of the "
                    "installment; the close that posts it to 0 ends the loan.\n",
                    number, s.period, amount(s.amount)),
        out, err);
  return tell_loan_done(
      kCommand,
      fmt::format("Wrote off loan {} on {}: {} taken off its balance ({}); the runs take it no "
                  "more. tavek loan reactivate undoes it.\n",
                  number, host::format_iso_date(s.date), amount(s.amount), s.reason),
      out, err);
}

// Undoes whichever applies, a planned settlement or a write-off. The clerk does not say which:
// sqlhost::reactivate settles that from the loan, and the mode of the settlement it hands back
// picks the message.
int run_loan_reactivate(const LoanTarget& target, std::ostream& out, std::ostream& err) {
  constexpr std::string_view kCommand = "loan reactivate";
  CommitInterrupts interrupts{"tavek loan reactivate: interrupted; nothing was written", out};
  sqlhost::SettlementDone done;
  try {
    sqlhost::LoanWrite write{target.db};
    const auto loan = sqlhost::read_serviced_loan(write.db(), target.loan);
    // The loan's state is not tested here; a loan with nothing to undo is refused by an exception,
    // which the catch block turns into a message and a status.
    done = sqlhost::reactivate(write.db(), loan);
    auto given = audit_options(target.db);
    given["loan"] = target.loan;
    write.commit({.command = std::string{kCommand},
                  .options = given.dump(),
                  .loan = target.loan,
                  .period = {},
                  .changes = sqlhost::changes_json(done.changes)},
                 [&] { interrupts.committing(); });
  } catch (...) {
    return report_loan_failure(kCommand, target.loan, err);
  }
  const auto& s = done.settlement;
  // Only a planned settlement names a period in its message; for a write-off the amount matters,
  // since that is what the loan owes again.
  return tell_loan_done(
      kCommand,
      s.mode == sqlhost::kSettleIn
          ? fmt::format("Loan {} is no longer to be settled in period {}: its run deducts the "
                        "installment.\n",
                        target.loan, s.period)
          : fmt::format("Reactivated loan {}: the write-off of {} is undone, its balance is back "
                        "and the runs take it again.\n",
                        target.loan, amount(s.amount)),
      out, err);
}

}  // namespace

void add_loan_settle(CLI::App& loan, Runner& run) {
  // Shared with the callback and the stored work, because parsing fills the fields and the command
  // runs after this function has returned.
  auto o = std::make_shared<LoanSettleOptions>();
  auto* command = loan.add_subcommand(
      "settle", "Settle a loan's whole balance in a period's run, or write it off");
  add_loan_target(*command, o->target);
  auto* in = command->add_option(
      "--in", o->in, "the period whose run deducts the whole balance instead of the installment");
  auto* write_off = command->add_flag(
      "--write-off", o->write_off, "set the balance to 0 at once, keeping the amount written off");
  // Giving both is a usage error, found while parsing, so run_loan_settle may test --in alone to
  // tell the two apart.
  in->excludes(write_off);
  auto* date = command->add_option("--date", o->date, "the day of the write-off, YYYY-MM-DD");
  auto* reason =
      command->add_option("--reason", o->reason, "why it is written off (at most 255 bytes)");
  // The needs go both ways. These two refuse a date or a reason without --write-off, for instance
  // beside --in; the next two refuse --write-off when either is missing.
  date->needs(write_off);
  reason->needs(write_off);
  write_off->needs(date);
  write_off->needs(reason);
  // The text names the refusal status twice, once for each way of settling, so the status is
  // passed twice.
  command->footer(loan_footer(fmt::format(
      "--in P: P's run deducts the whole balance on the loan's capital concept, with the "
      "period's interest and surcharge as usual, instead of the installment (as far as the "
      "procedure's cap lets it: a class's exempt value or the ledger's movements stay owed); "
      "closing P with the balance at 0 settles the loan, and the runs take it no more (a "
      "reopen makes it active again). The schedule ends in P. Refused (status {}) as for a "
      "skip (P closed, of another type, or liquidated with the loan: plan it before the run), "
      "and for a loan skipped in P or with a settlement planned already; tavek loan reactivate "
      "undoes it before P's run.\n--write-off: the balance on the loan's capital concept (table "
      "saldo) becomes 0 and the amount it held "
      "is kept with the date and the reason (table prestamo_cancelacion); the loan is written "
      "off (table prestamo_estado): the runs take it no more, and tavek periods and the run's "
      "summary count it as ended. tavek loan reactivate undoes it. Refused (status {}): a loan "
      "that does not exist or has ended, one with no balance row or owing nothing, a date "
      "before the loan's, an empty reason, and a loan that a period liquidated and not closed "
      "ran (close that period first: its entries deduct from the balance being written off).",
      exit_status::kInputRefused, exit_status::kInputRefused)));
  // Parsing only stores the work in `run`; nothing touches the database until the caller invokes
  // it.
  command->callback([&run, o] { run = [o] { return run_loan_settle(*o, std::cout, std::cerr); }; });
}

void add_loan_reactivate(CLI::App& loan, Runner& run) {
  // The target is all this command takes, so it serves as the whole set of options.
  auto o = std::make_shared<LoanTarget>();
  auto* command = loan.add_subcommand("reactivate",
                                      "Undo a write-off made by mistake, or a planned settlement");
  add_loan_target(*command, *o);
  command->footer(loan_footer(fmt::format(
      "The loan's last write-off is marked undone (kept in table prestamo_cancelacion), the "
      "amount it took off is its balance again, and the loan is active: the runs take it from "
      "the next period liquidated. For an active loan, its settlement planned with --in is "
      "undone, before that period's run. Refused (status {}): a loan that does not exist, is "
      "not written off and has no settlement planned (a loan paid off or settled is not "
      "reactivated), or whose planned settlement's period was liquidated with it.",
      exit_status::kInputRefused)));
  command->callback(
      [&run, o] { run = [o] { return run_loan_reactivate(*o, std::cout, std::cerr); }; });
}

}  // namespace cli
