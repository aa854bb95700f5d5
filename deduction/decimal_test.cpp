#include "deduction/decimal.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace deduction {
namespace {

struct RoundCase {
  double value;
  double expected;
};

TEST(RoundToUnit, HalvesAwayFromZeroOnFifteenDigits) {
  const RoundCase cases[] = {
      {1234.5, 1235},
      {-0.5, -1},
      {0.4999999, 0},
      {-1234.5, -1235},
      {94559.6, 94560},
      {77942.736, 77943},
      {175728.502, 175729},
      {1234.4999999999998, 1235},  // meant as 1234.5
      {0.1 + 0.2 + 1233.7, 1234},
      {2.5, 3},
      {1e20, 1e20},  // already whole
      // Whole at the top of the range, where 15 digits would round past it.
      {std::numeric_limits<double>::max(), std::numeric_limits<double>::max()},
      {std::numeric_limits<double>::lowest(), std::numeric_limits<double>::lowest()},
      {0, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(round_to_unit(c.value), c.expected) << c.value;
}

TEST(Decimal158, RoundsToEightDecimals) {
  EXPECT_EQ(Decimal158::from_real(720.0 / 36000.0).units(), 2'000'000);
  EXPECT_EQ(Decimal158::from_real(0.0945595966).units(), 9'455'960);
  EXPECT_EQ(Decimal158::from_real(24.0 * 30 / (365.0 * 100)).units(), 1'972'603);
  EXPECT_EQ(Decimal158::from_real(0.000000005).units(), 1);  // a tie goes away from zero
  EXPECT_EQ(Decimal158::from_real(-0.000000005).units(), -1);
  EXPECT_EQ(Decimal158::from_real(-0.49504950495).units(), -49'504'950);
  EXPECT_EQ(Decimal158::from_real(1e-12).units(), 0);
}

TEST(Decimal158, RateTooLargeForThePictureIsHeldAtItsLimit) {
  EXPECT_EQ(Decimal158::from_real(999999.99999999).units(), 99'999'999'999'999);
  EXPECT_EQ(Decimal158::from_real(5e6).units(), 99'999'999'999'999);
  EXPECT_EQ(Decimal158::from_real(1e300).units(), 99'999'999'999'999);
  EXPECT_EQ(Decimal158::from_real(std::numeric_limits<double>::infinity()).units(),
            99'999'999'999'999);
  EXPECT_EQ(Decimal158::from_real(-2e5).units(), -9'999'999'999'999);
  EXPECT_EQ(Decimal158::from_real(std::nan("")).units(), 0);
}

TEST(Decimal158, ConvertsBackToTheNearestReal) {
  const auto w = Decimal158::from_real(0.02);
  EXPECT_EQ(w.to_real(), 0.02);
  EXPECT_EQ(w.one_plus(), 1.02);
  EXPECT_EQ(Decimal158::from_units(1'972'603).to_real(), 0.01972603);
}

}  // namespace
}  // namespace deduction
