// SPDX-License-Identifier: Apache-2.0
// Posting a payroll period to a loan: the loan as it stands before the period
// and what the procedure's call for that period did give the loan as it stands
// once the payroll is final. The procedure itself moves nothing on; the
// payroll engine posts a period when it closes it, and these are its rules,
// in one place and with no storage in them, so that closing a period and
// projecting a loan to its end follow the same ones.
//
// Thread-safety: pure functions.
#pragma once

#include "host/call_record.h"
#include "host/records.h"

namespace posting {

// A loan as posting sees it.
struct LoanState {
  host::MspRecord record;  // the loan record as stored
  host::Real balance = 0;  // its balance on the capital concept CMP:Cpto_K (O_SLDMSP)

  friend bool operator==(const LoanState&, const LoanState&) = default;
};

// The loan once the period of `call` is posted:
// - the balance falls by the capital entry the call booked, and by nothing else;
// - MSP:F_Ult_Dscto moves to the date of the installment deducted, unless the
//   due check found nothing due;
// - MSP:F_Ult_Int moves to the last day interest was charged for;
// - neither date ever moves back;
// - the fields the call filled in the loan buffer only, and an installment it
//   computed, are stored.
// `before.record` may be the record as loaded for the call or as stored after
// it (with the installment the call stored). Throws std::invalid_argument for
// a call that did not finish, which has nothing to post, and
// std::domain_error when the balance would leave the numbers a REAL holds.
LoanState post(const LoanState& before, const host::CallRecord& call);

// The loan once a period the clerk skipped for it is posted: nothing was
// deducted, so the entries of `call` are not booked; the interest the call
// worked out is added to the balance and MSP:F_Ult_Int moves as post()
// moves it, so that the period's interest is neither lost nor charged
// again; MSP:F_Ult_Dscto stays (the installment is still owed, one
// period later); the fields the call filled in the buffer only, and an
// installment it computed, are stored. The surcharge of a skipped period
// is not charged. Throws as post() does.
LoanState post_skipped(const LoanState& before, const host::CallRecord& call);

// The installment a period's run gives, in the buffer only, a loan settled
// in it: one no period's interest and balance reach, so that the
// procedure's cap leaves the capital at the balance it may deduct (the
// balance less the class's exempt value and the ledger's movements).
inline constexpr double kSettlingInstallment = 1e300;

// The date of the installment that follows the last one deducted: MSP:F_Ult_Dscto
// (MSP:F_Prestamo for a loan never deducted) plus MSP:Amortizacion, in actual
// days under calendar "J" (either case) and in the commercial calendar
// otherwise, as the due check counts it. 0 for a loan with neither date.
host::DaySerial next_installment_date(const host::MspRecord& loan);

}  // namespace posting
