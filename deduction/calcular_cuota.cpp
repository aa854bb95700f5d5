// The level installment of a loan that has none.
#include "deduction/tavek.h"

namespace deduction {

void Tavek::CalcularCuota() {}

}  // namespace deduction
