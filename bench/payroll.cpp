// SPDX-License-Identifier: Apache-2.0
#include "payroll.h"

#include <fmt/format.h>

#include <array>
#include <chrono>
#include <cmath>

#include "host/day_serial.h"
#include "payrolls/bulk_insert.h"
#include "payrolls/loan_writer.h"
#include "payrolls/payroll_setup.h"
#include "sqlhost/liquidation.h"
#include "sqlhost/schema.h"

namespace bench {

namespace {

using sqlhost::Value;
using namespace std::chrono_literals;

// A reproducible stream of numbers per loan: splitmix64.
class Dice {
 public:
  explicit Dice(std::uint64_t seed) : state_{seed} {}
  std::uint64_t next() {
    std::uint64_t z = (state_ += 0x9e3779b97f4a7c15ULL);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
  }
  // 0 .. n-1
  std::size_t below(std::size_t n) { return static_cast<std::size_t>(next() % n); }
  bool chance(double p) { return static_cast<double>(next() >> 11) * 0x1.0p-53 < p; }

 private:
  std::uint64_t state_;
};

std::string iso(host::DaySerial serial) { return host::format_iso_date(serial); }
host::DaySerial serial(std::chrono::year_month_day date) { return host::to_serial(date); }

// What the loans of each class lend: value_from, or up to value_spread
// more; in the order of the shared classes.
struct LoanSizes {
  double value_from, value_spread;
};
constexpr std::array<LoanSizes, sqlhost::kLoanClasses.size()> kSizes{{
    {60e6, 140e6},   // housing
    {20e6, 40e6},    // vehicles
    {2e6, 18e6},     // free purpose
    {0.5e6, 2.5e6},  // hardship
    {3e6, 9e6},      // education
}};
// Free-purpose loans are the most common.
constexpr std::array<std::size_t, 8> kClassMix{0, 1, 2, 2, 2, 3, 4, 4};

// The benchmark's payroll keeps the reference rows its figures were first
// measured on, so that runs stay comparable: codes for names, the vehicle
// surcharge from 20 000 on, and no due-check switch on the education loans
// (whose check is off either way).
sqlhost::PayrollSetup bench_setup() {
  sqlhost::PayrollSetup setup;
  for (auto& t : setup.types) t.nombre = t.tipo_nomina;
  for (auto& c : setup.classes) {
    c.nombre = c.clase;
    if (c.clase == "VEH") c.vlr_min_adic = 20'000;
  }
  std::erase_if(setup.variables, [](const sqlhost::ConceptVariable& v) {
    return v.concepto == "K500" && v.variable == "Msp:VerificaPag";
  });
  return setup;
}

std::string text(std::string_view value) { return std::string{value}; }

}  // namespace

const std::vector<std::string>& payroll_periods() {
  static const std::vector<std::string> periods = [] {
    std::vector<std::string> all;
    for (const auto& t : sqlhost::kPayrollTypes) all.emplace_back(t.periodo);
    return all;
  }();
  return periods;
}

GeneratedPayroll generate_payroll(sqlhost::Connection& db, const PayrollSize& size) {
  db.begin_write();
  sqlhost::Transaction transaction{db};
  if (sqlhost::init_schema(db) != sqlhost::InitOutcome::kCreated)
    throw sqlhost::DbError(
        "the database already holds a payroll schema; a payroll is generated "
        "into an empty one");
  GeneratedPayroll made{.loans = size.loans};
  sqlhost::write_payroll_setup(db, bench_setup());
  // Balances and movements name their loan: they go once the loans have.
  sqlhost::LoanWriter msp{db};
  sqlhost::BulkInsert saldo{db, "saldo"}, lib{db, "lib"};
  const auto send = [&] {
    msp.send_full();
    saldo.send_full();
    lib.send_full();
  };
  constexpr std::array<std::string_view, 3> kPayCodes{"A", "V", ""};
  const auto first_day = serial(2019y / 1 / 1);
  // About 1.3 loans per employee.
  const std::size_t employees = std::max<std::size_t>(1, size.loans * 10 / 13);
  for (std::size_t n = 0; n < size.loans; ++n) {
    Dice dice{size.seed ^ (n * 0x2545f4914f6cdd1dULL)};
    const auto& t = sqlhost::kPayrollTypes[dice.chance(0.4) ? 1 : 0];
    const auto mix = kClassMix[dice.below(kClassMix.size())];
    const auto& c = sqlhost::kLoanClasses[mix];
    const auto& sizes = kSizes[mix];
    const auto empleado = fmt::format("E{:07}", dice.below(employees));
    const auto n_prestamo = fmt::format("P{:08}", n + 1);
    const double valor =
        std::round(sizes.value_from + sizes.value_spread * dice.chance(0.5) *
                                          static_cast<double>(dice.below(1000)) / 1000);
    const auto f_prestamo = first_day + static_cast<host::DaySerial>(dice.below(1850));
    const double cuota =
        dice.chance(0.1) ? 0
                         : sqlhost::level_installment(valor, c.yearly_rate, t.dias_p, c.term_days);
    // Loans of the due-checked classes last deducted after the period began
    // are not due again in it.
    host::DaySerial f_ult_dscto = dice.chance(0.15) ? 0 : serial(t.last_end);
    if (c.clase == "LIN" || c.clase == "CAL") {
      if (dice.chance(0.2)) f_ult_dscto = serial(2024y / 2 / 20);
    }
    const host::DaySerial f_ult_int = dice.chance(0.2) ? 0 : serial(t.last_end);
    const auto pag_interes = c.cpto_i.empty() ? "" : kPayCodes[dice.below(kPayCodes.size())];
    // The dice are thrown in field order: the payroll is the same for a seed.
    auto loan = sqlhost::class_loan(c, t.dias_p, empleado, n_prestamo, valor);
    loan.F_Prestamo = f_prestamo;
    loan.Pag_Interes = pag_interes;
    loan.Per_I = dice.chance(0.5) ? 0 : t.dias_p;
    loan.F_Ult_Dscto = f_ult_dscto;
    loan.F_Ult_Int = f_ult_int;
    loan.Cuota = cuota;
    loan.Tasa_Adic = dice.chance(0.5) ? c.surcharge_rate : 0.0;
    loan.Calendar = sqlhost::kCalendars[dice.below(sqlhost::kCalendars.size())];
    loan.I_R = c.yearly_rate / 100 / 12;
    msp.loan(loan, c.clase, t.tipo_nomina);
    if (!dice.chance(0.05))
      saldo.row({n_prestamo, text(c.cpto_k), std::round(valor * (0.2 + 0.7 * dice.chance(0.5)))});
    // Movements outside the payroll: extra payments, refunds netting part of
    // one, reversed entries with neither code nor reference (not counted),
    // sometimes two on one day.
    if (msp.rows() == sqlhost::BulkInsert::kRowsPerStatement) send();
    if (!dice.chance(0.4)) continue;
    const auto movements = 1 + dice.below(3);
    auto day = f_prestamo + static_cast<host::DaySerial>(30 + dice.below(600));
    for (std::size_t m = 0; m < movements; ++m) {
      const auto kind = dice.below(4);
      const double amount = std::round(valor * 0.01 * static_cast<double>(1 + dice.below(10)));
      lib.row({empleado, n_prestamo, iso(day),
               text(kind == 3   ? ""
                    : kind == 2 ? "DEVOL"
                                : "ABONO"),
               amount + (kind == 1 ? 0.5 : 0.0), kind == 2 ? amount / 4 : 0.0,
               kind == 3 ? text("") : fmt::format("RC-{}", n * 3 + m)});
      ++made.ledger_rows;
      if (!dice.chance(0.15)) day += static_cast<host::DaySerial>(1 + dice.below(200));
    }
  }
  msp.flush();
  saldo.flush();
  lib.flush();
  transaction.commit();
  // Measured as a payroll that has sat in its database a while, not one
  // read before the engine's own upkeep has looked at it.
  for (const auto& table : sqlhost::tables()) sqlhost::settle_loaded_table(db, table.name);
  return made;
}

namespace {

class NullObserver final : public sqlhost::LiquidationObserver {
 public:
  void loan_done(const sqlhost::LoanResult&) override {}
};

}  // namespace

void liquidate_payroll(const std::string& db, unsigned threads, bool plain_driver) {
  for (const auto& period : payroll_periods()) {
    NullObserver observer;
    sqlhost::liquidate({.db = db,
                        .period = period,
                        .threads = threads,
                        .dry_run = false,
                        .keep_trace = false,
                        .on_ledger_error = sqlhost::LedgerErrorPolicy::kStop,
                        .ask = nullptr,
                        .statements = plain_driver ? sqlhost::Statements::kPreparedEachTime
                                                   : sqlhost::Statements::kKeptPrepared,
                        .read_blocks = !plain_driver},
                       observer);
  }
}

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace bench
