// SPDX-License-Identifier: Apache-2.0
#include "sqlhost/loan_skip.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>

#include "host/text.h"
#include "sqlhost/loan_settle.h"

namespace sqlhost {

namespace {

// The longest reason a skip keeps (prestamo_salto.motivo).
constexpr std::size_t kReasonChars = 255;

}  // namespace

// The common gate for skipping, taking back a skip, settling and undoing a settlement: the period
// must exist, be of the loan's payroll type, be open, and have no entries for this loan. It
// returns nothing and throws at the first failure; doing is the verb put into the message.
void check_period_before_its_run(Connection& db, const ServicedLoan& loan,
                                 const std::string& period, std::string_view doing) {
  const std::string number{host::trim_right(loan.record.N_Prestamo.view())};
  const std::array<Value, 1> code{period};
  auto rows = db.query("SELECT tipo_nomina FROM cpr WHERE periodo = $1", code);
  if (!rows->next()) throw LoanRefused(fmt::format("the period {:?} does not exist", period));
  const auto type = rows->text(0);
  rows.reset();
  if (type != loan.payroll_type)
    throw LoanRefused(
        fmt::format("period {} is of payroll type {}, and loan {} is deducted on payroll type {}",
                    period, type, number, loan.payroll_type));
  // Closure is tested before the loan's entries because a closed period may hold such entries too,
  // and the later message, which says to wait until it is closed, would then mislead.
  if (db.query("SELECT 1 FROM cierre WHERE periodo = $1", code)->next())
    throw LoanRefused(
        fmt::format("period {} is closed: what it deducted is posted, and nothing can be {} in "
                    "it",
                    period, doing));
  const std::array<Value, 2> both{period, number};
  if (db.query("SELECT 1 FROM contabilizacion WHERE periodo = $1 AND n_prestamo = $2", both)
          ->next())
    throw LoanRefused(fmt::format(
        "period {} was liquidated with loan {}: its entries were worked out as they stand, so "
        "nothing can be {} in it until it is closed",
        period, number, doing));
}

// Adds a skip of one period for an active loan. All refusals come before add_skip, and the loan's
// balance and term are not touched.
SkipDone record_skip(Connection& db, const ServicedLoan& loan, const std::string& period,
                     const std::string& reason) {
  const std::string number{host::trim_right(loan.record.N_Prestamo.view())};
  if (loan.state.state != LoanState::kActive)
    throw LoanRefused(
        fmt::format("loan {} is {}: the runs take it no more, so there is no "
                    "period of it to skip",
                    number, state_name(loan.state.state)));
  // An empty reason passes here, unlike in write_off. The limit is in bytes, not letters.
  if (reason.size() > kReasonChars)
    throw LoanRefused(
        fmt::format("the reason is {} bytes long; at most {} fit", reason.size(), kReasonChars));
  if (reason.find('\0') != std::string::npos) throw LoanRefused("the reason holds a NUL");
  check_period_before_its_run(db, loan, period, "skipped");
  const std::array<Value, 2> key{number, period};
  if (db.query("SELECT 1 FROM prestamo_salto WHERE n_prestamo = $1 AND periodo = $2", key)->next())
    throw LoanRefused(fmt::format("loan {} is skipped in period {} already", number, period));
  // Just a plan for this same period clashes. A loan to be settled in a later period can still
  // skip an earlier one.
  if (const auto planned = planned_settlement(db, number); planned && planned->period == period)
    throw LoanRefused(fmt::format(
        "loan {} is to be settled in period {}: its whole balance is deducted there (tavek loan "
        "reactivate undoes the settlement)",
        number, period));
  SkipDone done;
  done.skip = {.loan = number, .period = period, .reason = reason, .recorded = {}};
  add_skip(db, done.skip);
  done.changes.push_back({fmt::format("prestamo_salto.{}", period), Value{}, reason});
  return done;
}

// The loan's state is not checked, but the period must still be ahead of its run, as it was when
// the skip was made.
SkipDone take_back_skip(Connection& db, const ServicedLoan& loan, const std::string& period) {
  const std::string number{host::trim_right(loan.record.N_Prestamo.view())};
  // The stored skip is read in full, not merely tested for, because its reason is needed for the
  // result and for the before value of the change.
  const auto skips = read_skips(db, number);
  const auto found =
      std::find_if(skips.begin(), skips.end(), [&](const Skip& s) { return s.period == period; });
  if (found == skips.end())
    throw LoanRefused(fmt::format("loan {} is not skipped in period {}", number, period));
  check_period_before_its_run(db, loan, period, "taken back");
  SkipDone done;
  done.skip = *found;
  remove_skip(db, number, period);
  // The mirror of the entry made by record_skip: the reason is now the before value and null the
  // after value.
  done.changes.push_back({fmt::format("prestamo_salto.{}", period), found->reason, Value{}});
  return done;
}

}  // namespace sqlhost
