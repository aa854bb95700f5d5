// SPDX-License-Identifier: Apache-2.0
// What the payrolls this program writes for itself (the demo, the
// benchmark's payroll, the test payrolls of many loans) have in common: two
// payroll types with one period each, five loan classes, and the run
// parameters and concept variables their loans are liquidated with. Each
// payroll adds loans of its own.
//
// Thread-safety: the descriptions are constant; write_payroll_setup uses the
// caller's connection on the caller's thread.
#pragma once

#include <array>
#include <chrono>
#include <string_view>
#include <vector>

#include "host/records.h"
#include "sqlhost/database.h"

namespace sqlhost {

struct PayrollType {
  std::string_view tipo_nomina, nombre;
  int dias_p;  // days of its period, and between installments of its loans
  // Its one period, and the end of the one before, when its loans were last
  // deducted.
  std::string_view periodo;
  std::chrono::year_month_day f_ini, f_fin, last_end;
  // The run parameter "MSP:TpCalcInt": "N" charges interest for the period's
  // days, "D" for the days since the loan's last interest date.
  std::string_view tp_calc_int;
};

struct LoanClass {
  // Its row of the class table.
  std::string_view clase, nombre, cpto_k, cpto_i, cpto_adic;
  double vlr_i_exc, vlr_min_adic;
  // The terms of its loans.
  double yearly_rate;     // MSP:I, percent
  int term_days;          // MSP:Plazo
  double surcharge_rate;  // MSP:Tasa_Adic of the loans that carry one; 0 for none
  // The demo's loans of the class lend value_from + n * value_step.
  double value_from, value_step;
};

struct ConceptVariable {
  std::string_view concepto, variable, valor;
};

// The periods fall in February 2024: the whole month, and its second fortnight.
inline constexpr std::chrono::year kPayrollYear{2024};

inline constexpr std::array<PayrollType, 2> kPayrollTypes{{
    {"MEN", "Nomina mensual", 30, "2024-02-MEN", kPayrollYear / 2 / 1, kPayrollYear / 2 / 29,
     kPayrollYear / 1 / 31, "N"},
    {"QUI", "Nomina quincenal", 15, "2024-02-Q2", kPayrollYear / 2 / 16, kPayrollYear / 2 / 29,
     kPayrollYear / 2 / 15, "D"},
}};

// Housing at a compound rate (type "A"), vehicles at a rate per period
// (type "E") with an insurance surcharge, free-purpose loans and education at
// a simple rate, an interest-free hardship loan; free-purpose and hardship
// loans are deducted only when an installment falls due.
inline constexpr std::array<LoanClass, 5> kLoanClasses{{
    {"VIV", "Vivienda", "K100", "I100", "", 0, 0, 12.5, 3600, 0, 80'000'000, 5'000'000},
    {"VEH", "Vehiculo", "K200", "I200", "S200", 0, 20'000'000, 18, 1800, 1.2, 24'000'000,
     3'000'000},
    {"LIN", "Libre inversion", "K300", "I300", "", 0, 0, 24, 1080, 0, 3'000'000, 1'250'000},
    {"CAL", "Calamidad domestica", "K400", "", "", 0, 0, 0, 360, 0, 1'000'000, 250'000},
    {"EDU", "Educacion", "K500", "I500", "S500", 500'000, 0, 10.5, 720, 0.8, 4'000'000, 750'000},
}};

inline constexpr std::array<ConceptVariable, 8> kConceptVariables{{
    {"I100", "MSP:TipInt", "A"},
    // The count of sub-periods is one character: the yearly rate compounds
    // over at most 9 of them, about a month and a half each.
    {"I100", "MSP:NPer", "9"},
    {"I200", "MSP:TipInt", "E"},
    {"I500", "MSP:TAVEK", "0"},
    {"K300", "Msp:VerificaPag", "S"},
    {"K300", "Msp:CuotasAtrasadas", "S"},
    {"K400", "Msp:VerificaPag", "S"},
    {"K500", "Msp:VerificaPag", "N"},
}};

// The classes of the generated loans, in turn (places in kLoanClasses):
// free-purpose loans are the most common.
inline constexpr std::array<std::size_t, 6> kClassCycle{0, 1, 2, 3, 4, 2};
// The day counts of the generated loans: actual days, fixed period days, and
// "" for 30/360.
inline constexpr std::array<std::string_view, 3> kCalendars{"J", "C", ""};

// The level installment of an annuity of `valor` at `yearly_rate` percent,
// paid every `interval` days over `term_days`, rounded to whole units; the
// plain share of the capital when the rate is 0.
double level_installment(double valor, double yearly_rate, int interval, int term_days);

// A generated loan of class `c` with an installment every `interval` days:
// its codes, its amount and the class's terms (rate, term, and the grace on
// capital of the education loans). The generator fills in the rest.
host::MspRecord class_loan(const LoanClass& c, int interval, std::string_view empleado,
                           std::string_view n_prestamo, double valor);

// The reference rows of a payroll, the shared ones unless a payroll changes
// them.
struct PayrollSetup {
  std::vector<PayrollType> types = std::vector(kPayrollTypes.begin(), kPayrollTypes.end());
  std::vector<LoanClass> classes = std::vector(kLoanClasses.begin(), kLoanClasses.end());
  std::vector<ConceptVariable> variables =
      std::vector(kConceptVariables.begin(), kConceptVariables.end());
};

// Writes the payroll types with their periods and run parameters, the loan
// classes and the concept variables into a schema with none of them, inside
// the caller's transaction.
void write_payroll_setup(Connection& db, const PayrollSetup& setup = {});

}  // namespace sqlhost
