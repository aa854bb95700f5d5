// The interest step: the balance that bears interest, then the mode.
#include "deduction/tavek.h"

namespace deduction {

void Tavek::balance_after_exempt() {
  const double balance = host_.helpers->O_SLDMSP(MSP.N_Prestamo, CMP.Cpto_K, 0, 0, 0);
  SldTtl = round_to_unit(balance - CMP.Vlr_I_Exc);
}

void Tavek::CalcularInt() {}

void Tavek::period_days() {}
void Tavek::year_basis() {}
void Tavek::rate_rule() {}

}  // namespace deduction
