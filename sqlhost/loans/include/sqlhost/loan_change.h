// SPDX-License-Identifier: Apache-2.0
// New terms of a loan from a period on (`tavek loan change`): its rate,
// installment, term or class, written to the loan at once and kept with the
// terms they replaced (prestamo_cambio). They take effect from the next
// period the loan's payroll type runs: the one period that may be named is
// the earliest of the type not yet closed, so that no period before it is
// still to be worked out on the old terms.
//
// Thread-safety: the functions use the caller's connection on the calling
// thread.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "sqlhost/database.h"
#include "sqlhost/loan_write.h"
#include "sqlhost/loans.h"

namespace sqlhost {

struct ChangeAsked {
  std::optional<double> rate;         // msp.i, percent a year
  std::optional<double> installment;  // msp.cuota
  std::optional<int> term;            // msp.plazo, days
  std::optional<std::string> loan_class;
};

// The period new terms of `loan` take effect from: `from` when given, else
// the earliest period of the loan's payroll type not closed. Throws
// LoanRefused when there is none (add it first), when `from` does not
// exist, is of another payroll type or is not that earliest one, or when
// it was liquidated with the loan (its entries were worked out on the old
// terms: close it first).
std::string change_period(Connection& db, const ServicedLoan& loan,
                          const std::optional<std::string>& from);

// Throws LoanRefused when `loan` cannot take `asked`: it has ended, nothing
// is changed, a rate is below 0 or not a number, an installment or a term
// not above 0, a class that does not exist or keeps its capital on another
// concept than the loan's balance.
void check_change(Connection& db, const ServicedLoan& loan, const ChangeAsked& asked);

struct ChangeDone {
  TermChange change;
  std::vector<FieldChange> changes;  // for the record of the command
};

// Checks `asked` and writes it to `loan` from `period` (change_period()).
ChangeDone record_change(Connection& db, const ServicedLoan& loan, const ChangeAsked& asked,
                         const std::string& period);

}  // namespace sqlhost
