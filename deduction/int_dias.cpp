// SPDX-License-Identifier: Apache-2.0
// Interest for the days since the loan's last interest date.
#include <cstdint>

#include "deduction/day_count.h"
#include "deduction/tavek.h"

namespace deduction {

void Tavek::IntDias() {
  period_days();  // the calendar "C" rule of the period mode does not apply here

  // A loan that has never been charged counts from its loan date, and takes
  // the period's days as its interest period. Both stay in the buffer only;
  // the loan record is not stored here.
  if (!host::holds_date(MSP.F_Ult_Int)) {
    MSP.F_Ult_Int = MSP.F_Prestamo;
    host_.call.buffer_only.F_Ult_Int = MSP.F_Ult_Int;
  }
  if (MSP.Per_I == 0) {
    MSP.Per_I = DiaPrd;
    host_.call.buffer_only.Per_I = MSP.Per_I;
  }

  // At the end of February the period counts as running to the 30th.
  DiasExc = february_allowance(CPR.F_Fin);

  // Interest falls due once the loan's interest period has run out by the end
  // of the payroll period; ending on that very day is due. A loan with neither
  // a last interest date nor a loan date has no day to count from: rather
  // than charge interest since the calendar began, it is reported as not due.
  const std::int64_t period_end = std::int64_t{MSP.F_Ult_Int} + MSP.Per_I;
  if (!host::holds_date(MSP.F_Ult_Int) || period_end > std::int64_t{CPR.F_Fin} + DiasExc) {
    // Written with tracing off too: it is how the user learns of the loan.
    write_line("Prestamo ", host::trim_right(MSP.N_Prestamo), " empleado ",
               host::trim_right(MSP.Empleado), " Intereses No Generados ", " MSP:F_Ult_Int ",
               format_date(MSP.F_Ult_Int), " + MSP:Per_I ", MSP.Per_I, " Mayor que CPR:F_Fin ",
               format_date(CPR.F_Fin), " +  DiasExc# ", DiasExc);
    host_.call.interest_step = host::InterestStep::days_not_due;
    host_.figures.interest.allowance = DiasExc;
    return;
  }

  // The count stops at the period's end, or at its last day that counts when
  // the payroll type cuts the period short.
  FchCorte = CPR.F_Fin;
  const double last_counted = static_cast<double>(CPR.F_Ini) + DiaPrd - 1;
  if (last_counted < FchCorte) FchCorte = last_counted;
  host_.call.interest_step = host::InterestStep::days;
  // A whole day no later than the period's end, so it fits a serial as it is.
  host_.call.interest_to = FchCorte > 0 ? static_cast<host::DaySerial>(FchCorte) : 0;

  if (calendar_as_stored_is(MSP, "J")) {
    // Actual days: the last interest date is not counted, the cut-off is.
    DiaInt = FchCorte - MSP.F_Ult_Int;
  } else {
    DiaInt = days_30_360(MSP.F_Ult_Int, to_long(FchCorte));
  }
  year_basis();
  rate_rule();
  trace(" PrcInt$ ", PrcInt, " WINT ", wInt, " MSP:I ", MSP.I, " LOC:NPER ", loc_NPER.view(),
        " DiaAno$ ", DiaAno, " DiaInt$ ", DiaInt, " MSP:I_R ", MSP.I_R);

  // Pay code "V": interest on what is left once this installment is paid,
  // whatever the installment holds; the lowered balance stays for the call.
  if (MSP.Pag_Interes.value() == 'V') SldTtl = finite_real(SldTtl - CuotaK);

  VlrInt = interest_on(SldTtl);
  interest_floor();
}

}  // namespace deduction
