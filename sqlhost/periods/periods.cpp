// SPDX-License-Identifier: Apache-2.0
#include "sqlhost/periods.h"

#include <fmt/format.h>

#include <array>

#include "engine/dialect.h"
#include "period/period_rules.h"
#include "rows/record_io.h"
#include "sqlhost/schema.h"

namespace sqlhost {

// One query gathers everything: the left joins keep periods that have no run or no close, whose
// columns then come back null and leave the state at kOpen.
std::vector<PeriodStatus> list_periods(Connection& db,
                                       std::optional<std::string_view> payroll_type) {
  std::vector<Value> params;
  if (payroll_type) params.emplace_back(std::string{*payroll_type});
  // The filter is fixed text ending in a space, so that ORDER BY stays apart from it; the payroll
  // type itself travels as $1. An ended loan with no date counts in every period of its type, one
  // with a date only in periods ending on or after it.
  auto rows = db.query(
      fmt::format("SELECT cpr.periodo, cpr.tipo_nomina, cpr.f_ini, cpr.f_fin, r.liquidada, "
                  "r.prestamos, r.asientos, c.cerrado, c.version, (SELECT count(*) FROM msp m "
                  "JOIN prestamo_estado e ON e.n_prestamo = m.n_prestamo WHERE m.tipo_nomina = "
                  "cpr.tipo_nomina AND e.estado <> 'activo' AND (e.fecha IS NULL OR e.fecha <= "
                  "cpr.f_fin)) FROM cpr "
                  "LEFT JOIN liquidacion_corrida r ON r.periodo = cpr.periodo "
                  "LEFT JOIN cierre c ON c.periodo = cpr.periodo {}"
                  "ORDER BY cpr.tipo_nomina, cpr.f_ini, cpr.f_fin, cpr.periodo",
                  payroll_type ? "WHERE cpr.tipo_nomina = $1 " : ""),
      params);
  std::vector<PeriodStatus> periods;
  while (rows->next()) {
    PeriodStatus p;
    p.code = rows->text(0);
    p.payroll_type = rows->text(1);
    p.dates = {.F_Ini = read_date(*rows, 2), .F_Fin = read_date(*rows, 3)};
    if (!rows->is_null(4)) {
      p.state = PeriodState::kLiquidated;
      p.liquidated_at = rows->text(4);
      p.loans = static_cast<std::size_t>(rows->integer(5));
      p.entries = static_cast<std::size_t>(rows->integer(6));
    }
    // Tested after the run, so that a period with both rows ends as kClosed and keeps its
    // liquidation's figures.
    if (!rows->is_null(7)) {
      p.state = PeriodState::kClosed;
      p.closed_at = rows->text(7);
      p.closed_by = rows->text(8);
    }
    p.ended = static_cast<std::size_t>(rows->integer(9));
    periods.push_back(std::move(p));
  }
  return periods;
}

// Filters list_periods, whose order it keeps. With the last close ending on 31 January, a period
// from 16 to 31 January is dropped even if never closed, while one from 20 January to 5 February
// stays.
std::vector<PeriodStatus> periods_to_post(Connection& db, std::string_view payroll_type) {
  const auto closed = last_closed(db, std::string{payroll_type});
  std::vector<PeriodStatus> open;
  for (auto& p : list_periods(db, payroll_type)) {
    if (p.state == PeriodState::kClosed) continue;
    // As a liquidation has it (check_can_liquidate): a period that ends
    // after the last closed one can still be liquidated and closed, even
    // one that begins before that one ends.
    if (closed && p.dates.F_Fin <= closed->dates.F_Fin) continue;
    open.push_back(std::move(p));
  }
  return open;
}

std::optional<host::TnmRecord> read_payroll_type(Connection& db, std::string_view payroll_type) {
  const std::array<Value, 1> params{std::string{payroll_type}};
  auto rows = db.query(
      "SELECT tipo_nomina, div_adic, mult_adic, dias_p FROM tnm WHERE tipo_nomina = $1", params);
  // No row means an unknown payroll type, which is an answer here and not an error.
  if (!rows->next()) return std::nullopt;
  return read_tnm(*rows, ColumnIndex{*rows});
}

// Call it before any read: on PostgreSQL, a repeatable-read transaction that had already queried
// would not see a period committed while it waited for the lock.
void lock_periods(Connection& db) {
  // An empty text from the dialect means there is no statement to send.
  if (const auto lock = db.dialect().periods_lock_sql(); !lock.empty()) db.execute(lock);
}

// Compares the dates with no other period and does not commit, so the row goes if the caller rolls
// back.
void add_period(Connection& db, std::string_view code, std::string_view payroll_type,
                const host::CprRecord& dates) {
  const std::array<Value, 4> params{std::string{code}, std::string{payroll_type},
                                    date_value(dates.F_Ini), date_value(dates.F_Fin)};
  db.execute("INSERT INTO cpr (periodo, tipo_nomina, f_ini, f_fin) VALUES ($1, $2, $3, $4)",
             params);
}

}  // namespace sqlhost
