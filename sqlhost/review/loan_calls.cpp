// SPDX-License-Identifier: Apache-2.0
#include "review/loan_calls.h"

#include "deduction/procedure.h"

namespace sqlhost::review {

// Runs TAVEK() for one loan at a time on a single thread record and host, and gathers what the
// call left behind into one outcome. The period and payroll type records are set once here and
// serve all runs, while run() replaces the loan and class.
LoanCalls::LoanCalls(Connection& db, std::string payroll_type, const host::CprRecord& cpr,
                     const host::TnmRecord& tnm)
    // A failed ledger statement is a finding, not a question: the call goes
    // on as a run told to continue would.
    : host_{db, std::move(payroll_type),
            [](const LedgerStop&) { return host::StopAnswer::kContinue; }, false} {
  host_.attach(thread_, queue_);
  thread_.CPR = cpr;
  thread_.TNM = tnm;
}

const CallOutcome& LoanCalls::run(const host::MspRecord& msp, const host::CmpRecord& cmp) {
  // Only the loan number is compared: the same loan with other msp or cmp values gets the kept
  // outcome. The reference returned is overwritten by the next loan's run.
  if (!last_.empty() && last_ == msp.N_Prestamo.view()) return outcome_;
  last_ = msp.N_Prestamo.view();
  thread_.MSP = msp;
  thread_.CMP = cmp;
  thread_.LIB = {};
  thread_.failure = nullptr;
  thread_.ended_by_user = false;
  host_.begin_call();
  {
    const host::ThreadBinding binding{thread_};
    TAVEK();
  }
  queue_.take(&thread_);
  auto effects = host_.take_call();
  outcome_ = {.finished = thread_.call.finished && !thread_.failure,
              .call = thread_.call,
              .installment = thread_.MSP.Cuota,
              .failure = thread_.failure ? host::describe_failure(thread_.failure) : std::string{},
              .stops = std::move(effects.ledger_stops)};
  return outcome_;
}

}  // namespace sqlhost::review
