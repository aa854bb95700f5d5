// SPDX-License-Identifier: Apache-2.0
#include "host/day_serial.h"

#include <charconv>
#include <cstdio>

namespace host {

namespace {

// Converts between day serials and ISO date texts: parsing accepts one exact ten-character form
// and yields nullopt for the rest, while formatting accepts any serial, leaving it to
// iso_date_or_blank to turn those without a date into an empty text.
std::optional<int> digits(std::string_view text) {
  int value = 0;
  const auto* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, value);
  // The whole piece must be digits. from_chars accepts a minus, so without the sign check the
  // month of "2024--1-01" would read as -1.
  if (ec != std::errc{} || ptr != end || text.empty() || text.front() == '-' || text.front() == '+')
    return std::nullopt;
  return value;
}

}  // namespace

std::optional<DaySerial> parse_iso_date(std::string_view text) {
  if (text.size() != 10 || text[4] != '-' || text[7] != '-') return std::nullopt;
  const auto y = digits(text.substr(0, 4));
  const auto m = digits(text.substr(5, 2));
  const auto d = digits(text.substr(8, 2));
  if (!y || !m || !d) return std::nullopt;
  const std::chrono::year_month_day date{std::chrono::year{*y},
                                         std::chrono::month{static_cast<unsigned>(*m)},
                                         std::chrono::day{static_cast<unsigned>(*d)}};
  // The calendar accepts the year 0, but its days have serials of 0 or below, which mean no date.
  if (!date.ok() || *y < 1) return std::nullopt;
  return to_serial(date);
}

std::string iso_date_or_blank(DaySerial serial) {
  return holds_date(serial) ? format_iso_date(serial) : std::string{};
}

// Does not test holds_date: serial 0 gives "0000-12-31".
std::string format_iso_date(DaySerial serial) {
  const auto c = civil(serial);
  // The dates a record holds, written digit by digit: a run writes several
  // for each loan, and a formatted print costs many times more.
  if (c.year >= 0 && c.year <= 9999 && c.month >= 1 && c.month <= 12 && c.day >= 1 && c.day <= 31) {
    const auto digit = [](int value) { return static_cast<char>('0' + value); };
    return {digit(c.year / 1000),
            digit(c.year / 100 % 10),
            digit(c.year / 10 % 10),
            digit(c.year % 10),
            '-',
            digit(c.month / 10),
            digit(c.month % 10),
            '-',
            digit(c.day / 10),
            digit(c.day % 10)};
  }
  char text[40];  // room for any three ints
  // Years outside 0 to 9999 come here; the width of four is a minimum, so longer years print
  // whole.
  const int n = std::snprintf(text, sizeof text, "%04d-%02d-%02d", c.year, c.month, c.day);
  return {text, static_cast<std::size_t>(n)};
}

}  // namespace host
