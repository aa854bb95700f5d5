// The loan's ledger movements: their plain sum, and their value at the loan date.
#include "deduction/tavek.h"

namespace deduction {

void Tavek::ValorFuturo() {}

}  // namespace deduction
