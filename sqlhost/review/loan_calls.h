// SPDX-License-Identifier: Apache-2.0
// A loan's call of the procedure as the period's run would make it, with
// nothing written: the payroll's own services (run/sql_host.h) on the
// checker's connection, whose stores and trace lines stay in the call's
// record and never reach a table. The checks look at what the call did
// instead of working the amounts out a second way.
//
// Thread-safety: one LoanCalls belongs to one thread, with its connection.
#pragma once

#include <string>
#include <vector>

#include "host/call_record.h"
#include "host/result_queue.h"
#include "host/thread_host.h"
#include "run/sql_host.h"

namespace sqlhost::review {

struct CallOutcome {
  bool finished = false;  // the call ran to one of its ends
  host::CallRecord call;  // what it recorded (host/call_record.h)
  // The installment the call worked with: MSP:Cuota as the call left it,
  // computed by the call when the loan had none.
  double installment = 0;
  std::string failure;            // why it did not finish; empty when it did
  std::vector<LedgerStop> stops;  // ledger statements that failed; the call went on
};

class LoanCalls {
 public:
  // The period's records; the connection must stay in one read transaction.
  LoanCalls(Connection& db, std::string payroll_type, const host::CprRecord& cpr,
            const host::TnmRecord& tnm);

  // Runs the loan's call; asked again for the same loan (its number, the
  // key of the loans) it gives what the call did the first time.
  const CallOutcome& run(const host::MspRecord& msp, const host::CmpRecord& cmp);

 private:
  host::ResultQueue queue_;
  SqlHost host_;
  host::ThreadHost thread_;
  std::string last_;  // the loan number of outcome_
  CallOutcome outcome_;
};

}  // namespace sqlhost::review
