// SPDX-License-Identifier: Apache-2.0
#include "period.h"

#include <fmt/chrono.h>
#include <fmt/format.h>

#include <array>
#include <chrono>

#include "engine/dialect.h"
#include "rows/record_io.h"
#include "sqlhost/liquidation.h"
#include "sqlhost/schema.h"

namespace sqlhost {

// The lock is the session's and is taken before the run's transaction
// begins, so that the run's snapshot is taken after the other run committed:
// taken inside it, the snapshot would predate the other run's entries, and
// the run would fail at the first row both touch. It goes with the session,
// at the end of the run; its wait is bounded by the lock timeout.
void wait_for_other_runs(Connection& db, const std::string& period) {
  const auto lock = db.dialect().run_lock_sql();
  if (lock.empty()) return;
  const std::array<Value, 1> params{period};
  db.query(lock, params)->next();
}

Period read_period(Connection& db, const std::string& id, PeriodLock lock) {
  // The period's row is locked for the run, so that two runs of one period
  // wait for each other (where the run's write lock does not already).
  const auto sql = fmt::format(
      "SELECT cpr.tipo_nomina, cpr.f_ini, cpr.f_fin, tnm.div_adic, tnm.mult_adic, tnm.dias_p "
      "FROM cpr JOIN tnm ON tnm.tipo_nomina = cpr.tipo_nomina WHERE cpr.periodo = $1{}",
      lock == PeriodLock::kForTheRun ? db.dialect().row_lock("cpr") : std::string{});
  const std::array<Value, 1> params{id};
  auto rows = db.query(sql, params);
  if (!rows->next()) throw UnknownPeriod(fmt::format("the period {:?} does not exist", id));
  const ColumnIndex at{*rows};
  Period period{.id = id,
                .payroll_type = rows->text(at["tipo_nomina"]),
                .cpr = read_cpr(*rows, at),
                .tnm = read_tnm(*rows, at),
                .skipped = {},
                .settling = {},
                .ended = 0};
  rows.reset();
  auto skips = db.query("SELECT n_prestamo, motivo FROM prestamo_salto WHERE periodo = $1", params);
  while (skips->next())
    period.skipped.emplace(skips->text(0), skips->is_null(1) ? std::string{} : skips->text(1));
  skips.reset();
  auto settling = db.query(
      "SELECT n_prestamo FROM prestamo_cancelacion WHERE periodo = $1 AND modo = 'in' AND "
      "anulada = 0",
      params);
  while (settling->next()) period.settling.insert(settling->text(0));
  settling.reset();
  const std::array<Value, 1> type{period.payroll_type};
  auto ended = db.query(fmt::format("SELECT count(*) FROM msp WHERE tipo_nomina = $1 AND NOT ({})",
                                    loan_is_active_sql("msp")),
                        type);
  ended->next();
  period.ended = static_cast<std::size_t>(ended->integer(0));
  return period;
}

std::size_t count_loans(Connection& db, const Period& period) {
  const std::array<Value, 1> params{period.payroll_type};
  auto rows = db.query(fmt::format("SELECT count(*) FROM msp WHERE tipo_nomina = $1 AND {}",
                                   loan_is_active_sql("msp")),
                       params);
  rows->next();
  return static_cast<std::size_t>(rows->integer(0));
}

std::string utc_now() {
  const auto now = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
  return fmt::format("{:%Y-%m-%dT%H:%M:%SZ}", now);
}

}  // namespace sqlhost
