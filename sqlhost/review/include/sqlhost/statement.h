// SPDX-License-Identifier: Apache-2.0
// A borrower's statement: one loan across the periods its payroll posted,
// read back from what each close kept (table contabilizacion: the balance
// before and after the period and the capital posted) and from the
// period's stored entries (table liquidacion), with the loan's ledger
// movements placed in the period whose dates hold them. Nothing is worked
// out again: every amount is one the run or the close wrote.
//
//   auto db = sqlhost::open_database("payroll.sqlite");
//   const auto s = sqlhost::read_statement(*db, "P24001", {});
//   // s.opening - s.capital + s.adjustments == s.balance_now
//
// Reads go by key: the loan by its number, its postings and entries period
// by period through the closed periods of its payroll type, its ledger by
// the ledger's index; a loan answers in a few milliseconds whatever the
// payroll's size.
//
// Thread-safety: the functions use the caller's connection on the calling
// thread.
#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "host/day_serial.h"
#include "sqlhost/database.h"

namespace sqlhost {

// Something that happened to a loan in a period besides its entries. Today
// the ledger's movements; payments, skips and settlements join them here.
struct LoanEvent {
  enum class Kind { kLedgerMovement };
  Kind kind = Kind::kLedgerMovement;
  host::DaySerial date = 0;
  std::string code;        // lib.codigo
  std::string reference;   // lib.referencia
  double amount = 0;       // lib.valor
  double amount_less = 0;  // lib.valor_menos
  // The run counts a movement with a code or a reference, for
  // amount - amount_less; one with neither is left out.
  bool counted = false;

  friend bool operator==(const LoanEvent&, const LoanEvent&) = default;
};

// One posted (closed) period of the loan.
struct StatementPeriod {
  std::string period;  // cpr.periodo
  host::DaySerial from = 0;
  host::DaySerial to = 0;
  double opening = 0;  // the balance the run found (contabilizacion.saldo_antes)
  // The period's entries by what they are: capital as the close posted it;
  // the surcharge the entries booked under the class's surcharge code; the
  // interest the rest of the entries (so that the three make the total).
  double capital = 0;
  double interest = 0;
  double surcharge = 0;
  double entries = 0;                  // the period's entries for the loan, summed as stored
  double closing = 0;                  // the balance the close left (contabilizacion.saldo_despues)
  std::vector<LoanEvent> events = {};  // dated in the period, by date

  friend bool operator==(const StatementPeriod&, const StatementPeriod&) = default;
};

struct LoanStatement {
  std::string loan;  // msp.n_prestamo
  std::string employee;
  std::string loan_class;
  std::string class_name;
  std::string payroll_type;
  std::string capital_concept;  // cmp.cpto_k, trailing blanks removed
  double installment = 0;       // msp.cuota as it stands
  // Whether the loan has a balance row on its capital concept; without one
  // the run reads 0.
  bool balance_stored = false;
  // The balance before the first period shown: that period's opening, or
  // the balance as it stands when no period is shown.
  double opening = 0;
  std::vector<StatementPeriod> periods = {};  // in date order
  // Movements dated outside every period shown, by date.
  std::vector<LoanEvent> other_events = {};
  double capital = 0;  // over the periods shown
  double interest = 0;
  double surcharge = 0;
  double entries = 0;
  // The balance after the last period shown (the opening when none).
  double closing = 0;
  // What changed the balance between the closes rather than through them
  // (a balance edited or imported): a period's opening less the closing
  // before it, and, when the statement runs to the last posted period, the
  // balance now less the last closing. So opening - capital + adjustments
  // is the closing, and then the balance now.
  double adjustments = 0;
  // Whether the statement runs to the loan's last posted period; only then
  // is balance_now the closing plus the last adjustment.
  bool to_last_posted = true;
  double balance_now = 0;  // table saldo now; 0 without a row

  friend bool operator==(const LoanStatement&, const LoanStatement&) = default;
};

// The periods shown: those of the loan's payroll type from `from` to `to`
// (codes of periods of that type), both included; either left out runs to
// the first or last.
struct StatementRange {
  std::optional<std::string> from;
  std::optional<std::string> to;
};

// A loan, employee or period that is not there or does not fit: the message
// names it.
class StatementRefused : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The statement of loan `loan`. Throws StatementRefused for a loan that
// does not exist, a `from` or `to` that is no period or one of another
// payroll type, or a `from` after `to`; DbError otherwise.
LoanStatement read_statement(Connection& db, std::string_view loan, const StatementRange& range);

// The loans of employee `employee`, in loan order; throws StatementRefused
// when there is none.
std::vector<std::string> loans_of_employee(Connection& db, std::string_view employee);

// The events of `loan` (of `employee`), by date: the one place they are
// gathered, so that each kind a payroll keeps is added here.
std::vector<LoanEvent> loan_events(Connection& db, std::string_view employee,
                                   std::string_view loan);

}  // namespace sqlhost
