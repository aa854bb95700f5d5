// SPDX-License-Identifier: Apache-2.0
#include "deduction/trace_log.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>

namespace deduction {

std::string format_real(double value) {
  if (value == 0) return "0";  // also -0
  // Fixed notation of the shortest round-trip digits; the longest finite
  // double takes 309 digits before the point.
  std::array<char, 400> text{};
  const auto result =
      std::to_chars(text.data(), text.data() + text.size(), value, std::chars_format::fixed);
  return {text.data(), result.ptr};
}

std::string format_date(host::DaySerial serial) {
  if (!host::holds_date(serial)) return {};
  const auto c = host::civil(serial);
  char text[40];  // room for any three ints
  const int n = std::snprintf(text, sizeof text, "%02d.%02d.%04d", c.day, c.month, c.year);
  return {text, static_cast<std::size_t>(n)};
}

TraceLine& TraceLine::operator<<(host::Long value) {
  std::array<char, 16> text{};
  const auto result = std::to_chars(text.data(), text.data() + text.size(), value);
  return *this << std::string_view{text.data(), result.ptr};
}

host::DaySerial day_of(AsDate date) {
  // A value outside the serials' range holds no date.
  const double whole = std::trunc(date.serial);
  const bool fits = whole > 0 && whole <= std::numeric_limits<host::DaySerial>::max();
  return fits ? static_cast<host::DaySerial>(whole) : host::DaySerial{0};
}

TraceLine& TraceLine::operator<<(AsDate date) {
  return *this << std::string_view{format_date(day_of(date))};
}

void append_trace_line(host::ThreadHost& host, std::string_view text) {
  auto& line = host.RRU.Linea;
  const auto kept = std::min(text.size(), line.size());
  std::copy_n(text.begin(), kept, line.begin());
  std::fill(line.begin() + static_cast<std::ptrdiff_t>(kept), line.end(), ' ');
  host.tables->add_rru(host.RRU);
}

}  // namespace deduction
