// SPDX-License-Identifier: Apache-2.0
#include "review_bench.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <stdexcept>
#include <vector>

#include "payroll.h"
#include "payrolls/payroll_setup.h"
#include "sqlhost/database.h"
#include "sqlhost/periods.h"

namespace bench {

using Clock = std::chrono::steady_clock;

namespace {

// The balances as the report finds them, read once in the report's order
// and nothing done with them: the floor of a report over every loan.
std::size_t read_balances(const std::string& db) {
  const auto c = sqlhost::open_database(db);
  c->begin_snapshot({});
  const sqlhost::Transaction read_only{*c};
  std::size_t rows = 0;
  for (const auto& type : sqlhost::kPayrollTypes) {
    const std::array<sqlhost::Value, 1> params{std::string{type.tipo_nomina}};
    auto read = c->scan(
        "SELECT msp.n_prestamo, msp.empleado, msp.clase, s.saldo, msp.cuota, msp.plazo, "
        "msp.per_gr_k, msp.amortizacion FROM msp JOIN cmp ON cmp.clase = msp.clase "
        "JOIN saldo s ON s.n_prestamo = msp.n_prestamo AND s.concepto = cmp.cpto_k "
        "WHERE msp.tipo_nomina = $1 AND s.saldo <> 0 ORDER BY msp.n_prestamo",
        params);
    while (read->next()) ++rows;
  }
  return rows;
}

}  // namespace

ReviewTiming time_review(const std::string& tavek, const std::string& db, std::size_t loans,
                         const std::filesystem::path& dir) {
  const auto log = (dir / "review.log").string();
  for (const auto& type : sqlhost::kPayrollTypes)
    run_child({tavek, "periods", "--db", db, "--add-next", std::string{type.tipo_nomina}}, log);
  ReviewTiming timing;
  // A loan from the middle of the payroll, with both periods behind it.
  const auto loan = fmt::format("P{:08}", loans / 2 + 1);
  const auto median_of_5 = [&](const std::vector<std::string>& command) {
    std::vector<ChildRun> runs;
    for (int r = 0; r < 5; ++r) runs.push_back(run_child(command, log));
    std::ranges::sort(runs, {}, &ChildRun::seconds);
    return runs[runs.size() / 2];
  };
  timing.statement =
      median_of_5({tavek, "statement", "--db", db, "--loan", loan, "--format", "json"});
  // The same loan's account of the last closed period of its type.
  {
    const std::array<sqlhost::Value, 1> number{loan};
    auto period = sqlhost::open_database(db)->query(
        "SELECT cpr.periodo FROM msp JOIN cpr ON cpr.tipo_nomina = msp.tipo_nomina "
        "JOIN cierre ON cierre.periodo = cpr.periodo WHERE msp.n_prestamo = $1 "
        "ORDER BY cpr.f_fin DESC LIMIT 1",
        number);
    if (!period->next())
      throw std::runtime_error(fmt::format("loan {} has no closed period", loan));
    timing.explained = period->text(0);
  }
  timing.explain =
      median_of_5({tavek, "explain", "--db", db, "--period", timing.explained, "--loan", loan});
  timing.outstanding =
      run_child({tavek, "report", "--db", db, "--outstanding", "--format", "csv"}, log);
  // The report's own dry runs, alone: what the procedure's pass costs.
  for (const auto& type : sqlhost::kPayrollTypes) {
    const auto next = sqlhost::periods_to_post(*sqlhost::open_database(db), type.tipo_nomina);
    const auto one =
        run_child({tavek, "liquidate", "--db", db, "--period", next.front().code, "--dry-run",
                   "--format", "csv", "--out", (dir / "dry_run.csv").string()},
                  log);
    timing.dry_run.seconds += one.seconds;
    timing.dry_run.peak_kib = std::max(timing.dry_run.peak_kib, one.peak_kib);
  }
  const auto start = Clock::now();
  timing.balances = read_balances(db);
  timing.balances_seconds = seconds_since(start);
  return timing;
}

}  // namespace bench
