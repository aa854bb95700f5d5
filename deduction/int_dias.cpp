// Interest for the days since the loan's last interest date.
#include "deduction/tavek.h"

namespace deduction {

void Tavek::IntDias() {}

}  // namespace deduction
