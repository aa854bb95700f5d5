// SPDX-License-Identifier: Apache-2.0
// Interest for the days of the payroll period.
#include "deduction/day_count.h"
#include "deduction/tavek.h"

namespace deduction {

void Tavek::IntNormal() {
  // Interest in this mode covers the whole payroll period.
  host_.call.interest_step = host::InterestStep::normal;
  host_.call.interest_to = CPR.F_Fin;
  period_days();
  trace(" MSP:Calendar ", MSP.Calendar.view(), " DiaPrd# ", DiaPrd, " TNM:Dias_P ", TNM.Dias_P);
  host_.figures.interest.period_days = DiaPrd;

  // Calendar "C" counts every period as the payroll type's days, a short
  // February included.
  if (calendar_in_any_case_is(MSP, "C")) DiaPrd = to_long(TNM.Dias_P);
  trace(" DiaPrd# ", DiaPrd, " TNM:Dias_P ", TNM.Dias_P);

  DiaInt = DiaPrd;
  year_basis();
  trace(" SldTtl$ ", SldTtl, " CMP:Vlr_I_Exc ", CMP.Vlr_I_Exc, " DiaAno$ ", DiaAno,
        " MSP:Calendar ", MSP.Calendar.view(), " DiaPrd# ", DiaPrd, " LOC:TIPINT ",
        loc_TIPINT.view());

  rate_rule();
  trace(" PrcInt$ ", PrcInt, " WINT ", wInt, " MSP:I ", MSP.I, " LOC:NPER ", loc_NPER.view(),
        " DiaAno$ ", DiaAno, " DiaInt$ ", DiaInt, " MSP:I_R ", MSP.I_R);

  VlrInt = interest_on(SldTtl);
  trace(" VlrInt$ ", VlrInt, " PrcInt$ ", PrcInt, " SldTtl$ ", SldTtl, " CuotaK$ ", CuotaK);
  host_.figures.interest.computed = VlrInt;
  interest_floor();

  // The installment covers at most the balance and its interest, so its
  // capital part never exceeds the balance.
  if (SldTtl + VlrInt < CuotaK) CuotaK = SldTtl + VlrInt;
  trace(" VlrInt$ ", VlrInt, " MSP:Pag_Interes ", MSP.Pag_Interes.view(), " SldTtl$ ", SldTtl,
        " CuotaK$ ", CuotaK);
  host_.figures.interest.floored = VlrInt;
  host_.figures.interest.installment_capped = CuotaK;

  // Pay code "V": interest on the balance left once this installment's capital
  // is paid, the two terms rounded apart; no floor follows.
  if (MSP.Pag_Interes.value() == 'V' && CuotaK > 0) {
    VlrInt = finite_real(VlrInt - interest_on(CuotaK - VlrInt));
  }
  trace(" VlrInt$ ", VlrInt, " CuotaK$ ", CuotaK);
}

}  // namespace deduction
