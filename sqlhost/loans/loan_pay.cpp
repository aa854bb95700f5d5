// SPDX-License-Identifier: Apache-2.0
#include "sqlhost/loan_pay.h"

#include <fmt/format.h>

#include <array>
#include <cmath>

#include "host/records.h"
#include "host/text.h"

namespace sqlhost {

namespace {

// Takes an extra payment on an active loan's capital balance. check_payment refuses anything that
// does not fit the loan, working from the loaded loan alone, and record_payment calls it before it
// touches the database. record_payment then lowers the balance, changes the installment if a new
// one was given, marks the loan paid off when nothing is left, and adds the payment record. It
// does not commit: its writes belong to the caller's transaction, and the list of changes goes
// back to the caller.
std::string shown(double amount) { return fmt::format("{:.2f}", amount); }

}  // namespace

// Throws LoanRefused at the first rule that fails. The order matters: the balance must be known to
// exist before it is dereferenced, and the date must be a real one before it is compared.
void check_payment(const ServicedLoan& loan, const PaymentAsked& asked) {
  const auto number = host::trim_right(loan.record.N_Prestamo.view());
  if (loan.state.state != LoanState::kActive)
    throw LoanRefused(
        fmt::format("loan {} is {}: it takes no payment", number, state_name(loan.state.state)));
  // A missing saldo row is told apart from a balance of 0, which the next check refuses with its
  // own message.
  if (!loan.balance)
    throw LoanRefused(fmt::format(
        "loan {} has no balance on its capital concept {} (no row in table saldo): there is "
        "nothing to lower",
        number, loan.capital_concept));
  if (*loan.balance <= 0)
    throw LoanRefused(fmt::format("loan {} owes nothing: its balance on {} is {}", number,
                                  loan.capital_concept, shown(*loan.balance)));
  if (!std::isfinite(asked.amount) || asked.amount <= 0)
    throw LoanRefused(fmt::format("the amount {} must be a number above 0", asked.amount));
  // Paying exactly the balance is allowed. On a balance of 500.00, a payment of 500.00 passes and
  // one of 500.01 is refused.
  if (asked.amount > *loan.balance)
    throw LoanRefused(fmt::format(
        "the payment of {} is larger than the balance of loan {}, {} on {}: pay at most the "
        "balance",
        shown(asked.amount), number, shown(*loan.balance), loan.capital_concept));
  if (!host::holds_date(asked.date)) throw LoanRefused("a payment needs its date");
  // A payment dated on the day of the loan itself is accepted.
  if (asked.date < loan.record.F_Prestamo)
    throw LoanRefused(fmt::format("the payment's date {} is before the loan's, {}",
                                  host::format_iso_date(asked.date),
                                  host::format_iso_date(loan.record.F_Prestamo)));
  // size() counts bytes, so an accented letter in UTF-8 uses two of those allowed.
  if (asked.reference.size() > host::kReferenciaChars)
    throw LoanRefused(fmt::format("the reference is {} bytes long; at most {} fit",
                                  asked.reference.size(), host::kReferenciaChars));
  if (asked.reference.find('\0') != std::string::npos)
    throw LoanRefused("the reference holds a NUL");
  if (asked.then != kShorterTerm && asked.then != kLowerInstallment)
    throw LoanRefused(fmt::format("--then {:?} is neither {} nor {}", asked.then, kShorterTerm,
                                  kLowerInstallment));
  // A new installment may come with either value of asked.then; nothing here ties the two together
  // or works out an installment.
  if (asked.installment && (!std::isfinite(*asked.installment) || *asked.installment <= 0))
    throw LoanRefused(
        fmt::format("the installment {} must be a number above 0", *asked.installment));
}

PaymentDone record_payment(Connection& db, const ServicedLoan& loan, const PaymentAsked& asked) {
  check_payment(loan, asked);
  const std::string number{host::trim_right(loan.record.N_Prestamo.view())};
  const double before = *loan.balance;
  // A payment of the whole balance leaves exactly 0, whatever the
  // amount's last bits.
  const double after = asked.amount == before ? 0.0 : before - asked.amount;
  PaymentDone done;
  // The check keeps the amount at or below the balance, so after is never negative and this is
  // true just for a payment in full. On a balance of 1000, paying 400 leaves 600 and the loan
  // stays active.
  done.paid_off = after <= 0;
  done.payment = {.loan = number,
                  .order = 0,
                  .date = asked.date,
                  .amount = asked.amount,
                  .reference = asked.reference,
                  .then = asked.then,
                  .capital_concept = loan.capital_concept,
                  .balance_before = before,
                  .balance_after = after,
                  .installment_before = loan.record.Cuota,
                  .installment_after = asked.installment.value_or(loan.record.Cuota),
                  .recorded = {}};

  // The periods that ran the loan on its old balance and are not closed.
  const std::array<Value, 1> loan_key{number};
  // These periods do not stop the payment, whereas write_off refuses on the same rows. They are
  // handed back, in order of start, for the caller to deal with.
  auto stale = db.query(
      "SELECT p.periodo FROM contabilizacion p JOIN cpr c ON c.periodo = p.periodo "
      "WHERE p.n_prestamo = $1 AND p.periodo NOT IN (SELECT periodo FROM cierre) "
      "ORDER BY c.f_ini, p.periodo",
      loan_key);
  while (stale->next()) done.stale_periods.push_back(stale->text(0));
  stale.reset();

  // The row is matched on the concept too, so balances the loan keeps on other concepts are left
  // alone.
  const std::array<Value, 3> balance{after, number, loan.capital_concept};
  db.execute("UPDATE saldo SET saldo = $1 WHERE n_prestamo = $2 AND concepto = $3", balance);
  done.changes.push_back({fmt::format("saldo.{}", loan.capital_concept), before, after});
  if (done.payment.installment_after != done.payment.installment_before) {
    const std::array<Value, 2> installment{done.payment.installment_after, number};
    db.execute("UPDATE msp SET cuota = $1 WHERE n_prestamo = $2", installment);
    done.changes.push_back(
        {"msp.cuota", done.payment.installment_before, done.payment.installment_after});
  }
  // The old state can be written as active without reading it, since check_payment has refused
  // every other state.
  if (done.paid_off) {
    write_loan_state(db, number, LoanState::kPaidOff, asked.date);
    done.changes.push_back({"estado", std::string{state_code(LoanState::kActive)},
                            std::string{state_code(LoanState::kPaidOff)}});
  }
  add_payment(db, done.payment);
  // Read after add_payment, because the order is still 0 before that call.
  done.changes.push_back({"prestamo_pago.orden", Value{}, std::int64_t{done.payment.order}});
  return done;
}

}  // namespace sqlhost
