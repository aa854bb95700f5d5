// SPDX-License-Identifier: Apache-2.0
// The level installment of a loan that has none.
#include <cmath>
#include <cstdint>

#include "deduction/day_count.h"
#include "deduction/tavek.h"

namespace deduction {

namespace {

// The annuity factor: the level installment per unit financed over `count`
// periods at `rate` per period, rate x P / (P - 1) with P = (1 + rate)^count,
// held to 8 decimals.
Decimal158 installment_factor(Decimal158 rate, double count) {
  // Without interest the loan pays its value in equal parts: the factor's
  // limit as the rate goes to 0.
  if (rate == Decimal158{}) return Decimal158::from_real(1.0 / count);
  const double i = rate.to_real();
  const double P = power(rate.one_plus(), count);
  // So many periods that P overflows: the factor tends to the rate itself,
  // the interest of a loan that is hardly ever paid off.
  if (std::isinf(P)) return Decimal158::from_real(i);
  // The factor goes straight into its DECIMAL(15,8), with the seven digits
  // before the point that a term of one installment over a very long interval
  // reaches. A P of exactly 1 makes it infinite, which from_real holds at the
  // largest value the type holds; a base of 0 or below raised to a fractional
  // count has no real value (NaN), which from_real reads as 0, so no
  // installment is formed.
  return Decimal158::from_real(i * P / (P - 1.0));
}

}  // namespace

void Tavek::CalcularCuota() {
  auto& figures = host_.figures.installment;

  // Only actual-day loans have a 365-day interest year.
  Divisor_I = calendar_as_stored_is(MSP, "J") ? 365.0 : 360.0;

  // Installments in the term after the grace on capital, a fraction kept. The
  // difference is exact in 64 bits, and the quotient of two such integers as
  // a REAL is the decimal quotient correctly rounded. A loan with no
  // installment interval has a quotient of 0, so one installment below.
  const std::int64_t payable_days = std::int64_t{MSP.Plazo} - MSP.Per_Gr_K;
  n_r_k = MSP.Amortizacion == 0 ? 0.0 : static_cast<double>(payable_days) / MSP.Amortizacion;
  trace(" CALENDARIO ", MSP.Calendar.view(), " Divisor_I$ ", Divisor_I, " MSP:Plazo ", MSP.Plazo,
        " MSP:Per_Gr_K ", MSP.Per_Gr_K, " MSP:Amortizacion ", MSP.Amortizacion, " n_r_k$ ", n_r_k);
  figures.year_days = Divisor_I;
  figures.count = n_r_k;
  if (n_r_k == 0) n_r_k = 1.0;

  // Rate per interest period, to 8 decimals.
  wInt = Decimal158::from_picture((MSP.I * MSP.Per_I) / (Divisor_I * 100.0));
  trace(" wInt ", wInt, " MSP:I ", MSP.I, " MSP:Per_I ", MSP.Per_I, " Divisor_I$ ", Divisor_I);
  figures.rate = wInt.to_real();
  figures.interest_period = MSP.Per_I;

  // Earlier movements, brought to the loan date, are not financed again.
  Vlr_F = 0;
  ValorFuturo(&figures.movements);

  wFact = installment_factor(wInt, n_r_k);
  trace(" wFact ", wFact, " wInt ", wInt, " n_r_k$ ", n_r_k, " MSP:Valor ", MSP.Valor, " Vlr_F$ ",
        Vlr_F);
  figures.factor = wFact.to_real();
  figures.at_loan_date = Vlr_F;

  // A value to finance past the largest REAL is held there, keeping its sign.
  VlrIni = finite_real(MSP.Valor - Vlr_F);
  MSP.Cuota = round_to_unit(VlrIni * wFact.to_real());
  // Amounts beyond what a REAL holds leave no installment rather than an
  // infinite one; 0 is computed again on the next call.
  if (!std::isfinite(MSP.Cuota)) MSP.Cuota = 0;
  trace(" MSP:Cuota ", MSP.Cuota, " VlrIni$ ", VlrIni, " MSP:Valor ", MSP.Valor, " Vlr_F$ ", Vlr_F,
        " wFact ", wFact);
  figures.financed = VlrIni;

  // Stored whatever its sign: a result of 0 or below is computed again next time.
  host_.tables->put_msp(MSP);
}

}  // namespace deduction
