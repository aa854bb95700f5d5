// Whether an installment of the loan falls due in the payroll period.
#include "deduction/tavek.h"

namespace deduction {

void Tavek::Veri_pag() {}

}  // namespace deduction
