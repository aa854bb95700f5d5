// SPDX-License-Identifier: Apache-2.0
// What a run that only looks keeps of a loan it cannot take, and what still
// ends it.
#include "run/worker.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

namespace sqlhost {
namespace {

struct Case {
  std::string name;
  void (*spoil)(LoanJob&);
  std::string kept;  // LoanResult::failure; empty where the run must end
};

TEST(KeepCallFailure, KeepsTheCallsOwnFaultsAndEndsOnTheHostsOrTheUsers) {
  const std::vector<Case> cases{
      {"a call that went well", [](LoanJob&) {}, ""},
      {"the call failed",
       [](LoanJob& job) {
         job.failure = std::make_exception_ptr(std::runtime_error{"reading the ledger: no date"});
       },
       "reading the ledger: no date"},
      {"an entry that is not finite",
       [](LoanJob& job) {
         host::TabNEntry entry;
         std::copy_n("I100", 4, entry.Concepto);
         entry.set_value(std::numeric_limits<double>::quiet_NaN());
         job.result.entries.push_back(entry);
       },
       "the procedure gave concept I100 no finite amount"},
      {"an installment stored that is not finite",
       [](LoanJob& job) {
         host::MspRecord stored;
         stored.Cuota = std::numeric_limits<double>::infinity();
         job.result.call.stores.push_back(stored);
       },
       "the procedure stored no finite installment"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LoanJob job;
    job.result.loan.N_Prestamo = "P1";
    c.spoil(job);
    keep_call_failure(job);
    EXPECT_EQ(job.result.failure, c.kept);
  }
  // The host's own failure, or a user who ended the run, ends it still.
  LoanJob host_failed;
  host_failed.failure = std::make_exception_ptr(std::runtime_error{"connection lost"});
  host_failed.host_failed = true;
  EXPECT_THROW(keep_call_failure(host_failed), LiquidationError);
  LoanJob ended;
  ended.ended = true;
  EXPECT_THROW(keep_call_failure(ended), LiquidationError);
}

}  // namespace
}  // namespace sqlhost
