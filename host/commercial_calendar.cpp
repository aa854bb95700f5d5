// SPDX-License-Identifier: Apache-2.0
#include "host/commercial_calendar.h"

#include <algorithm>
#include <chrono>
#include <cstdint>

#include "host/text.h"

namespace host {

namespace {

using namespace std::chrono;

constexpr DaySerial kFirstDay = 1;  // 01.01.0001
constexpr DaySerial kLastDay = to_serial(year{9999} / December / 31);

// Commercial days since the start of year 0: 360 a year, 30 a month, with a
// 31st counted as the 30th.
std::int64_t commercial_number(DaySerial serial) {
  const auto c = civil(serial);
  return 360LL * c.year + 30LL * (c.month - 1) + (std::min(c.day, 30) - 1);
}

// The real date of a commercial day within the covered years; a day the real
// month lacks falls on its last real day.
DaySerial real_date(std::int64_t number) {
  const auto y = static_cast<int>(number / 360);
  const auto m = static_cast<unsigned>(number % 360 / 30 + 1);
  const auto d = static_cast<unsigned>(number % 30 + 1);
  const year_month_day_last month_end{year{y}, month_day_last{month{m}}};
  return to_serial(year{y} / month{m} / std::min(day{d}, month_end.day()));
}

}  // namespace

DaySerial commercial_date(DaySerial date, Long days, std::string_view operation) {
  if (!holds_date(date) || date > kLastDay) return date;
  const auto op = trim_right(operation);
  std::int64_t move = days;
  if (op == "-") {
    move = -move;
  } else if (op != "+") {
    return date;
  }
  if (move == 0) return date;
  const auto moved = std::clamp(commercial_number(date) + move, commercial_number(kFirstDay),
                                commercial_number(kLastDay));
  return real_date(moved);
}

}  // namespace host
