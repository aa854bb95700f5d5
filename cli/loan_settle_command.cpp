// SPDX-License-Identifier: Apache-2.0
// `tavek loan settle --db D --loan N --write-off --date D --reason R`: the
// balance written off at once; `tavek loan reactivate --db D --loan N`: a
// write-off made by mistake undone.
#include <fmt/format.h>

#include <CLI/CLI.hpp>
#include <iostream>
#include <memory>
#include <nlohmann/json.hpp>

#include "audit_log.h"
#include "cli/exit_status.h"
#include "commit_interrupts.h"
#include "loan_command.h"
#include "loan_subcommands.h"
#include "sqlhost/loan_settle.h"

namespace cli {

namespace {

struct LoanSettleOptions {
  LoanTarget target;
  bool write_off = false;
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
    if (!options.write_off)
      throw sqlhost::LoanRefused("say how the loan is settled: --write-off --date D --reason R");
    const auto date = host::parse_iso_date(options.date);
    if (!date)
      throw sqlhost::LoanRefused(fmt::format("--date {:?} is not a date YYYY-MM-DD", options.date));
    sqlhost::LoanWrite write{options.target.db};
    const auto loan = sqlhost::read_serviced_loan(write.db(), number);
    done = sqlhost::write_off(write.db(), loan, {.date = *date, .reason = options.reason});
    auto given = audit_options(options.target.db);
    given["loan"] = number;
    given["write-off"] = true;
    given["date"] = options.date;
    given["reason"] = options.reason;
    write.commit({.command = std::string{kCommand},
                  .options = given.dump(),
                  .loan = number,
                  .period = {},
                  .changes = sqlhost::changes_json(done.changes)},
                 [&] { interrupts.committing(); });
  } catch (...) {
    return report_loan_failure(kCommand, number, err);
  }
  const auto& s = done.settlement;
  return tell_loan_done(
      kCommand,
      fmt::format("Wrote off loan {} on {}: {} taken off its balance ({}); the runs take it no "
                  "more. tavek loan reactivate undoes it.\n",
                  number, host::format_iso_date(s.date), amount(s.amount), s.reason),
      out, err);
}

int run_loan_reactivate(const LoanTarget& target, std::ostream& out, std::ostream& err) {
  constexpr std::string_view kCommand = "loan reactivate";
  CommitInterrupts interrupts{"tavek loan reactivate: interrupted; nothing was written", out};
  sqlhost::SettlementDone done;
  try {
    sqlhost::LoanWrite write{target.db};
    const auto loan = sqlhost::read_serviced_loan(write.db(), target.loan);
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
  return tell_loan_done(
      kCommand,
      fmt::format("Reactivated loan {}: the write-off of {} is undone, its balance is back and "
                  "the runs take it again.\n",
                  target.loan, amount(done.settlement.amount)),
      out, err);
}

}  // namespace

void add_loan_settle(CLI::App& loan, Runner& run) {
  auto o = std::make_shared<LoanSettleOptions>();
  auto* command = loan.add_subcommand("settle", "Write a loan's balance off");
  add_loan_target(*command, o->target);
  command->add_flag("--write-off", o->write_off,
                    "set the balance to 0 at once, keeping the amount written off");
  command->add_option("--date", o->date, "the day of the write-off, YYYY-MM-DD")->required();
  command->add_option("--reason", o->reason, "why it is written off (at most 255 bytes)")
      ->required();
  command->footer(loan_footer(fmt::format(
      "The balance on the loan's capital concept (table saldo) becomes 0 and the amount it held "
      "is kept with the date and the reason (table prestamo_cancelacion); the loan is written "
      "off (table prestamo_estado): the runs take it no more, and tavek periods and the run's "
      "summary count it as ended. tavek loan reactivate undoes it. Refused (status {}): a loan "
      "that does not exist or has ended, one with no balance row or owing nothing, a date "
      "before the loan's, an empty reason, and a loan that a period liquidated and not closed "
      "ran (close that period first: its entries deduct from the balance being written off).",
      exit_status::kInputRefused)));
  command->callback([&run, o] { run = [o] { return run_loan_settle(*o, std::cout, std::cerr); }; });
}

void add_loan_reactivate(CLI::App& loan, Runner& run) {
  auto o = std::make_shared<LoanTarget>();
  auto* command = loan.add_subcommand("reactivate", "Undo a write-off made by mistake");
  add_loan_target(*command, *o);
  command->footer(loan_footer(fmt::format(
      "The loan's last write-off is marked undone (kept in table prestamo_cancelacion), the "
      "amount it took off is its balance again, and the loan is active: the runs take it from "
      "the next period liquidated. Refused (status {}): a loan that does not exist or is not "
      "written off (a loan paid off or settled is not reactivated).",
      exit_status::kInputRefused)));
  command->callback(
      [&run, o] { run = [o] { return run_loan_reactivate(*o, std::cout, std::cerr); }; });
}

}  // namespace cli
