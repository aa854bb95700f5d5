// SPDX-License-Identifier: Apache-2.0
#include "simulate_command.h"

#include <gtest/gtest.h>

#include <iostream>
#include <sstream>

#include "cli/exit_status.h"

namespace cli {
namespace {

// Gives run_simulate a path that cannot be opened: the status must be kInputRefused, `out` must
// stay empty and `err` must hold one exact line, path first.
TEST(Simulate, UnreadableCaseReportsTheFileAndPrintsNoResult) {
  std::ostringstream out, err;
  EXPECT_EQ(run_simulate({"no/such/case.json"}, std::cin, out, err), exit_status::kInputRefused);
  EXPECT_EQ(out.str(), "");
  EXPECT_EQ(err.str(), "no/such/case.json: cannot open the file: No such file or directory\n");
}

}  // namespace
}  // namespace cli
