// Interest for the days of the payroll period.
#include "deduction/tavek.h"

namespace deduction {

void Tavek::IntNormal() {}

}  // namespace deduction
