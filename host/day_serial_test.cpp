#include "host/day_serial.h"

#include <gtest/gtest.h>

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
