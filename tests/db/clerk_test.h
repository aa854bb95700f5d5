// SPDX-License-Identifier: Apache-2.0
// What the tests of the loan commands share: the program run on the demo
// payroll's database, and the database read back whole or one value at a
// time.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "sqlhost/test_support.h"

namespace sqlhost {

class ClerkTest : public testing::DemoPayrollTest {
 protected:
  // `tavek` with `--db` after the command (after `loan SUBCOMMAND`).
  testing::RunResult tavek(std::vector<std::string> args) {
    args.insert(args.begin() + (args.front() == "loan" ? 2 : 1), {"--db", db()});
    return testing::run_tavek(args);
  }
  // Every table, the record of commands included.
  std::string state() const {
    return testing::dump(*connect(), testing::Times::kKept, testing::Audit::kKept);
  }
  // The first column of the first row, as text; "none" for no row or NULL.
  std::string scalar(std::string_view sql) {
    auto rows = connect()->query(sql);
    if (!rows->next() || rows->is_null(0)) return "none";
    return rows->text(0);
  }
};

}  // namespace sqlhost
