// SPDX-License-Identifier: Apache-2.0
// A payment received outside payroll (`tavek loan pay`): it lowers the
// loan's balance on its capital concept at once and is kept as a payment of
// the loan (prestamo_pago), with the installment it leaves; a payment that
// brings the balance to 0 pays the loan off.
//
// Thread-safety: the functions use the caller's connection on the calling
// thread.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "host/day_serial.h"
#include "sqlhost/database.h"
#include "sqlhost/loan_write.h"
#include "sqlhost/loans.h"

namespace sqlhost {

// What the installment does after a payment.
inline constexpr std::string_view kShorterTerm = "shorter-term";  // it stays: the loan ends sooner
inline constexpr std::string_view kLowerInstallment =
    "lower-installment";  // it falls: the end stays

struct PaymentAsked {
  double amount = 0;
  host::DaySerial date = 0;
  std::string reference;
  std::string then{kShorterTerm};
  // The installment after the payment, for lower-installment; none: kept.
  std::optional<double> installment;
};

// Throws LoanRefused when `loan` cannot take `asked`: it has ended, it has
// no balance row or owes nothing, the amount is not above 0 or larger than
// the balance (which the message names), the date is none or before the
// loan's, the reference too long.
void check_payment(const ServicedLoan& loan, const PaymentAsked& asked);

struct PaymentDone {
  Payment payment;
  std::vector<FieldChange> changes;  // for the record of the command
  bool paid_off = false;
  // The periods liquidated and not closed that ran the loan: the payment
  // makes them stale, and closing them is refused until they are
  // liquidated again.
  std::vector<std::string> stale_periods;
};

// Checks `asked` and records it on `loan`, read in the caller's write
// transaction: the balance falls by the amount, the installment takes
// asked.installment when given, the payment is kept, and a balance of 0
// marks the loan paid off.
PaymentDone record_payment(Connection& db, const ServicedLoan& loan, const PaymentAsked& asked);

}  // namespace sqlhost
