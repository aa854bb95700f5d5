// SPDX-License-Identifier: Apache-2.0
#include "deduction/day_count.h"

#include <gtest/gtest.h>

#include <limits>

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

// Dates past the year 32767 count by their own years. Serials by hand (see
// the day serial's tests): 01.01.56782 is 20738835 and 01.06.56782 20738986.
TEST(Days30360, PastTheYear32767AndAtTheEndsOfADate) {
  constexpr auto kFirst = std::numeric_limits<host::DaySerial>::min();
  constexpr auto kLast = std::numeric_limits<host::DaySerial>::max();  // 11.07.5879611
  constexpr auto kLongMax = std::numeric_limits<host::Long>::max();
  constexpr auto kLongMin = std::numeric_limits<host::Long>::min();
  const CountCase cases[] = {
      {date(2024, 1, 1), 20'738'835, 360 * 54758},  // 19712880
      {date(2024, 1, 1), 20'738'986, 360 * 54758 + 30 * 5},
      // 31.12.32767 to 01.01.32768: 360 x 1 + 30 x (1 - 12) + (1 - 31).
      {11'967'900, 11'967'901, 0},
      // 360 x 5879610 + 30 x 6 + 10, just within a LONG.
      {1, kLast, 2'116'659'790},
      // From 22.06.-5879610 to the top: 4233319579 days, held at the LONG limit.
      {kFirst, kLast, kLongMax},
      {kLast, kFirst, kLongMin},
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
  // 01.06. of the years 32768, 56782, 100000 and 100100.
  EXPECT_EQ(days_in_year(11'968'053), 366);
  EXPECT_EQ(days_in_year(20'738'986), 365);
  EXPECT_EQ(days_in_year(36'524'037), 366);
  EXPECT_EQ(days_in_year(36'560'561), 365);
}

TEST(Calendar, AsStoredAndInAnyCaseReadTheCodeTheirOwnWay) {
  struct Case {
    const char* stored;
    bool as_stored_is_j;
    bool in_any_case_is_j;
  };
  const Case cases[] = {
      {"J", true, true},    {"J   ", true, true},  // trailing blanks never count
      {"j", false, true},   {"j  ", false, true},  // the case counts only as stored
      {"C", false, false},  {"", false, false},   {" J", false, false},  // a leading blank does
      {"JJ", false, false},
  };
  for (const auto& c : cases) {
    host::MspRecord loan{};
    loan.Calendar = c.stored;
    EXPECT_EQ(calendar_as_stored_is(loan, "J"), c.as_stored_is_j) << '"' << c.stored << '"';
    EXPECT_EQ(calendar_in_any_case_is(loan, "J"), c.in_any_case_is_j) << '"' << c.stored << '"';
  }
  host::MspRecord fixed_days{};
  fixed_days.Calendar = "c";
  EXPECT_TRUE(calendar_in_any_case_is(fixed_days, "C"));
  EXPECT_FALSE(calendar_as_stored_is(fixed_days, "C"));
}

}  // namespace
}  // namespace deduction
