// SPDX-License-Identifier: Apache-2.0
#include "deduction/decimal.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>

namespace deduction {

namespace {

// A finite REAL as sign * digits * 10^exponent, with 15 significant digits.
struct Decimal15 {
  bool negative;
  std::int64_t digits;  // 15 digits, or 0
  int exponent;         // power of ten of the last digit
};

Decimal15 to_decimal15(double value) {
  std::array<char, 32> text{};
  // d.dddddddddddddde±XX: 15 significant digits, correctly rounded.
  const auto result = std::to_chars(text.data(), text.data() + text.size(), value,
                                    std::chars_format::scientific, 14);
  const char* p = text.data();
  Decimal15 d{false, 0, 0};
  if (*p == '-') {
    d.negative = true;
    ++p;
  }
  for (; p < result.ptr && *p != 'e'; ++p) {
    if (*p != '.') d.digits = d.digits * 10 + (*p - '0');
  }
  int exponent = 0;
  std::from_chars(p + 1 + (p[1] == '+' ? 1 : 0), result.ptr, exponent);
  d.exponent = exponent - 14;
  return d;
}

constexpr std::array<std::int64_t, 19> kPow10 = [] {
  std::array<std::int64_t, 19> p{};
  p[0] = 1;
  for (std::size_t i = 1; i < p.size(); ++i) p[i] = p[i - 1] * 10;
  return p;
}();

// |value| rounded to `decimals` places, halves away from zero, as a count of
// 10^-decimals units; -1 when it does not fit in 18 digits.
std::int64_t rounded_units(const Decimal15& d, int decimals) {
  const int shift = d.exponent + decimals;  // digits * 10^shift units
  if (shift >= 0) {
    if (shift > 3) return -1;  // more than 18 digits
    return d.digits * kPow10[static_cast<std::size_t>(shift)];
  }
  if (-shift > 15) return 0;  // below half a unit
  const auto divisor = kPow10[static_cast<std::size_t>(-shift)];
  const auto quotient = d.digits / divisor;
  const auto remainder = d.digits % divisor;
  return quotient + (2 * remainder >= divisor ? 1 : 0);
}

}  // namespace

double round_to_unit(double value) {
  if (!std::isfinite(value) || value == 0) return value;
  const auto d = to_decimal15(value);
  // From 10^14 up, 15 significant digits reach no further than the units, and
  // rounding there would move a whole amount of 16 digits or more (and settle
  // a half by the even digit). The REAL's own digits are rounded instead,
  // exactly: past 2^52 every REAL is whole and comes back as it is.
  if (d.exponent >= 0) return std::round(value);
  const auto units = static_cast<double>(rounded_units(d, 0));
  return d.negative ? -units : units;
}

namespace {

// A finite or infinite REAL to 8 decimals, held within +-limit units.
Decimal158 to_eight_decimals(double value, std::int64_t positive_limit,
                             std::int64_t negative_limit) {
  if (std::isnan(value) || value == 0) return {};
  const bool negative = value < 0;
  const auto limit = negative ? negative_limit : positive_limit;
  std::int64_t units = limit;
  if (std::isfinite(value)) {
    units = rounded_units(to_decimal15(value), 8);
    if (units < 0 || units > limit) units = limit;
  }
  return Decimal158::from_units(negative ? -units : units);
}

}  // namespace

Decimal158 Decimal158::from_real(double value) {
  constexpr std::int64_t kLimit = 999'999'999'999'999;  // 9999999.99999999
  return to_eight_decimals(value, kLimit, kLimit);
}

Decimal158 Decimal158::from_picture(double value) {
  // "n15.8": 6 characters before the point, one of them the sign when negative.
  constexpr std::int64_t kPositiveLimit = 99'999'999'999'999;  // 999999.99999999
  constexpr std::int64_t kNegativeLimit = 9'999'999'999'999;   // -99999.99999999
  return to_eight_decimals(value, kPositiveLimit, kNegativeLimit);
}

double power(double x, double y) { return std::pow(x, y); }

double finite_real(double value) {
  if (std::isnan(value)) return 0;
  constexpr double kLargest = std::numeric_limits<double>::max();
  return std::clamp(value, -kLargest, kLargest);
}

std::int32_t to_long(double value) {
  if (std::isnan(value)) return 0;
  constexpr double kLowest = std::numeric_limits<std::int32_t>::min();
  constexpr double kHighest = std::numeric_limits<std::int32_t>::max();
  return static_cast<std::int32_t>(std::clamp(std::trunc(value), kLowest, kHighest));
}

}  // namespace deduction
