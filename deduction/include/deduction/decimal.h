// SPDX-License-Identifier: Apache-2.0
// Decimal arithmetic of the procedure: rounding an amount to a whole unit,
// rates held as DECIMAL(15,8), and the power that discounts and compounds.
//
// Every rounding first takes the REAL into decimal with 15 significant
// digits, the precision a double reliably carries, and then rounds halves
// away from zero. So a product meant to be 1234.5 but held as
// 1234.4999999999998 rounds to 1235, as a person checking by hand expects.
// The decimal always reaches the units, though: where 15 digits would stop
// short of them (from 10^14 up) the REAL's own digits are rounded, so an
// amount that is already whole, up to 2^53 and past it, stays as it is.
//
// Thread-safety: pure functions and plain values.
#pragma once

#include <cstdint>

namespace deduction {

// The REAL rounded to a multiple of 1, halves away from zero (1234.5 gives
// 1235, -0.5 gives -1). NaN and infinities come back unchanged.
double round_to_unit(double value);

// A fixed-point decimal of 15 digits, 8 of them after the point.
class Decimal158 {
 public:
  static constexpr std::int64_t kScale = 100'000'000;

  constexpr Decimal158() = default;
  static constexpr Decimal158 from_units(std::int64_t units) { return Decimal158{units}; }

  // A REAL stored into a DECIMAL(15,8), rounded to 8 decimals (an installment
  // or discount factor). The type holds 7 digits before the point; a value
  // past 9999999.99999999 either way is held there, keeping its sign, so that
  // a nonsense factor stays visibly huge. NaN reads as 0.
  static Decimal158 from_real(double value);

  // A REAL rounded to 8 decimals, as a rate passes through the numeric
  // picture "n15.8" on its way into a DECIMAL(15,8). The picture holds at
  // most 6 characters before the point, so a rate from 1000000 up (or from
  // -100000 down) cannot be shown: such a rate is held at the largest value
  // the picture shows, 999999.99999999 (or -99999.99999999), keeping its
  // sign, so that a nonsense rate stays visibly huge instead of turning into
  // an interest-free loan. NaN reads as 0.
  static Decimal158 from_picture(double value);

  constexpr std::int64_t units() const { return units_; }
  // The nearest REAL to the decimal value.
  double to_real() const { return static_cast<double>(units_) / kScale; }
  // 1 + this, formed in decimal and converted to REAL.
  double one_plus() const { return static_cast<double>(kScale + units_) / kScale; }

  friend constexpr bool operator==(Decimal158, Decimal158) = default;

 private:
  constexpr explicit Decimal158(std::int64_t units) : units_{units} {}
  std::int64_t units_ = 0;
};

// x raised to y, both REAL; fractional and negative exponents are allowed.
double power(double x, double y);

// A REAL kept finite, for amounts and rates alike: a value that overflows is
// held at the largest REAL of its sign, so a nonsense rate stays visibly huge,
// and NaN, which no amount or rate can mean, reads as 0. Finite values pass
// unchanged.
double finite_real(double value);

// A REAL converted to a LONG: truncated toward zero, held to the LONG range
// (a day count past it is nonsense anyway); NaN reads as 0.
std::int32_t to_long(double value);

}  // namespace deduction
