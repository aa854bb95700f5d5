// SPDX-License-Identifier: Apache-2.0
// The installment that pays a loan's balance off by a given period: what a
// payment that keeps the loan's end, or new terms over a new term, set.
//
// The procedure's own arithmetic gives it first: the loan's call is run on
// the in-memory host as the loan would stand if it were new, financing its
// balance over the installments left (MSP:Valor the balance, MSP:Plazo
// those installments' days, no grace, no installment, no ledger), and the
// installment it computes and stores is the one proposed. Its factor is
// held to 8 decimals and the installment rounded to a unit, and the periods
// ahead charge interest on their own days, so the schedule then checks it:
// the installment taken is the smallest whole one with which the loan's
// schedule pays the balance off within the periods given, which is the
// procedure's own whenever that does so and one unit less does not.
//
// Thread-safety: uses the caller's memory host on the calling thread.
#pragma once

#include "memhost/memory_host.h"
#include "schedule/projection.h"

namespace schedule {

struct EndingInstallment {
  double installment = 0;  // the one taken
  double computed = 0;     // the procedure's own, over the installments left
};

// The installment with which `loan`, its balance as it stands, is paid off
// within `periods` periods of `timeline` (the loan's installment in `loan`
// is ignored), `installments` of which fall due. `memory` holds what the
// loan is liquidated with, as for project(). Throws ProjectionError when
// no installment up to the balance and a period's interest pays it off
// within those periods, or as project() throws.
EndingInstallment installment_ending_within(host::MemoryHost& memory, const LoanCase& loan,
                                            const Timeline& timeline, int periods,
                                            int installments);

}  // namespace schedule
