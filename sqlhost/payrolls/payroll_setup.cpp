// SPDX-License-Identifier: Apache-2.0
#include "payrolls/payroll_setup.h"

#include <cmath>
#include <string>

#include "host/day_serial.h"
#include "payrolls/bulk_insert.h"

namespace sqlhost {

namespace {

// Writes the reference rows a generated payroll needs and computes the figures its loans start
// from. The setup's rows are gathered per table and sent together at the end, in an order that
// puts payroll types before the rows naming them.
std::string text(std::string_view value) { return std::string{value}; }

std::string iso(std::chrono::year_month_day date) {
  return host::format_iso_date(host::to_serial(date));
}

}  // namespace

void write_payroll_setup(Connection& db, const PayrollSetup& setup) {
  BulkInsert tnm{db, "tnm"}, cpr{db, "cpr"}, parametro{db, "parametro"}, cmp{db, "cmp"},
      variable{db, "variable_concepto"};
  for (const auto& t : setup.types) {
    // Surcharges are yearly rates charged per day: divisor 0.36 thousand days.
    tnm.row({text(t.tipo_nomina), text(t.nombre), 0.36, 1.0, static_cast<double>(t.dias_p)});
    cpr.row({text(t.periodo), text(t.tipo_nomina), iso(t.f_ini), iso(t.f_fin)});
    parametro.row({text(t.tipo_nomina), text("MSP:TpCalcInt"), text(t.tp_calc_int)});
  }
  for (const auto& c : setup.classes) {
    cmp.row({text(c.clase), text(c.nombre), text(c.cpto_k), text(c.cpto_i), c.vlr_i_exc,
             text(c.cpto_adic), c.vlr_min_adic});
  }
  for (const auto& v : setup.variables)
    variable.row({text(v.concepto), text(v.variable), text(v.valor)});
  // Periods and run parameters name their payroll type: they go after it.
  for (auto* table : {&tnm, &cpr, &parametro, &cmp, &variable}) table->flush();
}

double level_installment(double valor, double yearly_rate, int interval, int term_days) {
  // The rate of one interval on a 360-day year: 24 percent every 15 days gives 0.01.
  const double rate = yearly_rate / 100 * interval / 360;
  // Integer division drops a partial interval, so 100 days at 30 make 3 installments; the term
  // must cover at least one interval, or the count is 0.
  const auto installments = static_cast<double>(term_days / interval);
  // At rate 0 the annuity formula would be 0 / 0, hence the plain division: 1,200,000 over 12
  // installments is 100,000.
  return rate == 0 ? std::round(valor / installments)
                   : std::round(valor * rate / (1 - std::pow(1 + rate, -installments)));
}

host::MspRecord class_loan(const LoanClass& c, int interval, std::string_view empleado,
                           std::string_view n_prestamo, double valor) {
  host::MspRecord loan;
  loan.Empleado = empleado;
  loan.N_Prestamo = n_prestamo;
  loan.Valor = valor;
  loan.Plazo = c.term_days;
  loan.Amortizacion = interval;
  loan.I = c.yearly_rate;
  // Grace depends on the class code itself, so a class under another code gets none.
  loan.Per_Gr_K = c.clase == "EDU" ? 60 : 0;
  return loan;
}

}  // namespace sqlhost
