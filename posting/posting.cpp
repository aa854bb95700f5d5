// SPDX-License-Identifier: Apache-2.0
#include "posting/posting.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>

#include "host/commercial_calendar.h"
#include "host/text.h"

namespace posting {

namespace {

std::string loan_name(const host::MspRecord& loan) {
  return "loan " + std::string{host::trim_right(loan.N_Prestamo)} + " of employee " +
         std::string{host::trim_right(loan.Empleado)};
}

// A loan's last deduction and interest dates only move forward. A date the
// call reached that lies before the loan's own (an installment interval or
// an interest period below 0 counts backwards) would mark as open again
// installments already deducted, or charge again interest already charged;
// the loan keeps its date instead.
host::DaySerial moved_on(host::DaySerial loan_date, host::DaySerial reached) {
  return host::holds_date(reached) && reached > loan_date ? reached : loan_date;
}

}  // namespace

host::DaySerial next_installment_date(const host::MspRecord& loan) {
  const host::DaySerial last =
      host::holds_date(loan.F_Ult_Dscto) ? loan.F_Ult_Dscto : loan.F_Prestamo;
  if (!host::holds_date(last)) return 0;
  if (host::upper_trimmed(loan.Calendar) == "J") {
    // Counted in 64 bits and held to the largest serial, as the due check
    // holds its date when it takes it as a whole day.
    const std::int64_t next = std::int64_t{last} + loan.Amortizacion;
    return static_cast<host::DaySerial>(
        std::clamp<std::int64_t>(next, std::numeric_limits<host::DaySerial>::min(),
                                 std::numeric_limits<host::DaySerial>::max()));
  }
  return host::commercial_date(last, loan.Amortizacion, "+");
}

LoanState post(const LoanState& before, const host::CallRecord& call) {
  // A call that failed or was ended by the user left its period unliquidated
  // for this loan: posting it would mark as paid what was never deducted.
  if (!call.finished) {
    throw std::invalid_argument(loan_name(before.record) +
                                ": its liquidation did not finish, so there is nothing to post");
  }
  LoanState after = before;
  auto& loan = after.record;

  // What the call computed in the buffer only reaches the stored record now,
  // once the period is final: a loan's first deduction and interest dates
  // default to its loan date, its interest period to the period's days. An
  // installment the call computed is already stored; it is kept.
  if (call.buffer_only.F_Ult_Dscto) loan.F_Ult_Dscto = *call.buffer_only.F_Ult_Dscto;
  if (call.buffer_only.F_Ult_Int) loan.F_Ult_Int = *call.buffer_only.F_Ult_Int;
  if (call.buffer_only.Per_I) loan.Per_I = *call.buffer_only.Per_I;
  if (call.stored_installment) loan.Cuota = *call.stored_installment;

  // The balance owed on the capital concept falls by exactly the capital
  // deducted. Interest and surcharge are the cost of the loan, not a repayment
  // of it, and leave the balance as it is; a loan without a capital concept
  // books no capital and keeps its balance. The procedure books only a
  // positive capital, and the ledger's credits may let it exceed the balance:
  // the balance then goes below 0 and shows the overpayment rather than
  // hiding it.
  if (call.capital.booked) {
    after.balance = before.balance - call.capital.amount;
    if (!std::isfinite(after.balance)) {
      throw std::domain_error(loan_name(loan) +
                              ": its balance less the capital deducted is not a number a "
                              "REAL holds");
    }
  }

  // The installment's date moves on when the installment was deducted: the
  // due check found it due, or the check is off and every period deducts
  // one. It moves to the date of that installment, one interval after the
  // last, not to the period's end, so that an installment deducted early or
  // late keeps the loan on its own schedule. A loan with nothing due keeps
  // its date, and is due again from it next period.
  switch (call.due_check) {
    case host::DueCheck::due:
      loan.F_Ult_Dscto = moved_on(loan.F_Ult_Dscto, call.next_deduction);
      break;
    case host::DueCheck::off:
      loan.F_Ult_Dscto = moved_on(loan.F_Ult_Dscto, next_installment_date(loan));
      break;
    case host::DueCheck::not_due:
      break;
  }

  // Interest is charged up to a day, and the next period's interest counts
  // from it: the cut-off date in the day mode, the period's last day in the
  // normal mode. A charge that came to 0 still covered its days. A loan whose
  // day-mode interest was not due, or that bears no interest (no interest
  // concept, a pay code other than "A" or "V", nothing due), was charged for
  // no day, and keeps its date so that the days are charged when interest
  // falls due.
  switch (call.interest_step) {
    case host::InterestStep::normal:
    case host::InterestStep::days:
      loan.F_Ult_Int = moved_on(loan.F_Ult_Int, call.interest_to);
      break;
    case host::InterestStep::days_not_due:
    case host::InterestStep::skipped:
      break;
  }
  return after;
}

LoanState post_skipped(const LoanState& before, const host::CallRecord& call) {
  LoanState after = post(before, call);
  // The installment date as the call found it, filled in if the loan had
  // none: not moved on, since no installment was deducted.
  after.record.F_Ult_Dscto =
      call.buffer_only.F_Ult_Dscto ? *call.buffer_only.F_Ult_Dscto : before.record.F_Ult_Dscto;
  after.balance = before.balance + (call.interest.booked ? call.interest.amount : 0.0);
  if (!std::isfinite(after.balance)) {
    throw std::domain_error(loan_name(before.record) +
                            ": its balance with the skipped period's interest is not a number a "
                            "REAL holds");
  }
  return after;
}

}  // namespace posting
