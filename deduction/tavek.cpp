// SPDX-License-Identifier: Apache-2.0
// The driver of a call: run parameters, header lines, the installment and
// due-check gates, then the interest, capital and surcharge entries.
#include "deduction/tavek.h"

#include <string>

#include "deduction/trace_switch.h"

namespace deduction {

Tavek::Tavek(host::ThreadHost& host)
    : host_{host}, MSP{host.MSP}, CMP{host.CMP}, CPR{host.CPR}, TNM{host.TNM}, LIB{host.LIB} {}

void Tavek::append_entry(host::BookedEntry& booked, std::string_view concept_code, double value) {
  host_.queue->append(concept_code, value, &host_);
  booked = {true, host_.call.entries++, value};
}

void Tavek::run() {
  auto& helpers = *host_.helpers;

  // Run parameters, every call, in this order.
  loc_TpCalcInt = helpers.LEERVSV(
      "MSP:TpCalcInt", 0, "Tipo de Calculo De Interses N-Normal , D-Dias", "Afanumerica", "N");
  loc_TIPINT = helpers.VARCPTGEN(CMP.Cpto_I, "No", "No", "MSP:TipInt", 0);
  loc_NPER = helpers.VARCPTGEN(CMP.Cpto_I, "No", "No", "MSP:NPer", 0);
  loc_Traza = trace_switch(helpers.VARCPTGEN(CMP.Cpto_I, "No", "No", "MSP:TAVEK", 0));
  loc_VerificaPag = helpers.VARCPTGEN(CMP.Cpto_K, "No", "No", "Msp:VerificaPag", 0);
  loc_CuotasAtrasadas = helpers.VARCPTGEN(CMP.Cpto_K, "No", "No", "Msp:CuotasAtrasadas", 0);

  // Header: a blank line, then the loan as the host loaded it.
  trace(std::string_view{"                                                "});
  trace("-------EMPLEADO ", MSP.Empleado.view(), " N_PRESTAMO ", MSP.N_Prestamo.view(), " CUOTA ",
        MSP.Cuota, " Msp:VerificaPag ", loc_VerificaPag.view(), " CMP:Cpto_K concepto capital ",
        CMP.Cpto_K.view(), " Msp:CuotasAtrasadas ", loc_CuotasAtrasadas.view());

  // A loan without an installment gets one, even when nothing is due.
  if (!(MSP.Cuota > 0)) {
    CalcularCuota();
    host_.call.stored_installment = MSP.Cuota;
  }

  loc_nrocuotas = 1;

  // Due check; a loan with nothing due gets no entry at all.
  if (host::upper_trimmed(loc_VerificaPag) == "S") {
    Veri_pag();
    trace(" PAGAR# ", PAGAR);
    host_.call.due_check = PAGAR == 0 ? host::DueCheck::not_due : host::DueCheck::due;
    if (PAGAR == 0) return;
  }

  CuotaK = MSP.Cuota;
  trace("ANTES DE CalcularInt CuotaK$ ", CuotaK, " CMP:Cpto_I ", CMP.Cpto_I.view(),
        " MSP:Pag_Interes ", MSP.Pag_Interes.view());
  auto& figures = host_.figures;
  figures.interest.installment = CuotaK;

  // Interest.
  VlrInt = 0;
  const char pay_code = MSP.Pag_Interes.value();
  if (host::not_blank(CMP.Cpto_I) && (pay_code == 'A' || pay_code == 'V')) {
    CalcularInt();
    if (VlrInt > 0) append_entry(host_.call.interest, CMP.Cpto_I, VlrInt);
  } else {
    // An interest-free loan still has a balance: without it the capital cap
    // below would compare against 0 and the loan would never be deducted.
    balance_after_exempt();
  }
  trace("despues DE CalcularInt CuotaK$ ", CuotaK, " CMP:Cpto_K ", CMP.Cpto_K.view(), " VlrInt$ ",
        VlrInt);
  figures.interest.amount = VlrInt;
  figures.capital.installment = CuotaK;

  // What is left of the installment is capital; a negative interest raises it.
  // An interest held at the largest REAL can take it past the other end,
  // where it is held too: it books no capital either way.
  CuotaK = finite_real(CuotaK - VlrInt);
  trace("quitando intereses a la cuota CuotaK$ ", CuotaK, " CMP:Cpto_K ", CMP.Cpto_K.view(),
        " VlrInt$ ", VlrInt);
  figures.capital.part = CuotaK;

  // Capital, capped so that the ledger's movements stay covered by the balance.
  if (host::not_blank(CMP.Cpto_K)) {
    VlrFut = 0;
    ValorFuturo();
    trace(" Despues de valor futuro CuotaK$ ", CuotaK, " SldTtl$ ", SldTtl, " VlrFut$ ", VlrFut);
    figures.capital.balance = SldTtl;
    figures.capital.movements = VlrFut;
    if (VlrFut > SldTtl - CuotaK) CuotaK = SldTtl - VlrFut;
    if (CuotaK > 0) append_entry(host_.call.capital, CMP.Cpto_K, CuotaK);
  }

  // Surcharge.
  VlrAdic = 0;
  if (host::not_blank(CMP.Cpto_Adic) && MSP.Tasa_Adic > 0) {
    CalcularAdic();
    if (VlrAdic > 0) append_entry(host_.call.surcharge, CMP.Cpto_Adic, VlrAdic);
  }
}

}  // namespace deduction
