// SPDX-License-Identifier: Apache-2.0
// A period in which nothing is deducted from a loan (`tavek loan skip`),
// and a skip taken back (`tavek loan unskip`). The period's run works the
// loan out as usual and books it no entry; its close adds the interest the
// run worked out to the balance and moves the interest date, leaving the
// installment date where it was (posting::post_skipped), so that the
// period's interest is neither lost nor charged twice and the loan ends a
// period later.
//
// Thread-safety: the functions use the caller's connection on the calling
// thread.
#pragma once

#include <string>
#include <vector>

#include "sqlhost/database.h"
#include "sqlhost/loan_write.h"
#include "sqlhost/loans.h"

namespace sqlhost {

// Throws LoanRefused unless `period` exists, is of the loan's payroll type,
// is not closed and was not liquidated with the loan: what is recorded for
// it (`doing`: "skipped", "settled") changes what its run books.
void check_period_before_its_run(Connection& db, const ServicedLoan& loan,
                                 const std::string& period, std::string_view doing);

struct SkipDone {
  Skip skip;
  std::vector<FieldChange> changes;  // for the record of the command
};

// Records that nothing is deducted from `loan`, read in the caller's write
// transaction, in `period`. Throws LoanRefused when the loan has ended, the
// period does not exist, is of another payroll type, is closed, was
// liquidated with the loan already (its entries would deduct what was
// skipped: skip before the run), has the loan skipped already or to be
// settled, or the reason is too long.
SkipDone record_skip(Connection& db, const ServicedLoan& loan, const std::string& period,
                     const std::string& reason);

// Takes the skip of `loan` in `period` back. Throws LoanRefused when there
// is none, or the period is closed or was liquidated with the skip.
SkipDone take_back_skip(Connection& db, const ServicedLoan& loan, const std::string& period);

}  // namespace sqlhost
