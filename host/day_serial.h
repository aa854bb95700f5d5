// Dates as the records hold them: a day serial, the proleptic Gregorian
// ordinal (0001-01-01 is day 1), so every real date is positive and a serial
// of 0 or below means "no date". Conversions go through the <chrono> calendar.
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

constexpr std::chrono::year_month_day from_serial(DaySerial serial) {
  return std::chrono::year_month_day{
      // Moved to the Unix epoch in chrono's own width: a serial near the bottom
      // of a DATE's range would overflow 32 bits on the way.
      std::chrono::sys_days{std::chrono::days{std::chrono::days::rep{serial} - kUnixEpochSerial}}};
}

static_assert(to_serial(std::chrono::year{1} / 1 / 1) == 1, "day 1 is 0001-01-01");
static_assert(to_serial(std::chrono::year{1970} / 1 / 1) == kUnixEpochSerial);

constexpr bool holds_date(DaySerial serial) { return serial > 0; }

struct CivilDate {
  int year;
  int month;
  int day;
};

// Year, month and day of a serial, as the calendar gives them.
constexpr CivilDate civil(DaySerial serial) {
  const auto ymd = from_serial(serial);
  return {static_cast<int>(ymd.year()), static_cast<int>(static_cast<unsigned>(ymd.month())),
          static_cast<int>(static_cast<unsigned>(ymd.day()))};
}

// The serial of "YYYY-MM-DD"; nullopt for a malformed text or an impossible
// date such as 2023-02-30.
std::optional<DaySerial> parse_iso_date(std::string_view text);

// "YYYY-MM-DD" for a serial that holds a date.
std::string format_iso_date(DaySerial serial);

}  // namespace host
