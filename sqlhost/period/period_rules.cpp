// SPDX-License-Identifier: Apache-2.0
#include "period/period_rules.h"

#include <fmt/format.h>

#include <array>

#include "host/day_serial.h"
#include "schema/field_values.h"
#include "sqlhost/period_state.h"

namespace sqlhost {

namespace {

std::string iso(host::DaySerial serial) { return host::format_iso_date(serial); }

}  // namespace

// The join leaves out periods with no row in cierre. Where two closed periods end on the same day,
// the one that starts later is taken, so its code is the one the refusals name.
std::optional<ClosedPeriod> last_closed(Connection& db, const std::string& payroll_type) {
  const std::array<Value, 1> params{payroll_type};
  auto rows = db.query(
      "SELECT cpr.periodo, cpr.f_ini, cpr.f_fin, cierre.cerrado, cierre.version FROM cpr "
      "JOIN cierre ON cierre.periodo = cpr.periodo WHERE cpr.tipo_nomina = $1 "
      "ORDER BY cpr.f_fin DESC, cpr.f_ini DESC LIMIT 1",
      params);
  if (!rows->next()) return std::nullopt;
  // Read by position, in the order of the SELECT list; closed_by takes cierre.version, which the
  // refusal prints after "tavek".
  return ClosedPeriod{.code = rows->text(0),
                      .dates = {.F_Ini = read_date(*rows, 1), .F_Fin = read_date(*rows, 2)},
                      .closed_at = rows->text(3),
                      .closed_by = rows->text(4)};
}

void check_can_liquidate(Connection& db, const Period& period) {
  const auto closed = last_closed(db, period.payroll_type);
  if (!closed) return;
  // Tested before the dates: the period's own end would also meet the test below, whose message
  // doesn't mention reopening.
  if (closed->code == period.id) {
    throw PeriodStateError(fmt::format(
        "period {} is closed (on {}, by tavek {}): its loans are posted, and its entries are "
        "final; reopen it with tavek reopen to liquidate it again",
        period.id, closed->closed_at, closed->closed_by));
  }
  // A closed period that is not the last closed one of its type ends on or
  // before that one, and is refused below.
  if (period.cpr.F_Fin <= closed->dates.F_Fin) {
    // Equal ends are refused too: with the last closed ending 2024-03-31, a period ending that day
    // or on 2024-03-15 stops here, and one ending 2024-04-15 passes, whatever its start.
    throw PeriodStateError(fmt::format(
        "period {} ends on {}, not after period {} of payroll type {}, closed and ending on {}: "
        "its loans have moved past it",
        period.id, iso(period.cpr.F_Fin), closed->code, period.payroll_type,
        iso(closed->dates.F_Fin)));
  }
}

}  // namespace sqlhost
