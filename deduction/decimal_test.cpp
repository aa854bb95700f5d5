// SPDX-License-Identifier: Apache-2.0
#include "deduction/decimal.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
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

// Whole amounts stay whole at any size, and from 10^14 up, where 15 digits
// would stop at the units, halves still go away from zero. Figures by hand:
// the REAL's exact value rounded half away from zero.
TEST(RoundToUnit, ReachesTheUnitsAtEverySize) {
  constexpr double k2To52 = 4503599627370496.0;
  constexpr double k2To53 = 9007199254740992.0;
  const RoundCase cases[] = {
      {1234567890123456, 1234567890123456},  // 15 digits would make it ...460
      {999999999999999, 999999999999999},
      {1e15, 1e15},
      {1000000000000001, 1000000000000001},
      {k2To53 - 1, k2To53 - 1},  // the largest odd whole REAL
      {k2To53, k2To53},
      {k2To53 + 2, k2To53 + 2},  // past 2^53 whole REALs are 2 apart
      {-k2To53, -k2To53},
      {-1234567890123456, -1234567890123456},
      {k2To52 - 0.5, k2To52},  // the last REAL with a half
      {-(k2To52 - 0.5), -k2To52},
      {1000000000000000.5, 1000000000000001},
      {1000000000000000.375, 1000000000000000},
      {100000000000000.5, 100000000000001},  // not to the even ...000
      {123456789012344.5, 123456789012345},
      {-123456789012344.5, -123456789012345},
      {99999999999999.5, 100000000000000},  // still on 15 digits, one after the point
      {1234.4999999999998, 1235},           // and so is the 15-digit step below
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
  EXPECT_EQ(Decimal158::from_picture(999999.99999999).units(), 99'999'999'999'999);
  EXPECT_EQ(Decimal158::from_picture(5e6).units(), 99'999'999'999'999);
  EXPECT_EQ(Decimal158::from_picture(1e300).units(), 99'999'999'999'999);
  EXPECT_EQ(Decimal158::from_picture(std::numeric_limits<double>::infinity()).units(),
            99'999'999'999'999);
  EXPECT_EQ(Decimal158::from_picture(-99999.99999999).units(), -9'999'999'999'999);
  EXPECT_EQ(Decimal158::from_picture(-2e5).units(), -9'999'999'999'999);
  EXPECT_EQ(Decimal158::from_picture(std::nan("")).units(), 0);
  EXPECT_EQ(Decimal158::from_picture(0.0945595966).units(), 9'455'960);
}

// Stored straight into a DECIMAL(15,8), a value has seven digits before the
// point, not the picture's six characters.
TEST(Decimal158, StoredValueHasSevenIntegerDigits) {
  struct Case {
    double value;
    std::int64_t units;
  };
  const Case cases[] = {
      {2019933.98703205, 201'993'398'703'205},    // past the picture, within the type
      {1574710.5200657726, 157'471'052'006'577},  // 8 decimals of a discount factor
      {-2e5, -20'000'000'000'000},                // past the picture's negative limit
      {9999999.99999999, 999'999'999'999'999},
      {9999999.999999996, 999'999'999'999'999},  // would round to 10^7: held at the limit
      {1e7, 999'999'999'999'999},
      {-1e7, -999'999'999'999'999},
      {1e300, 999'999'999'999'999},
      {-std::numeric_limits<double>::infinity(), -999'999'999'999'999},
      {std::nan(""), 0},
  };
  for (const auto& c : cases) EXPECT_EQ(Decimal158::from_real(c.value).units(), c.units) << c.value;
}

TEST(Decimal158, ConvertsBackToTheNearestReal) {
  const auto w = Decimal158::from_real(0.02);
  EXPECT_EQ(w.to_real(), 0.02);
  EXPECT_EQ(w.one_plus(), 1.02);
  EXPECT_EQ(Decimal158::from_units(1'972'603).to_real(), 0.01972603);
}

}  // namespace
}  // namespace deduction
