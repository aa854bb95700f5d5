// SPDX-License-Identifier: Apache-2.0
// What is owed now: every loan with a balance, with its installment, the
// installments posted and left, when the next one falls due and what pays
// it off at the end of the next period.
//
// The balance is the one table saldo holds (or, as of a closed period, the
// one its close left); the next period's interest and due date are the
// procedure's own: the period still to be posted is run as a dry run of
// its liquidation (nothing written), and a period posted already gives the
// interest its run booked. The loans are read once, in loan order, beside
// the run.
//
//   sqlhost::for_each_outstanding({.db = "payroll.sqlite"}, [](const auto& loan) { ... });
//
// Thread-safety: runs on the calling thread (the dry run on threads of its
// own); `visit` is called on the calling thread.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>

#include "host/day_serial.h"

namespace sqlhost {

struct OutstandingLoan {
  std::string loan;  // msp.n_prestamo
  std::string employee;
  std::string loan_class;
  std::string payroll_type;
  double balance = 0;      // on the class's capital concept
  double installment = 0;  // msp.cuota (the one the next run computes, for a loan with none)
  // Installments of the loan's term: (term - grace) / interval, a part of
  // one counting as one, as the procedure counts them; at least 1.
  std::int64_t installments = 0;
  // Closed periods of the payroll that posted capital for the loan.
  std::int64_t deducted = 0;
  std::int64_t left = 0;  // installments less deducted, never below 0
  // The period whose end the pay-off is at: the next one of the loan's
  // payroll type; empty when there is none, and then the next due date,
  // the interest and the pay-off are not known.
  std::string period = {};
  // The next installment's date, as the procedure's due check reaches it
  // (the period's last day where the check is off); 0 when not known.
  host::DaySerial next_due = 0;
  std::optional<double> interest = {};  // the period's interest, as its run works it out
  std::optional<double> payoff = {};    // balance + interest
};

struct OutstandingOptions {
  std::string db;
  // A closed period: the balances its close left, for the loans of its
  // payroll type; none: the balances as they stand, for every loan.
  std::optional<std::string> as_of;
  unsigned threads = 1;  // of the dry run, as LiquidationOptions::threads
};

// A period to report as of that does not exist (status 6), or is not
// closed (status 9).
class OutstandingRefused : public std::runtime_error {
 public:
  OutstandingRefused(const std::string& message, bool period_state)
      : std::runtime_error{message}, period_state_{period_state} {}
  bool period_state() const { return period_state_; }

 private:
  bool period_state_;
};

// Hands each loan with a balance (not 0) to `visit`, by payroll type, then
// loan number. Throws OutstandingRefused, DbError, or LiquidationError from
// the dry run.
void for_each_outstanding(const OutstandingOptions& options,
                          const std::function<void(const OutstandingLoan&)>& visit);

}  // namespace sqlhost
