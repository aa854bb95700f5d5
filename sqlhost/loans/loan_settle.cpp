// SPDX-License-Identifier: Apache-2.0
#include "sqlhost/loan_settle.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>

#include "host/text.h"
#include "sqlhost/loan_skip.h"

namespace sqlhost {

namespace {

// Ends a loan other than by its normal deductions, and undoes that. write_off clears the balance
// and changes the state at once, while settle_in just records that a coming period is to settle
// the loan, leaving balance and state as they are. reactivate reverses whichever applies, choosing
// by the loan's state: a planned settlement on an active loan, or the last write-off on a
// written-off one. Settlement records link these steps, since the amount kept by a write-off is
// what reactivate gives back. Each operation works inside the caller's transaction and returns its
// changes.
std::string shown(double amount) { return fmt::format("{:.2f}", amount); }

// The longest reason a settlement keeps (prestamo_cancelacion.motivo).
constexpr std::size_t kReasonChars = 255;

}  // namespace

// Lists the periods that have entries for the loan and no row in cierre, earliest start first. The
// join to cpr supplies the start used for sorting. The result is empty when no such run exists.
std::vector<std::string> open_runs_of(Connection& db, std::string_view loan) {
  const std::array<Value, 1> params{std::string{loan}};
  auto rows = db.query(
      "SELECT p.periodo FROM contabilizacion p JOIN cpr c ON c.periodo = p.periodo "
      "WHERE p.n_prestamo = $1 AND p.periodo NOT IN (SELECT periodo FROM cierre) "
      "ORDER BY c.f_ini, p.periodo",
      params);
  std::vector<std::string> periods;
  while (rows->next()) periods.push_back(rows->text(0));
  return periods;
}

// Checks everything before the first write, then zeroes the balance, sets the state and adds the
// record. Unlike a payment, it is refused while a liquidated period of the loan is still open.
SettlementDone write_off(Connection& db, const ServicedLoan& loan, const WriteOffAsked& asked) {
  const std::string number{host::trim_right(loan.record.N_Prestamo.view())};
  if (loan.state.state != LoanState::kActive)
    throw LoanRefused(fmt::format("loan {} is {}: there is nothing left to write off", number,
                                  state_name(loan.state.state)));
  if (!loan.balance)
    throw LoanRefused(fmt::format(
        "loan {} has no balance on its capital concept {} (no row in table saldo): there is "
        "nothing to write off",
        number, loan.capital_concept));
  // Written as a negated comparison so that a NaN balance is refused as well; a plain <= 0 would
  // let it through.
  if (!(*loan.balance > 0))
    throw LoanRefused(fmt::format("loan {} owes nothing: its balance on {} is {}", number,
                                  loan.capital_concept, shown(*loan.balance)));
  if (!host::holds_date(asked.date)) throw LoanRefused("a write-off needs its date (--date)");
  if (asked.date < loan.record.F_Prestamo)
    throw LoanRefused(fmt::format("the write-off's date {} is before the loan's, {}",
                                  host::format_iso_date(asked.date),
                                  host::format_iso_date(loan.record.F_Prestamo)));
  // A reason made up of blanks counts as missing. The trimming is for this test alone: the reason
  // is stored as it was given.
  if (host::trim_right(asked.reason).empty())
    throw LoanRefused("a write-off needs its reason (--reason)");
  if (asked.reason.size() > kReasonChars)
    throw LoanRefused(fmt::format("the reason is {} bytes long; at most {} fit",
                                  asked.reason.size(), kReasonChars));
  if (asked.reason.find('\0') != std::string::npos) throw LoanRefused("the reason holds a NUL");
  // Such a period's entries deduct from the balance being written off: it
  // is closed (or its run taken back) first, so that nothing is deducted
  // from a loan that owes nothing.
  if (const auto open = open_runs_of(db, number); !open.empty())
    throw LoanRefused(fmt::format(
        "period {} was liquidated with loan {} and is not closed: close it first, then write "
        "the balance left off",
        fmt::join(open, ", "), number));

  SettlementDone done;
  // The amount keeps the whole balance as it stood before the write-off. reactivate depends on it,
  // because the saldo row holds 0 afterwards.
  done.settlement = {.loan = number,
                     .order = 0,
                     .mode = std::string{kWriteOff},
                     .period = {},
                     .date = asked.date,
                     .reason = asked.reason,
                     .amount = *loan.balance,
                     .undone = false,
                     .recorded = {}};
  // The saldo row is set to 0 and not deleted, so the loan still has a balance row that reactivate
  // can update.
  const std::array<Value, 3> balance{0.0, number, loan.capital_concept};
  db.execute("UPDATE saldo SET saldo = $1 WHERE n_prestamo = $2 AND concepto = $3", balance);
  done.changes.push_back({fmt::format("saldo.{}", loan.capital_concept), *loan.balance, 0.0});
  write_loan_state(db, number, LoanState::kWrittenOff, asked.date);
  done.changes.push_back({"estado", std::string{state_code(LoanState::kActive)},
                          std::string{state_code(LoanState::kWrittenOff)}});
  add_settlement(db, done.settlement);
  done.changes.push_back(
      {"prestamo_cancelacion.orden", Value{}, std::int64_t{done.settlement.order}});
  return done;
}

// A settlement counts as planned while it is of the settle-in mode, not undone, and its period has
// no row in cierre. Closing the period therefore ends the plan without any change to the record.
// Returns a copy of the first match, or nothing.
std::optional<Settlement> planned_settlement(Connection& db, std::string_view loan) {
  for (const auto& s : read_settlements(db, loan)) {
    if (s.mode != kSettleIn || s.undone) continue;
    const std::array<Value, 1> code{s.period};
    if (!db.query("SELECT 1 FROM cierre WHERE periodo = $1", code)->next()) return s;
  }
  return std::nullopt;
}

// Plans the settlement and deducts nothing itself. The period must be one the loan has not been
// run in yet, which check_period_before_its_run makes sure of.
SettlementDone settle_in(Connection& db, const ServicedLoan& loan, const std::string& period) {
  const std::string number{host::trim_right(loan.record.N_Prestamo.view())};
  if (loan.state.state != LoanState::kActive)
    throw LoanRefused(fmt::format("loan {} is {}: there is nothing left to settle", number,
                                  state_name(loan.state.state)));
  if (!loan.balance)
    throw LoanRefused(fmt::format(
        "loan {} has no balance on its capital concept {} (no row in table saldo): there is "
        "nothing to settle",
        number, loan.capital_concept));
  if (!(*loan.balance > 0))
    throw LoanRefused(fmt::format("loan {} owes nothing: its balance on {} is {}", number,
                                  loan.capital_concept, shown(*loan.balance)));
  check_period_before_its_run(db, loan, period, "settled");
  const std::array<Value, 2> key{number, period};
  // A skipped period deducts nothing, so it cannot also take the whole balance. record_skip
  // refuses the same clash from the other side.
  if (db.query("SELECT 1 FROM prestamo_salto WHERE n_prestamo = $1 AND periodo = $2", key)->next())
    throw LoanRefused(fmt::format(
        "loan {} is skipped in period {}: nothing is deducted in it (tavek loan unskip first)",
        number, period));
  // One open plan at a time is allowed, whatever its period. A plan for another period has to be
  // undone with reactivate first.
  if (const auto planned = planned_settlement(db, number))
    throw LoanRefused(
        fmt::format("loan {} is to be settled in period {} already", number, planned->period));
  SettlementDone done;
  // The amount is the balance at the time of planning; a later payment does not alter this record.
  // The date stays 0 because the period says when it happens.
  done.settlement = {.loan = number,
                     .order = 0,
                     .mode = std::string{kSettleIn},
                     .period = period,
                     .date = 0,
                     .reason = {},
                     .amount = *loan.balance,
                     .undone = false,
                     .recorded = {}};
  add_settlement(db, done.settlement);
  done.changes.push_back(
      {"prestamo_cancelacion.orden", Value{}, std::int64_t{done.settlement.order}});
  return done;
}

// An active loan can have just a plan to undo, which changes no balance or state. A written-off
// loan needs its balance, state and record all put back, and a loan in any other state is refused.
SettlementDone reactivate(Connection& db, const ServicedLoan& loan) {
  const std::string number{host::trim_right(loan.record.N_Prestamo.view())};
  if (loan.state.state == LoanState::kActive) {
    const auto planned = planned_settlement(db, number);
    if (!planned)
      throw LoanRefused(fmt::format(
          "loan {} is active, not written off, and has no settlement planned: there is nothing "
          "to undo",
          number));
    // Once the period has been liquidated with the loan or closed, the plan can no longer be
    // withdrawn. The last argument is the verb used in the refusal.
    check_period_before_its_run(db, loan, planned->period, "undone");
    SettlementDone done;
    done.settlement = *planned;
    undo_settlement(db, number, planned->order);
    done.changes.push_back({fmt::format("prestamo_cancelacion.{}.anulada", planned->order),
                            std::int64_t{0}, std::int64_t{1}});
    return done;
  }
  if (loan.state.state != LoanState::kWrittenOff)
    throw LoanRefused(fmt::format("loan {} is {}, not written off: there is nothing to undo",
                                  number, state_name(loan.state.state)));
  const auto all = read_settlements(db, number);
  // Searches from the end, so the latest write-off that is not undone is taken. If the first was
  // undone and the loan was written off again, the second is found.
  const auto last = std::find_if(all.rbegin(), all.rend(), [](const Settlement& s) {
    return s.mode == kWriteOff && !s.undone;
  });
  if (last == all.rend())
    throw LoanRefused(
        fmt::format("loan {} is written off, but no write-off of it is kept to undo", number));
  SettlementDone done;
  done.settlement = *last;
  const double before = loan.balance.value_or(0.0);
  // Adds the written-off amount to the present balance instead of overwriting it: 0 plus a
  // write-off of 750 gives 750.
  const double after = before + last->amount;
  const std::array<Value, 3> balance{after, number, loan.capital_concept};
  db.execute("UPDATE saldo SET saldo = $1 WHERE n_prestamo = $2 AND concepto = $3", balance);
  done.changes.push_back({fmt::format("saldo.{}", loan.capital_concept), before, after});
  write_loan_state(db, number, LoanState::kActive);
  done.changes.push_back({"estado", std::string{state_code(LoanState::kWrittenOff)},
                          std::string{state_code(LoanState::kActive)}});
  // Marks the record as undone so that a later reactivate does not find it and add its amount a
  // second time.
  undo_settlement(db, number, last->order);
  done.changes.push_back({fmt::format("prestamo_cancelacion.{}.anulada", last->order),
                          std::int64_t{0}, std::int64_t{1}});
  return done;
}

}  // namespace sqlhost
