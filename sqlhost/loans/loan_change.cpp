// SPDX-License-Identifier: Apache-2.0
#include "sqlhost/loan_change.h"

#include <fmt/format.h>

#include <array>
#include <cmath>
#include <cstdint>

#include "host/text.h"

namespace sqlhost {

// Changes the rate, installment, term or class of an active loan. change_period works out the
// period the new terms start in, check_change refuses terms that cannot be used, and record_change
// writes them to the loan's row in msp and adds a change record. record_change runs check_change
// again itself but takes the period as given, so a caller gets it from change_period first. A
// refusal is a thrown LoanRefused, and those of check_change come before the first write.
std::string change_period(Connection& db, const ServicedLoan& loan,
                          const std::optional<std::string>& from) {
  const std::string number{host::trim_right(loan.record.N_Prestamo.view())};
  const std::array<Value, 1> type{loan.payroll_type};
  // Takes the earliest period of this payroll type with no row in cierre, by f_ini and then by
  // code. With A closed and B and C open, in that order, the answer is B.
  auto rows = db.query(
      "SELECT periodo FROM cpr WHERE tipo_nomina = $1 AND periodo NOT IN (SELECT periodo FROM "
      "cierre) ORDER BY f_ini, periodo LIMIT 1",
      type);
  std::optional<std::string> next;
  if (rows->next()) next = rows->text(0);
  rows.reset();
  // A period named by the caller is first checked for existence and payroll type, so that a
  // mistyped code gets its own message and not the general one about the next period.
  if (from) {
    const std::array<Value, 1> code{*from};
    auto found = db.query("SELECT tipo_nomina FROM cpr WHERE periodo = $1", code);
    if (!found->next()) throw LoanRefused(fmt::format("the period {:?} does not exist", *from));
    if (found->text(0) != loan.payroll_type)
      throw LoanRefused(
          fmt::format("period {} is of payroll type {}, and loan {} is deducted on payroll type {}",
                      *from, found->text(0), number, loan.payroll_type));
  }
  if (!next)
    throw LoanRefused(fmt::format(
        "payroll type {} has no period that is not closed: add the next one first (tavek "
        "periods --add-next {})",
        loan.payroll_type, loan.payroll_type));
  // The caller's period can confirm the computed one but not replace it: a later open period is
  // refused here, and so is a closed one.
  if (from && *from != *next)
    throw LoanRefused(fmt::format(
        "new terms take effect from the next period of payroll type {} to be closed, {}, not "
        "from {}",
        loan.payroll_type, *next, *from));
  // The loan's own entries in the period are what count. A period liquidated for other loans alone
  // does not stop the change.
  const std::array<Value, 2> both{*next, number};
  if (db.query("SELECT 1 FROM contabilizacion WHERE periodo = $1 AND n_prestamo = $2", both)
          ->next())
    throw LoanRefused(fmt::format(
        "period {} was liquidated with loan {} on its present terms: close it first, and the "
        "new terms take effect from the period after it",
        *next, number));
  return *next;
}

// Throws at the first rule that fails and writes nothing. An absent field means that term stays as
// it is, so its checks are passed over.
void check_change(Connection& db, const ServicedLoan& loan, const ChangeAsked& asked) {
  const std::string number{host::trim_right(loan.record.N_Prestamo.view())};
  if (loan.state.state != LoanState::kActive)
    throw LoanRefused(fmt::format("loan {} is {}: its terms are not changed", number,
                                  state_name(loan.state.state)));
  if (!asked.rate && !asked.installment && !asked.term && !asked.loan_class)
    throw LoanRefused("say what changes: --rate, --installment, --term or --class");
  // The finiteness test is needed beside the comparison, because NaN < 0 is false and would pass.
  // A rate of 0 is accepted, while an installment or a term of 0 is refused.
  if (asked.rate && (!std::isfinite(*asked.rate) || *asked.rate < 0))
    throw LoanRefused(fmt::format("the rate {} must be a number, 0 or above", *asked.rate));
  if (asked.installment && (!std::isfinite(*asked.installment) || *asked.installment <= 0))
    throw LoanRefused(
        fmt::format("the installment {} must be a number above 0", *asked.installment));
  if (asked.term && *asked.term <= 0)
    throw LoanRefused(fmt::format("the term {} must be a number of days above 0", *asked.term));
  if (asked.loan_class) {
    const std::array<Value, 1> clase{*asked.loan_class};
    auto rows = db.query("SELECT cpto_k FROM cmp WHERE clase = $1", clase);
    if (!rows->next())
      throw LoanRefused(fmt::format("there is no loan class {:?} (table cmp)", *asked.loan_class));
    // The balance is kept on the capital concept: a class that keeps it on
    // another would leave the balance behind.
    const std::string capital{host::trim_right(rows->text(0))};
    // Both sides have been right-trimmed, this one above and the loan's in read_serviced_loan, so
    // trailing padding does not make equal concepts differ.
    if (capital != loan.capital_concept)
      throw LoanRefused(fmt::format(
          "class {} keeps its capital on {}, and loan {}'s balance is kept on {}: choose a class "
          "of the same capital concept",
          *asked.loan_class, capital, number, loan.capital_concept));
  }
}

ChangeDone record_change(Connection& db, const ServicedLoan& loan, const ChangeAsked& asked,
                         const std::string& period) {
  check_change(db, loan, asked);
  const std::string number{host::trim_right(loan.record.N_Prestamo.view())};
  const auto& was = loan.record;
  ChangeDone done;
  // A term that was not asked for gets its present value as its after value. Asking for rate 1.5
  // on a loan at 2.0 with installment 300 gives rate 2.0 to 1.5 and installment 300 to 300.
  done.change = {.loan = number,
                 .order = 0,
                 .from_period = period,
                 .rate_before = was.I,
                 .rate_after = asked.rate.value_or(was.I),
                 .installment_before = was.Cuota,
                 .installment_after = asked.installment.value_or(was.Cuota),
                 .term_before = was.Plazo,
                 .term_after = asked.term.value_or(was.Plazo),
                 .class_before = loan.clase,
                 .class_after = asked.loan_class.value_or(loan.clase),
                 .recorded = {}};
  const auto& c = done.change;
  const std::array<Value, 5> params{c.rate_after, c.installment_after, std::int64_t{c.term_after},
                                    c.class_after, number};
  // One statement sets all four columns, and unchanged terms are written back with the value they
  // had. The order of params must match $1 to $5.
  db.execute("UPDATE msp SET i = $1, cuota = $2, plazo = $3, clase = $4 WHERE n_prestamo = $5",
             params);
  // Entries come from comparing values, not from what was asked: asking for 2.0 on a loan already
  // at 2.0 adds no msp.i entry.
  if (c.rate_after != c.rate_before) done.changes.push_back({"msp.i", c.rate_before, c.rate_after});
  if (c.installment_after != c.installment_before)
    done.changes.push_back({"msp.cuota", c.installment_before, c.installment_after});
  if (c.term_after != c.term_before)
    done.changes.push_back({"msp.plazo", std::int64_t{c.term_before}, std::int64_t{c.term_after}});
  if (c.class_after != c.class_before)
    done.changes.push_back({"msp.clase", c.class_before, c.class_after});
  add_change(db, done.change);
  // The order goes into add_change as 0 and is read back after it, so this entry must follow that
  // call.
  done.changes.push_back({"prestamo_cambio.orden", Value{}, std::int64_t{done.change.order}});
  return done;
}

}  // namespace sqlhost
