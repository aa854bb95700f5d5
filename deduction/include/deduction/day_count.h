// SPDX-License-Identifier: Apache-2.0
// Day counts of the loan calendars.
//
// Thread-safety: pure functions.
#pragma once

#include <string_view>

#include "host/day_serial.h"
#include "host/records.h"

namespace deduction {

// 30/360 count from `from` to `to`: 360 x (Y2 - Y1) + 30 x (M2 - M1) + (D2 - D1),
// with the days used as they are: a 31st stays 31, and February 28 and 29 stay
// 28 and 29 (no end-of-month adjustment). Held to the LONG range.
host::Long days_30_360(host::DaySerial from, host::DaySerial to);

// Days a period ending in February lacks to reach the 30th: 2 for a period
// ending on February 28, 1 for one ending on the 29th, else 0.
host::Long february_allowance(host::DaySerial period_end);

// Days of the calendar year in which `date` falls: 365 or 366.
host::Long days_in_year(host::DaySerial date);

// Days of the payroll period that count: F_Fin - F_Ini + 1 (both days
// counted), lowered to the payroll type's Dias_P, truncated toward zero, when
// that is less. A Dias_P of NaN is never less, so it leaves the period's days.
host::Long period_days(const host::CprRecord& period, const host::TnmRecord& payroll_type);

// A loan's calendar (MSP:Calendar) is read two ways, each rule as the
// routines have always held it, and the two must not be confused:
// - as stored: the code byte for byte, trailing blanks ignored, so a "j"
//   is not "J". The installment's divisor, the days of interest, the year
//   basis and a ledger movement's days from the loan date read it so (a
//   lower-case code counts as 30/360 there).
// - in any case: trailing blanks ignored and the letters taken in capitals,
//   so "j" is "J". The due check's payment date and the normal interest's
//   period days read the calendar so.
bool calendar_as_stored_is(const host::MspRecord& loan, std::string_view code);
bool calendar_in_any_case_is(const host::MspRecord& loan, std::string_view code);

}  // namespace deduction
