// SPDX-License-Identifier: Apache-2.0
// The fault tests' hooks, set in the environment, and acted on in test
// builds only (CMake option TAVEK_TEST_HOOKS); elsewhere they do nothing.
// The run signals itself once N loans are done, their results written into
// the run's transaction and not yet committed: TAVEK_TEST_KILL_AFTER=N
// sends SIGKILL (N equal to the payroll's loan count: just before the
// commit); TAVEK_TEST_STOP_AFTER=N sends SIGSTOP, and the run goes on at
// SIGCONT. TAVEK_TEST_STOP_AT_COMMIT (any value) sends SIGSTOP with every
// loan written and interrupts held, just before the commit;
// TAVEK_TEST_STOP_BEFORE_COMMIT a moment before that, interrupts not yet
// held. The last two stop every command that writes to the database.
#pragma once

#include <cstddef>
#include <optional>

namespace cli {

class TestHooks {
 public:
  TestHooks();

  // The run is about to commit, interrupts not yet held.
  void before_committing() const;
  // The run is about to commit, interrupts held.
  void committing() const;
  // One more loan is done.
  void loan_done();

 private:
  struct Signal {
    int number;
    std::size_t after_loans;
  };
  std::optional<Signal> signal_;
  std::size_t done_ = 0;
};

}  // namespace cli
