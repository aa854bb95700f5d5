#include "deduction/day_count.h"

#include <chrono>
#include <cmath>
#include <cstdint>
#include <limits>

#include "deduction/decimal.h"

namespace deduction {

host::Long days_30_360(host::DaySerial from, host::DaySerial to) {
  const auto a = host::civil(from);
  const auto b = host::civil(to);
  return 360 * (b.year - a.year) + 30 * (b.month - a.month) + (b.day - a.day);
}

host::Long february_allowance(host::DaySerial period_end) {
  const auto end = host::civil(period_end);
  return end.month == 2 && end.day >= 28 ? 30 - end.day : 0;
}

host::Long days_in_year(host::DaySerial date) {
  const std::chrono::year year{host::civil(date).year};
  return year.is_leap() ? 366 : 365;
}

host::Long period_days(const host::CprRecord& period, const host::TnmRecord& payroll_type) {
  // In 64 bits, so that dates far apart cannot overflow the difference.
  const auto days = static_cast<double>(std::int64_t{period.F_Fin} - period.F_Ini + 1);
  return to_long(payroll_type.Dias_P < days ? payroll_type.Dias_P : days);
}

}  // namespace deduction
