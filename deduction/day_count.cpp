// SPDX-License-Identifier: Apache-2.0
#include "deduction/day_count.h"

#include <cmath>
#include <cstdint>
#include <limits>

#include "deduction/decimal.h"
#include "host/text.h"

namespace deduction {

host::Long days_30_360(host::DaySerial from, host::DaySerial to) {
  const auto a = host::civil(from);
  const auto b = host::civil(to);
  // In 64 bits: serials at both ends of a DATE lie over eleven million years
  // apart, whose count is held at the LONG limit (a count that far is nonsense).
  const auto count =
      360 * (std::int64_t{b.year} - a.year) + 30 * (b.month - a.month) + (b.day - a.day);
  return to_long(static_cast<double>(count));
}

host::Long february_allowance(host::DaySerial period_end) {
  const auto end = host::civil(period_end);
  return end.month == 2 && end.day >= 28 ? 30 - end.day : 0;
}

host::Long days_in_year(host::DaySerial date) {
  // By the calendar's own rule: <chrono>'s year stops at 32767, a serial does not.
  return host::leap_year(host::civil(date).year) ? 366 : 365;
}

host::Long period_days(const host::CprRecord& period, const host::TnmRecord& payroll_type) {
  // In 64 bits, so that dates far apart cannot overflow the difference.
  const auto days = static_cast<double>(std::int64_t{period.F_Fin} - period.F_Ini + 1);
  return to_long(payroll_type.Dias_P < days ? payroll_type.Dias_P : days);
}

bool calendar_as_stored_is(const host::MspRecord& loan, std::string_view code) {
  return host::same_text(loan.Calendar.view(), code);
}

bool calendar_in_any_case_is(const host::MspRecord& loan, std::string_view code) {
  return host::upper_trimmed(loan.Calendar.view()) == host::upper_trimmed(code);
}

}  // namespace deduction
