// SPDX-License-Identifier: Apache-2.0
#include "sqlhost/demo.h"

#include <fmt/format.h>

#include <array>
#include <cmath>
#include <utility>

#include "host/day_serial.h"
#include "payrolls/bulk_insert.h"
#include "payrolls/loan_writer.h"
#include "payrolls/payroll_setup.h"

namespace sqlhost {

namespace {

using namespace std::chrono_literals;

std::string iso(std::chrono::year_month_day date) {
  return host::format_iso_date(host::to_serial(date));
}

std::string iso_days_after(std::chrono::year_month_day date, int days) {
  return host::format_iso_date(host::to_serial(date) + days);
}

constexpr std::size_t kLoans = 36;

}  // namespace

DemoPayroll load_demo(Connection& db) {
  write_payroll_setup(db);

  LoanWriter msp{db};
  BulkInsert saldo{db, "saldo"};
  BulkInsert lib{db, "lib"};
  for (std::size_t n = 0; n < kLoans; ++n) {
    // Loans come in rounds of one loan per entry of the class cycle; the
    // round and the place in it spread the loans' other traits.
    const auto k = static_cast<int>(n);
    const auto round = n / kClassCycle.size();
    const auto place = n % kClassCycle.size();
    const auto& c = kLoanClasses[kClassCycle[place]];
    // Rounds 2 and 5 go to the fortnightly payroll, the second type.
    const bool fortnightly = round == 2 || round == 5;
    const auto& type = kPayrollTypes[fortnightly ? 1 : 0];
    const int interval = type.dias_p;
    const auto empleado = fmt::format("E{:04}", 101 + (k * 7) % 29);
    const auto n_prestamo = fmt::format("P{:05}", 24001 + k);
    const double valor = c.value_from + (k * 5 % 9) * c.value_step;
    // The level installment of the loan's annuity; every third loan has none
    // yet and gets it computed and stored by its first liquidation.
    const bool no_cuota = (place + 2 * round) % 3 == 0;
    // Due-checked loans: those last deducted on 2024-02-20 are not due again
    // before March; the rest were deducted at the end of the last period.
    const auto last_period_end = host::to_serial(type.last_end);
    host::DaySerial f_ult_dscto = (place + round) % 7 == 0 ? 0 : last_period_end;
    if ((c.clase == "LIN" && (round == 1 || round == 5)) || (c.clase == "CAL" && round % 3 == 0))
      f_ult_dscto = host::to_serial(2024y / 2 / 20);
    auto loan = class_loan(c, interval, empleado, n_prestamo, valor);
    loan.F_Prestamo = host::to_serial(2021y / 1 / 15) + (k * 37) % 1050;
    loan.Pag_Interes = c.cpto_i.empty() || k == 7 ? "" : ((place + round) % 2 == 0 ? "A" : "V");
    loan.Per_I = (place + round) % 4 < 2 ? 0 : interval;
    loan.F_Ult_Dscto = f_ult_dscto;
    loan.F_Ult_Int = (place + 3 * round) % 5 == 0 ? 0 : last_period_end;
    loan.Cuota = no_cuota ? 0 : level_installment(valor, c.yearly_rate, interval, c.term_days);
    loan.Tasa_Adic = round % 2 == 0 ? c.surcharge_rate : 0.0;
    loan.Calendar = kCalendars[(place + round) % 3];
    loan.I_R = c.yearly_rate / 100 / (fortnightly ? 24 : 12);
    msp.loan(loan, c.clase, type.tipo_nomina);
    // What is left to pay on the capital concept; one loan is paid off and
    // one has no balance recorded at all.
    if (n != 11) {
      const double left =
          n == 4 ? 0 : std::round(valor * (0.35 + 0.05 * static_cast<double>(k % 12)));
      saldo.row({n_prestamo, std::string{c.cpto_k}, left});
    }
    // Payments outside the payroll: an extra payment, a refund that nets to
    // part of it, a reversed entry with no code nor reference (it does not
    // count), and a payment known only by its receipt.
    if (n % 4 == 3) {
      lib.row({empleado, n_prestamo, iso_days_after(2023y / 3 / 10, k * 11), std::string{"ABONO"},
               std::round(valor * 0.05), 0.0, std::string{fmt::format("RC-{}", 10230 + k)}});
    }
    if (n % 8 == 3) {
      lib.row({empleado, n_prestamo, iso_days_after(2023y / 9 / 1, k), std::string{"DEVOL"},
               250'000.0, 50'000.0, std::string{}});
      lib.row({empleado, n_prestamo, iso_days_after(2023y / 11 / 30, k), std::string{}, 90'000.0,
               0.0, std::string{}});
    }
    if (n % 9 == 5) {
      lib.row({empleado, n_prestamo, iso(2024y / 1 / 12), std::string{}, 400'000.0, 0.0,
               std::string{fmt::format("CONSIG-{}", 7700 + k)}});
    }
  }
  // Balances and movements name their loan: they go once the loans have.
  msp.flush();
  saldo.flush();
  lib.flush();
  std::vector<std::string> periods;
  for (const auto& t : kPayrollTypes) periods.emplace_back(t.periodo);
  return {.periods = std::move(periods), .loans = kLoans, .classes = kLoanClasses.size()};
}

}  // namespace sqlhost
