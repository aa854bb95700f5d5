// SPDX-License-Identifier: Apache-2.0
// The commercial calendar: dates moved by days in the 30/360 count, as the
// helper library's O_FCHCOMERCIAL gives them.
//
// Every month has 30 days and every year 360. A date moves in that calendar
// and lands on a real date by these rules:
//
// - Moving by 0 days is no move: the date comes back as it is, a 31st
//   included (a period ending 31.01.2024 keeps 31.01.2024 as its limit).
// - A 31st counts as the 30th of its month, so 30.01 and 31.01 move alike:
//   both + 1 give 01.02.
// - A commercial day that the real month lacks (29 and 30 February, or only
//   30 February in a leap year) falls on the month's last real day. So
//   30.01.2023 + 30 is 28.02.2023, and 01.03.2023 - 1 is 28.02.2023 too.
//
// The last rule keeps the order of dates: a later commercial day never lands
// on an earlier real date, so two moved dates compare as they do in the
// commercial calendar. It also settles the February allowance of a period
// ending on 28 or 29 February: the allowance lifts the limit to the
// commercial 30 February, which is the real last day of February again. The
// limit does not move into March; instead an installment that falls on the
// commercial 29 or 30 February lands on that last day and is due in that
// period.
//
// Thread-safety: pure functions.
#pragma once

#include <string_view>

#include "host/day_serial.h"
#include "host/records.h"

namespace host {

// The date `days` days after `date` in the commercial calendar for the
// operation "+", and `days` days before it for "-" (trailing blanks are
// ignored; a negative count moves the other way). Any other operation text is
// no move, and gives the date back as it is.
//
// The calendar covers the years 1 to 9999. A serial that holds no date (0 or
// below), or lies after 9999, comes back as it is; a move that would leave the
// covered years stops at their first or last commercial day (01.01.0001 or
// 30.12.9999).
DaySerial commercial_date(DaySerial date, Long days, std::string_view operation);

}  // namespace host
