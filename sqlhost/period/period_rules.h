// SPDX-License-Identifier: Apache-2.0
// The rules of a period's state that a liquidation obeys: a closed period is
// final, and so is every period of its payroll type that ends on or before
// it, whose loans have moved past it.
#pragma once

#include <optional>
#include <string>

#include "period/period.h"
#include "sqlhost/database.h"

namespace sqlhost {

// A closed period of a payroll type, as the rules name it.
struct ClosedPeriod {
  std::string code;
  host::CprRecord dates;
  std::string closed_at;
  std::string closed_by;
};

// The closed period of `payroll_type` that ends last; nullopt when none is
// closed.
std::optional<ClosedPeriod> last_closed(Connection& db, const std::string& payroll_type);

// Throws PeriodStateError when `period` may not be liquidated.
void check_can_liquidate(Connection& db, const Period& period);

}  // namespace sqlhost
