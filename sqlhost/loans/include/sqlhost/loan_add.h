// SPDX-License-Identifier: Apache-2.0
// A new loan by the clerk's hand (`tavek loan add`): its row in msp and its
// balance row in saldo, written together and checked as an import of them
// and `tavek check` would check them.
//
// Thread-safety: the functions use the caller's connection on the calling
// thread.
#pragma once

#include <istream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/day_serial.h"
#include "sqlhost/database.h"

namespace sqlhost {

// A new loan as the clerk gives it; what is not given takes its default.
struct NewLoan {
  std::string employee;  // msp.empleado
  std::string number;    // msp.n_prestamo
  std::string clase;     // msp.clase
  double amount = 0;     // msp.valor, and the balance on the class's capital concept
  double rate = 0;       // msp.i, percent a year
  long term = 0;         // msp.plazo, days
  long every = 0;        // msp.amortizacion, days between installments
  // msp.tipo_nomina; empty: the payroll type the class's loans are on (the
  // only type there is, for a class with none).
  std::string payroll_type;
  host::DaySerial date = 0;  // msp.f_prestamo; 0: today
  double installment = 0;    // msp.cuota; 0: the one the first run computes and stores
  std::string calendar;      // msp.calendar: J, C or blank (30/360)
  long grace = 0;            // msp.per_gr_k, days
  double surcharge = 0;      // msp.tasa_adic, percent
  // msp.pag_interes: A, V or blank (no interest); none: A when the rate is
  // above 0, blank otherwise.
  std::optional<std::string> pay_interest;
  std::size_t line = 0;  // its line in a CSV file; 0 for a loan given by options
};

// The loan as written: what the defaults made of it, and its balance row.
struct AddedLoan {
  NewLoan loan;                 // every default settled
  long interest_every = 0;      // msp.per_i: the installment interval
  std::string capital_concept;  // saldo.concepto
};

// Checks `loan` against the database and writes it, in the caller's write
// transaction. Throws LoanRefused (sqlhost/loan_write.h) saying what is
// wrong (an unknown class or payroll type, a loan number in use, a loan
// with no installment and no term to compute one over, a value out of
// range), with its line for a loan from a CSV file; nothing is written then.
AddedLoan add_new_loan(Connection& db, const NewLoan& loan);

// The new loans of a CSV file (`file`, for messages), one a row, the header
// naming the columns after the options of `tavek loan add`: employee, loan,
// class, amount, rate, term, every (required), type, date, installment,
// calendar, grace, surcharge, pay-interest. Throws LoanRefused naming the
// line and the column of a field that cannot be read.
std::vector<NewLoan> read_new_loans(std::istream& in, std::string_view file);

}  // namespace sqlhost
