// SPDX-License-Identifier: Apache-2.0
// Loans at the edges of what the records hold, through the procedure with
// tracing on: rates of 0, huge or negative, terms of 0, negative graces,
// amounts up to the largest REAL, LONGs at their limits, dates from the first
// serial to 31.12.9999 and serials of 0 and below, with every calendar code,
// interest mode, rate type and pay code. Whatever a loan holds, no entry,
// stored loan record, loan buffer or trace line may show NaN or infinity, and
// the call must finish (the sanitizers watch the arithmetic on the way).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "deduction/loan_fixture.h"

namespace deduction::testing {
namespace {

using Real = std::numeric_limits<double>;
using Long = std::numeric_limits<host::Long>;

// clang-format off
// Ordinary values, halves, the top of the REAL range and the bottom.
constexpr double kAmounts[] = {
    0, -0.0, 1, -1, 0.5, -0.5, 1234.5, 1e6, 1e15, -1e15,
    1e300, -1e300, Real::max(), Real::lowest(),
    1e-300, Real::min(), Real::denorm_min(), -Real::denorm_min()};
// Ordinary rates, rates of -100 % and below, huge ones and tiny ones.
constexpr double kRates[] = {
    0, 24, -24, 0.015, -100, -200,
    1e6, -1e6, 1e300, -1e300, Real::max(), Real::lowest(),
    1e-300, Real::denorm_min()};
// clang-format on
constexpr host::Long kLongs[] = {0,   1,   -1,          30,          360,
                                 -30, 365, Long::min(), Long::max(), Long::min() + 1};
constexpr const char* kCalendars[] = {"J", "C", "", "j", "c", "X", "J   ", "360"};
constexpr const char* kPayCodes[] = {"A", "V", "", "a", "v", "X"};
constexpr const char* kModes[] = {"N", "D", "", "n", "X"};
constexpr const char* kRateTypes[] = {"A", "E", "", "a", "e", "X"};
constexpr const char* kSubPeriods[] = {"", "0", "1", "2", "9", "-", "X"};
constexpr const char* kSwitches[] = {"S", "N", ""};

class EdgeLoans {
 public:
  explicit EdgeLoans(std::uint64_t seed) : rng_{seed} {}

  // Fills the host with the next random loan and says what it holds. Half
  // the loans are extreme in every field; the other half are an ordinary loan
  // with one to three fields at an edge, so that each edge also meets the
  // steps that only a sensible loan reaches.
  std::string next(LoanHost& h) {
    ordinary(h);
    using Edge = void (EdgeLoans::*)(LoanHost&);
    static constexpr Edge kEdges[] = {&EdgeLoans::loan_dates,   &EdgeLoans::loan_amounts,
                                      &EdgeLoans::loan_terms,   &EdgeLoans::loan_codes,
                                      &EdgeLoans::loan_class,   &EdgeLoans::period,
                                      &EdgeLoans::payroll_type, &EdgeLoans::balance_and_ledger};
    if (chance(2)) {
      for (const auto edge : kEdges) (this->*edge)(h);
    } else {
      for (int n = std::uniform_int_distribution<int>{1, 3}(rng_); n > 0; --n)
        (this->*pick(kEdges))(h);
    }
    return describe(h);
  }

 private:
  bool chance(int one_in) { return std::uniform_int_distribution<int>{1, one_in}(rng_) == 1; }

  template <class T, std::size_t N>
  T pick(const T (&pool)[N]) {
    return pool[std::uniform_int_distribution<std::size_t>{0, N - 1}(rng_)];
  }

  // A loan of the worked figures in a payroll period of March 2024, with
  // the run parameters drawn.
  void ordinary(LoanHost& h) {
    h.MSP.Empleado = "E1";
    h.MSP.N_Prestamo = "P1";
    h.MSP.Pag_Interes = pick(kPayCodes);
    h.MSP.Cuota = chance(3) ? 0 : 94560;  // a third get their installment computed
    h.MSP.Tasa_Adic = 1;
    h.CMP.Cpto_Adic = "ADIC";
    h.CPR.F_Ini = date(2024, 3, 1);
    h.CPR.F_Fin = date(2024, 3, 15);
    h.TNM.Div_Adic = 30;
    h.TNM.Mult_Adic = 30;
    h.TNM.Dias_P = 15;
    h.set_parameter("MSP:TpCalcInt", pick(kModes));
    h.set_variable("I001", "MSP:TipInt", pick(kRateTypes));
    h.set_variable("I001", "MSP:NPer", pick(kSubPeriods));
    h.set_variable("I001", "MSP:TAVEK", "1");
    h.set_variable("K001", "Msp:VerificaPag", pick(kSwitches));
    h.set_variable("K001", "Msp:CuotasAtrasadas", pick(kSwitches));
    h.memory.balances["P1"]["K001"] = 800000;
    if (chance(2)) h.movement(date(2023, 7, 31), 200000);
  }

  void loan_dates(LoanHost& h) {
    h.MSP.F_Prestamo = date_serial();
    h.MSP.F_Ult_Dscto = date_serial();
    h.MSP.F_Ult_Int = date_serial();
  }
  void loan_amounts(LoanHost& h) {
    h.MSP.Valor = amount();
    h.MSP.I = rate();
    h.MSP.Cuota = chance(3) ? 0 : amount();
    h.MSP.Tasa_Adic = rate();
    h.MSP.I_R = rate();
  }
  void loan_terms(LoanHost& h) {
    h.MSP.Plazo = long_value();
    h.MSP.Amortizacion = long_value();
    h.MSP.Per_I = long_value();
    h.MSP.Per_Gr_K = long_value();
  }
  void loan_codes(LoanHost& h) { h.MSP.Calendar = pick(kCalendars); }
  void loan_class(LoanHost& h) {
    h.CMP.Cpto_K = chance(8) ? "" : "K001";
    h.CMP.Cpto_I = chance(8) ? "" : "I001";
    h.CMP.Vlr_I_Exc = amount();
    h.CMP.Cpto_Adic = chance(8) ? "" : "ADIC";
    h.CMP.Vlr_Min_Adic = amount();
  }
  void period(LoanHost& h) {
    h.CPR.F_Ini = date_serial();
    h.CPR.F_Fin = chance(2) && h.CPR.F_Ini < kLastDate ? h.CPR.F_Ini + 14 : date_serial();
  }
  void payroll_type(LoanHost& h) {
    h.TNM.Div_Adic = amount();
    h.TNM.Mult_Adic = amount();
    h.TNM.Dias_P = amount();
  }
  void balance_and_ledger(LoanHost& h) {
    h.memory.balances["P1"]["K001"] = amount();
    for (int rows = std::uniform_int_distribution<int>{0, 3}(rng_); rows > 0; --rows)
      h.movement(date_serial(), amount(), amount(), chance(4) ? "" : "ABONO");
  }

  // Any magnitude a REAL holds, either sign, or one of the edges.
  double any_real() {
    const double exponent = std::uniform_real_distribution<double>{-320, 308}(rng_);
    return (chance(2) ? -1 : 1) * std::pow(10.0, exponent);
  }
  double amount() { return chance(4) ? any_real() : pick(kAmounts); }
  double rate() { return chance(4) ? any_real() : pick(kRates); }
  host::Long long_value() {
    return chance(4) ? std::uniform_int_distribution<host::Long>{Long::min(), Long::max()}(rng_)
                     : pick(kLongs);
  }
  // Real dates from 01.01.0001 to 31.12.9999, no date at all, and serials at
  // the edges of a DATE.
  host::DaySerial date_serial() {
    // clang-format off
    // No date, the ends of a DATE, 01.01.0001, 31.12.9999 and month ends.
    static const host::DaySerial kEdges[] = {
        0, -1, -1'000'000, Long::min(), Long::max(),
        1, kLastDate, date(2024, 2, 29), date(2023, 2, 28), date(2023, 1, 31), date(2023, 1, 15)};
    // clang-format on
    return chance(2) ? std::uniform_int_distribution<host::DaySerial>{1, kLastDate}(rng_)
                     : pick(kEdges);
  }

  static std::string describe(const LoanHost& h) {
    std::ostringstream s;
    s.precision(17);
    const auto& m = h.MSP;
    s << "MSP{F_Prestamo " << m.F_Prestamo << ", Valor " << m.Valor << ", Plazo " << m.Plazo
      << ", Amortizacion " << m.Amortizacion << ", Pag_Interes '" << m.Pag_Interes.view() << "', I "
      << m.I << ", Per_I " << m.Per_I << ", Per_Gr_K " << m.Per_Gr_K << ", F_Ult_Dscto "
      << m.F_Ult_Dscto << ", F_Ult_Int " << m.F_Ult_Int << ", Cuota " << m.Cuota << ", Tasa_Adic "
      << m.Tasa_Adic << ", Calendar '" << m.Calendar.view() << "', I_R " << m.I_R
      << "} CMP{Cpto_K '" << h.CMP.Cpto_K.view() << "', Cpto_I '" << h.CMP.Cpto_I.view()
      << "', Vlr_I_Exc " << h.CMP.Vlr_I_Exc << ", Cpto_Adic '" << h.CMP.Cpto_Adic.view()
      << "', Vlr_Min_Adic " << h.CMP.Vlr_Min_Adic << "} CPR{" << h.CPR.F_Ini << ", " << h.CPR.F_Fin
      << "} TNM{Div_Adic " << h.TNM.Div_Adic << ", Mult_Adic " << h.TNM.Mult_Adic << ", Dias_P "
      << h.TNM.Dias_P << "}";
    s << " TpCalcInt '" << h.memory.parameters.at("MSP:TpCalcInt") << "'";
    for (const auto& [code, variables] : h.memory.concept_variables)
      for (const auto& [name, value] : variables)
        s << " " << code << ":" << name << " '" << value << "'";
    s << " balance " << h.memory.balances.at("P1").at("K001");
    for (const auto& row : h.memory.ledger)
      s << " LIB{" << row.row.FECHA << ", '" << row.row.CODIGO.view() << "', " << row.row.VALOR
        << ", " << row.row.VALOR_MENOS << "}";
    return s.str();
  }

  static inline const host::DaySerial kLastDate = date(9999, 12, 31);
  std::mt19937_64 rng_;
};

// What of a loan record is not finite; empty when all is.
std::string not_finite(const host::MspRecord& r) {
  std::string bad;
  for (const auto& [name, value] :
       {std::pair{"Valor", r.Valor}, std::pair{"I", r.I}, std::pair{"Cuota", r.Cuota},
        std::pair{"Tasa_Adic", r.Tasa_Adic}, std::pair{"I_R", r.I_R}})
    if (!std::isfinite(value)) bad += std::string{" "} + name;
  return bad;
}

TEST(EdgeNumbers, NoNaNOrInfinityReachesTheHost) {
  constexpr int kLoans = 3000;
  constexpr int kReported = 5;  // failing loans shown in full
  EdgeLoans loans{20'240'229};
  int failing = 0;
  for (int i = 0; i < kLoans; ++i) {
    LoanHost h;
    const auto loan = loans.next(h);
    std::vector<std::string> faults;
    try {
      h.call();
    } catch (const std::exception& e) {
      faults.push_back(std::string{"the call failed: "} + e.what());
    }
    for (const auto& e : h.entries())
      if (!std::isfinite(e.value)) faults.push_back("entry " + e.concept_code + " not finite");
    for (const auto& stored : h.memory.stores)
      if (const auto bad = not_finite(stored); !bad.empty())
        faults.push_back("stored record:" + bad);
    if (const auto bad = not_finite(h.MSP); !bad.empty()) faults.push_back("loan buffer:" + bad);
    for (const auto& line : h.trace())
      if (!all_values_finite({line})) faults.push_back("trace: " + line);
    if (faults.empty()) continue;
    if (++failing > kReported) continue;
    std::string shown = "loan " + std::to_string(i) + ": " + loan;
    for (const auto& f : faults) shown += "\n  " + f;
    ADD_FAILURE() << shown;
  }
  EXPECT_EQ(failing, 0) << "of " << kLoans << " loans";
}

}  // namespace
}  // namespace deduction::testing
