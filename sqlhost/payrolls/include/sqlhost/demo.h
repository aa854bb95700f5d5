// SPDX-License-Identifier: Apache-2.0
// A small, realistic payroll to try the liquidation on: two payroll types
// (monthly, liquidated with interest for the period's days, and fortnightly,
// with interest for the days since the last interest date), one period each,
// five loan classes and three dozen loans.
//
// Thread-safety: runs on the caller's thread, with the caller's connection.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "sqlhost/database.h"

namespace sqlhost {

struct DemoPayroll {
  std::vector<std::string> periods;  // the periods it holds, to liquidate
  std::size_t loans = 0;
  std::size_t classes = 0;
};

// Writes the demo payroll into a database whose schema is new and empty,
// inside the caller's transaction.
DemoPayroll load_demo(Connection& connection);

}  // namespace sqlhost
