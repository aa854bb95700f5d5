// SPDX-License-Identifier: Apache-2.0
// Whether an installment of the loan falls due in the payroll period, and how
// many installment intervals have run since the last deduction.
#include <cmath>

#include "deduction/day_count.h"
#include "deduction/tavek.h"

namespace deduction {

void Tavek::Veri_pag() {
  PAGAR = 0;

  // A loan never deducted counts from its loan date; only the buffer keeps it.
  if (!host::holds_date(MSP.F_Ult_Dscto)) {
    MSP.F_Ult_Dscto = MSP.F_Prestamo;
    host_.call.buffer_only.F_Ult_Dscto = MSP.F_Ult_Dscto;
  }

  // A period ending on 28 or 29 February reaches to the 30th.
  DiasExc = february_allowance(CPR.F_Fin);

  // Both dates in REAL: a serial plus days cannot overflow there.
  const bool actual_days = calendar_in_any_case_is(MSP, "J");
  if (actual_days) {
    Fdescto = static_cast<double>(MSP.F_Ult_Dscto) + MSP.Amortizacion;
    Flimite = static_cast<double>(CPR.F_Fin) + DiasExc;
  } else {
    Fdescto = host_.helpers->O_FCHCOMERCIAL(MSP.F_Ult_Dscto, MSP.Amortizacion, "+");
    Flimite = host_.helpers->O_FCHCOMERCIAL(CPR.F_Fin, DiasExc, "+");
  }

  const auto loan = host::trim_right(MSP.N_Prestamo);
  const auto employee = host::trim_right(MSP.Empleado);
  trace("Veri_pag Prestamo ", loan, " empleado ", employee, " MSP:F_Ult_Dscto ",
        AsDate{static_cast<double>(MSP.F_Ult_Dscto)}, " MSP:Amortizacion ", MSP.Amortizacion,
        " Flimite$ ", AsDate{Flimite}, " MSP:Calendar ", MSP.Calendar.view());
  host_.figures.due.limit = day_of(AsDate{Flimite});

  // A loan with neither a last deduction nor a loan date has no schedule to
  // test: its installment is taken as due, as it is when the check is off,
  // and no intervals are counted from a date it does not have.
  const bool dated = host::holds_date(MSP.F_Ult_Dscto);
  if (dated) host_.call.next_deduction = to_long(Fdescto);
  if (!dated || !(Fdescto > Flimite)) PAGAR = 1;

  if (PAGAR == 0) {
    trace("Veri_pag Prestamo ", loan, " empleado ", employee, " Cuota No Generada ",
          " MSP:F_Ult_Dscto ", AsDate{static_cast<double>(MSP.F_Ult_Dscto)}, " + MSP:Amortizacion ",
          MSP.Amortizacion, " Fdescto$ ", AsDate{Fdescto}, " Mayor que CPR:F_Fin ",
          AsDate{static_cast<double>(CPR.F_Fin)}, " +  DiasExc# ", DiasExc, " Flimite$ ",
          AsDate{Flimite}, " PAGAR# ", PAGAR, " Msp:VerificaPag ", loc_VerificaPag.view());
    return;
  }

  if (dated) {
    // Days from the last deduction to the limit, both counted.
    if (actual_days) {
      DiasP = Flimite - MSP.F_Ult_Dscto + 1;
    } else {
      const auto limit = static_cast<host::DaySerial>(to_long(Flimite));
      DiasP = days_30_360(MSP.F_Ult_Dscto, limit) + 1;
    }
    // Whole intervals run; an interval of 0 days has none to count.
    if (host::upper_trimmed(loc_CuotasAtrasadas) == "S" && MSP.Amortizacion != 0) {
      Nrocuotas = std::trunc(DiasP / MSP.Amortizacion);
      if (Nrocuotas > 1) loc_nrocuotas = to_long(Nrocuotas);
    }
  }
  host_.figures.due.intervals = loc_nrocuotas;
  trace("Veri_pag Prestamo ", loan, " empleado ", employee, " MSP:F_Ult_Dscto ",
        AsDate{static_cast<double>(MSP.F_Ult_Dscto)}, " MSP:Amortizacion ", MSP.Amortizacion,
        " Flimite$ ", AsDate{Flimite}, " DiasP$ ", DiasP, " Nrocuotas$ ", Nrocuotas,
        " loc:nrocuotas ", loc_nrocuotas, " MSP:CuotasAtrasadas ", loc_CuotasAtrasadas.view());
}

}  // namespace deduction
