// SPDX-License-Identifier: Apache-2.0
// Dates as the records hold them: a day serial, the proleptic Gregorian
// ordinal (0001-01-01 is day 1), so every real date is positive and a serial
// of 0 or below means "no date". A date becomes a serial through the <chrono>
// calendar; a serial becomes a date by arithmetic of its own, since the
// serials reach years past those of <chrono>.
//
// Thread-safety: pure functions.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace host {

using DaySerial = std::int32_t;

// Serial of 1970-01-01, the epoch of std::chrono::sys_days.
inline constexpr DaySerial kUnixEpochSerial = 719163;

constexpr DaySerial to_serial(std::chrono::year_month_day date) {
  return static_cast<DaySerial>(std::chrono::sys_days{date}.time_since_epoch().count()) +
         kUnixEpochSerial;
}

static_assert(to_serial(std::chrono::year{1} / 1 / 1) == 1, "day 1 is 0001-01-01");
static_assert(to_serial(std::chrono::year{1970} / 1 / 1) == kUnixEpochSerial);

constexpr bool holds_date(DaySerial serial) { return serial > 0; }

struct CivilDate {
  int year;
  int month;
  int day;
};

// Year, month and day of a serial, as the proleptic Gregorian calendar gives
// them, for every serial a DATE holds: 01.01.0001 is day 1, and the years run
// on past 32767, where <chrono>'s year stops, to 11.07.5879611 at the top of
// the range (and back to year -5879610 at its bottom). Counted in 64 bits from
// 01.03.0000, so that a leap day ends its year.
constexpr CivilDate civil(DaySerial serial) {
  constexpr std::int64_t kDaysPer400Years = 146097;
  constexpr std::int64_t kSerialOfMarch0000 = -305;  // 31.12.0000 is serial 0
  const std::int64_t z = std::int64_t{serial} - kSerialOfMarch0000;
  const std::int64_t era = (z >= 0 ? z : z - (kDaysPer400Years - 1)) / kDaysPer400Years;
  const std::int64_t day_of_era = z - era * kDaysPer400Years;  // 0 to 146096
  const std::int64_t year_of_era =
      (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
  const std::int64_t day_of_year =
      day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);  // from March 1
  const std::int64_t month_from_march = (5 * day_of_year + 2) / 153;           // 0 to 11
  const auto day = static_cast<int>(day_of_year - (153 * month_from_march + 2) / 5 + 1);
  const auto month =
      static_cast<int>(month_from_march < 10 ? month_from_march + 3 : month_from_march - 9);
  const auto year = static_cast<int>(era * 400 + year_of_era + (month <= 2 ? 1 : 0));
  return {year, month, day};
}

static_assert(civil(1).year == 1 && civil(1).month == 1 && civil(1).day == 1);
static_assert(civil(kUnixEpochSerial).year == 1970);

// Whether a year of the proleptic Gregorian calendar has 366 days.
constexpr bool leap_year(int year) { return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0); }

// The serial of "YYYY-MM-DD"; nullopt for a malformed text or an impossible
// date such as 2023-02-30.
std::optional<DaySerial> parse_iso_date(std::string_view text);

// "YYYY-MM-DD" for a serial that holds a date.
std::string format_iso_date(DaySerial serial);

// format_iso_date() of a date the record holds (holds_date()), and an empty
// text for none: a date column of a table or CSV line left blank.
std::string iso_date_or_blank(DaySerial serial);

}  // namespace host
