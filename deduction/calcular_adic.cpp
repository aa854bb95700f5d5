// The period surcharge on the loan's value.
#include "deduction/tavek.h"

namespace deduction {

void Tavek::CalcularAdic() {}

}  // namespace deduction
