// SPDX-License-Identifier: Apache-2.0
#include "host/day_serial.h"

#include <gtest/gtest.h>

#include <chrono>
#include <limits>

namespace host {
namespace {

TEST(DaySerial, ConsecutiveDaysDifferByOne) {
  const auto feb28 = *parse_iso_date("2024-02-28");
  EXPECT_EQ(*parse_iso_date("2024-02-29") - feb28, 1);
  EXPECT_EQ(*parse_iso_date("2024-03-01") - feb28, 2);
  EXPECT_EQ(*parse_iso_date("2024-01-01") - *parse_iso_date("2023-01-01"), 365);
}

TEST(DaySerial, EveryRealDateIsPositive) {
  EXPECT_EQ(*parse_iso_date("0001-01-01"), 1);
  EXPECT_TRUE(holds_date(*parse_iso_date("1900-03-01")));
  EXPECT_FALSE(holds_date(0));
  EXPECT_FALSE(holds_date(-3));
}

TEST(DaySerial, CivilRoundTrip) {
  const auto serial = *parse_iso_date("2023-07-31");
  const auto c = civil(serial);
  EXPECT_EQ(c.year, 2023);
  EXPECT_EQ(c.month, 7);
  EXPECT_EQ(c.day, 31);
  EXPECT_EQ(format_iso_date(serial), "2023-07-31");
}

TEST(DaySerial, FormattedDatesReadBackAcrossTheYearsARecordHolds) {
  for (const auto* text : {"0001-01-01", "0999-12-31", "1970-01-01", "2024-02-29", "9999-12-31"})
    EXPECT_EQ(format_iso_date(*parse_iso_date(text)), text);
  // Past the four-digit years, printed whole.
  const auto last = *parse_iso_date("9999-12-31");
  EXPECT_EQ(format_iso_date(last + 1), "10000-01-01");
  EXPECT_EQ(format_iso_date(-365), "0000-01-01");
}

TEST(DaySerial, SerialsWithoutADateStillHaveACalendarDay) {
  // A DATE field may hold any serial; one that holds no date still converts,
  // down to the bottom of the field's range, with no overflow on the way.
  EXPECT_EQ(format_iso_date(0), "0000-12-31");
  EXPECT_EQ(civil(-1).day, 30);
  for (const DaySerial serial :
       {std::numeric_limits<DaySerial>::min(), std::numeric_limits<DaySerial>::min() + 1,
        std::numeric_limits<DaySerial>::max()}) {
    const auto c = civil(serial);
    EXPECT_TRUE(c.month >= 1 && c.month <= 12 && c.day >= 1 && c.day <= 31) << serial;
  }
}

// Serials run on past the year 32767, where <chrono>'s calendar year stops.
// Serials by hand, from 01.01.0001 as day 1: 146097 days every 400 years, so
// 01.01.10000 is day 25 x 146097 - 365 (the year 0) = 3652060.
TEST(DaySerial, CivilPastTheYear32767) {
  struct Case {
    DaySerial serial;
    CivilDate date;
  };
  const Case cases[] = {
      {3'652'059, {9999, 12, 31}},
      {3'652'060, {10000, 1, 1}},
      {11'967'900, {32767, 12, 31}},
      {11'967'901, {32768, 1, 1}},    // where <chrono> turned it into the year -32768
      {20'738'917, {56782, 3, 24}},   // 01.02.2024 and 20000000 days
      {36'523'944, {100000, 2, 29}},  // divisible by 400: a leap year
      {36'523'945, {100000, 3, 1}},
      {std::numeric_limits<DaySerial>::max(), {5879611, 7, 11}},
      {std::numeric_limits<DaySerial>::min(), {-5879610, 6, 22}},
      {0, {0, 12, 31}},
      {-305, {0, 3, 1}},
      {-306, {0, 2, 29}},  // the year 0 is a leap year too
  };
  for (const auto& c : cases) {
    const auto got = civil(c.serial);
    EXPECT_EQ(got.year, c.date.year) << c.serial;
    EXPECT_EQ(got.month, c.date.month) << c.serial;
    EXPECT_EQ(got.day, c.date.day) << c.serial;
  }
}

// Within <chrono>'s years the two calendars agree day by day.
TEST(DaySerial, CivilAgreesWithTheChronoCalendar) {
  using namespace std::chrono;
  const auto last = to_serial(year{32767} / December / 31);
  for (DaySerial serial = to_serial(year{-32767} / January / 1); serial <= last; serial += 7) {
    const year_month_day ymd{sys_days{days{serial - kUnixEpochSerial}}};
    const auto c = civil(serial);
    ASSERT_EQ(c.year, static_cast<int>(ymd.year())) << serial;
    ASSERT_EQ(c.month, static_cast<int>(static_cast<unsigned>(ymd.month()))) << serial;
    ASSERT_EQ(c.day, static_cast<int>(static_cast<unsigned>(ymd.day()))) << serial;
  }
}

TEST(DaySerial, LeapYears) {
  for (const int year : {2024, 2000, 0, 32768, 100000, -4}) EXPECT_TRUE(leap_year(year)) << year;
  for (const int year : {2023, 1900, 2100, 56782, 100100, -1})
    EXPECT_FALSE(leap_year(year)) << year;
}

TEST(DaySerial, RefusesImpossibleAndMalformedDates) {
  for (const char* text :
       {"2023-02-30", "2023-02-29", "2024-13-01", "2024-00-10", "2024-1-01", "24-01-01",
        "2024/01/01", "", "2024-01-01x", "0000-01-01", "+024-01-01"}) {
    EXPECT_FALSE(parse_iso_date(text)) << text;
  }
  EXPECT_TRUE(parse_iso_date("2024-02-29"));
}

}  // namespace
}  // namespace host
