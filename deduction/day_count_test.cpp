#include "deduction/day_count.h"

#include <gtest/gtest.h>

#include "deduction/test_host.h"

namespace deduction {
namespace {

using testing::date;

struct CountCase {
  host::DaySerial from;
  host::DaySerial to;
  host::Long expected;
};

TEST(Days30360, UsesTheDaysUnadjusted) {
  const CountCase cases[] = {
      {date(2023, 1, 31), date(2023, 2, 28), 27},  // a 31st stays 31
      {date(2023, 1, 31), date(2023, 3, 1), 30},
      {date(2023, 12, 16), date(2024, 1, 15), 29},  // across the year end
      {date(2023, 1, 15), date(2023, 7, 31), 196},
      {date(2023, 12, 31), date(2024, 1, 31), 30},
      {date(2024, 2, 29), date(2024, 3, 1), 2},   // February 29 stays 29
      {date(2024, 3, 1), date(2024, 2, 1), -30},  // backwards
  };
  for (const auto& c : cases) EXPECT_EQ(days_30_360(c.from, c.to), c.expected) << c.from;
}

TEST(FebruaryAllowance, OnlyForTheLastDaysOfFebruary) {
  EXPECT_EQ(february_allowance(date(2023, 2, 28)), 2);
  EXPECT_EQ(february_allowance(date(2024, 2, 29)), 1);
  EXPECT_EQ(february_allowance(date(2024, 2, 28)), 2);
  EXPECT_EQ(february_allowance(date(2023, 2, 27)), 0);
  EXPECT_EQ(february_allowance(date(2023, 3, 28)), 0);
  EXPECT_EQ(february_allowance(date(2023, 1, 31)), 0);
}

TEST(DaysInYear, CountsTheCalendarYear) {
  EXPECT_EQ(days_in_year(date(2023, 6, 1)), 365);
  EXPECT_EQ(days_in_year(date(2024, 1, 1)), 366);
  EXPECT_EQ(days_in_year(date(1900, 12, 31)), 365);
  EXPECT_EQ(days_in_year(date(2000, 12, 31)), 366);
}

}  // namespace
}  // namespace deduction
