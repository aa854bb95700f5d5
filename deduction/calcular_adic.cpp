// SPDX-License-Identifier: Apache-2.0
// The period surcharge on the loan's value.
#include <cmath>

#include "deduction/day_count.h"
#include "deduction/tavek.h"

namespace deduction {

void Tavek::CalcularAdic() {
  // Only loans worth more than the class's limit bear the surcharge.
  if (!(MSP.Valor > CMP.Vlr_Min_Adic)) return;

  period_days();  // no fixed-days rule of calendar "C" here
  host_.figures.surcharge.days = DiaPrd;

  // The balance only decides whether the loan still bears the surcharge; the
  // amount is figured on the loan's value.
  SldTtl = host_.helpers->O_SLDMSP(MSP.N_Prestamo, CMP.Cpto_K, {});
  if (!(SldTtl > 0)) return;

  // A payroll type without a divisor charges no surcharge.
  if (TNM.Div_Adic == 0) return;

  // Rate per day of the period on the loan's value, scaled by the payroll
  // type; in this order and unrounded.
  double a = MSP.Tasa_Adic / 100;
  a = a * MSP.Valor;
  a = a * DiaPrd;
  a = a * TNM.Mult_Adic;
  const double b = TNM.Div_Adic * 1000;
  const double surcharge = a / b;
  // A value or factor out of range in the records gives no amount to book.
  if (std::isfinite(surcharge)) VlrAdic = surcharge;
}

}  // namespace deduction
