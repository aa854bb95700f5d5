// SPDX-License-Identifier: Apache-2.0
#include "host/commercial_calendar.h"

#include <gtest/gtest.h>

#include <limits>

namespace host {
namespace {

// Checks commercial_date against tables of moves on a calendar of twelve 30-day months. A row
// gives a start, a count, an operation and the real date expected, and check compares one row at a
// time, so rows share no state and may stand in any order. The last test has no table: it walks
// two years day by day and compares neighbouring results.
DaySerial date(int y, unsigned m, unsigned d) {
  // Nothing checks the day here, so rows must name real dates: 31 February 2023 would silently
  // become 3 March.
  return to_serial(std::chrono::year{y} / std::chrono::month{m} / std::chrono::day{d});
}

struct MoveCase {
  const char* what;
  // A raw serial, so a row can also start from a value that holds no date.
  DaySerial from;
  Long days;
  const char* operation;
  DaySerial expected;
};

// A mismatch does not stop the loop over the table. A serial that holds no date is printed as its
// plain number.
void check(const MoveCase& c) {
  const auto got = commercial_date(c.from, c.days, c.operation);
  EXPECT_EQ(got, c.expected) << c.what << ": got "
                             << (holds_date(got) ? format_iso_date(got) : std::to_string(got))
                             << ", expected "
                             << (holds_date(c.expected) ? format_iso_date(c.expected)
                                                        : std::to_string(c.expected));
}

// A day's number is 360 a year, 30 a month and the day less one, with a 31st taken as the 30th. So
// 31 January 2024 is 728669, and one day more, 728670, reads back as 1 February. A count of 0
// returns before this conversion, which would turn the 31st into the 30th.
TEST(CommercialCalendar, MovesByThirtyDayMonths) {
  const MoveCase cases[] = {
      {"0 days is no move", date(2024, 1, 15), 0, "+", date(2024, 1, 15)},
      {"0 days keeps a 31st", date(2024, 1, 31), 0, "+", date(2024, 1, 31)},
      {"0 days keeps 28 February", date(2023, 2, 28), 0, "+", date(2023, 2, 28)},
      {"within the month", date(2024, 1, 15), 10, "+", date(2024, 1, 25)},
      {"a month is 30 days", date(2024, 1, 15), 30, "+", date(2024, 2, 15)},
      {"a year is 360 days", date(2024, 1, 15), 360, "+", date(2025, 1, 15)},
      {"the 30th of a 31-day month", date(2024, 1, 15), 15, "+", date(2024, 1, 30)},
      {"day 31 is never reached", date(2024, 1, 15), 16, "+", date(2024, 2, 1)},
      {"a 31st counts as the 30th", date(2024, 1, 31), 1, "+", date(2024, 2, 1)},
      {"the 30th moves like the 31st", date(2024, 1, 30), 1, "+", date(2024, 2, 1)},
      {"across the year end", date(2023, 12, 31), 15, "+", date(2024, 1, 15)},
      {"a 31st plus a month", date(2024, 3, 31), 30, "+", date(2024, 4, 30)},
      {"trailing blanks of the operation", date(2024, 1, 15), 10, "+ ", date(2024, 1, 25)},
  };
  for (const auto& c : cases) check(c);
}

// Every commercial February has 30 days, and those the real month lacks are cut back to its end.
// From 28 February 2023, 2 days reach the 30th, shown as the 28th, and 3 reach 1 March. The cut
// loses days, so a move made in two steps can end earlier than the same move made at once.
TEST(CommercialCalendar, FebruaryDaysTheMonthLacksFallOnItsLastDay) {
  const MoveCase cases[] = {
      {"30 February 2023", date(2023, 1, 30), 30, "+", date(2023, 2, 28)},
      {"29 February 2023", date(2023, 1, 29), 30, "+", date(2023, 2, 28)},
      {"28 February 2023", date(2023, 1, 28), 30, "+", date(2023, 2, 28)},
      {"31 January into 30 February", date(2023, 1, 31), 30, "+", date(2023, 2, 28)},
      {"29 February 2024 exists", date(2024, 1, 29), 30, "+", date(2024, 2, 29)},
      {"30 February 2024", date(2024, 1, 30), 30, "+", date(2024, 2, 29)},
      // The February allowance of a period ending on the last day of February
      // reaches the commercial 30 February: the same real day.
      {"allowance 2 on 28.02.2023", date(2023, 2, 28), 2, "+", date(2023, 2, 28)},
      {"allowance 1 on 29.02.2024", date(2024, 2, 29), 1, "+", date(2024, 2, 29)},
      {"the day after the commercial month", date(2023, 2, 28), 3, "+", date(2023, 3, 1)},
      {"29.02.2024 + 2", date(2024, 2, 29), 2, "+", date(2024, 3, 1)},
      {"15 February 2023 + 15", date(2023, 2, 15), 15, "+", date(2023, 2, 28)},
      {"15 February 2023 + 16", date(2023, 2, 15), 16, "+", date(2023, 3, 1)},
      {"a leap day plus a year", date(2024, 2, 29), 360, "+", date(2025, 2, 28)},
  };
  for (const auto& c : cases) check(c);
}

// Minus negates the count and then moves as plus does, so 15 January less 15 is 30 December, not
// the 31st. Any other operation returns the date untouched.
TEST(CommercialCalendar, OperationsOtherThanPlus) {
  const MoveCase cases[] = {
      {"minus within the month", date(2024, 1, 25), 10, "-", date(2024, 1, 15)},
      {"minus into 30 February", date(2023, 3, 1), 1, "-", date(2023, 2, 28)},
      {"minus into 29 February 2024", date(2024, 3, 1), 2, "-", date(2024, 2, 29)},
      {"minus a month from a 31st", date(2024, 3, 31), 30, "-", date(2024, 2, 29)},
      {"minus across the year start", date(2024, 1, 15), 15, "-", date(2023, 12, 30)},
      {"plus a negative count", date(2024, 1, 25), -10, "+", date(2024, 1, 15)},
      {"minus a negative count", date(2024, 1, 15), -10, "-", date(2024, 1, 25)},
      {"minus 0 keeps a 31st", date(2024, 1, 31), 0, "-", date(2024, 1, 31)},
      {"unknown operation", date(2024, 1, 15), 10, "x", date(2024, 1, 15)},
      {"empty operation", date(2024, 1, 15), 10, "", date(2024, 1, 15)},
      {"operation in full", date(2024, 1, 15), 10, "++", date(2024, 1, 15)},
  };
  for (const auto& c : cases) check(c);
}

// Starts outside the calendar come back unchanged, while moves that leave it stop at its ends. The
// upper end is 30 December 9999, because the 31st counts as the 30th. The count is held in 64 bits
// before it is negated, which the smallest count needs.
TEST(CommercialCalendar, DatesOutsideTheCalendar) {
  constexpr auto kMaxDays = std::numeric_limits<Long>::max();
  constexpr auto kMinDays = std::numeric_limits<Long>::min();
  const MoveCase cases[] = {
      {"no date stays no date", 0, 15, "+", 0},
      {"a negative serial stays", -5, 15, "+", -5},
      {"a serial after 9999 stays", date(9999, 12, 31) + 1, 15, "+", date(9999, 12, 31) + 1},
      {"stops at the last day", date(9999, 12, 1), 90, "+", date(9999, 12, 30)},
      {"stops at the first day", date(1, 1, 10), 90, "-", date(1, 1, 1)},
      {"largest count", date(2024, 1, 15), kMaxDays, "+", date(9999, 12, 30)},
      {"smallest count", date(2024, 1, 15), kMinDays, "+", date(1, 1, 1)},
      {"minus the smallest count", date(2024, 1, 15), kMinDays, "-", date(9999, 12, 30)},
  };
  for (const auto& c : cases) check(c);
}

// A later start or a longer move never lands on an earlier day, so two moved
// dates compare as their commercial days do.
TEST(CommercialCalendar, KeepsTheOrderOfDates) {
  for (DaySerial d = date(2023, 1, 1); d < date(2025, 1, 1); ++d) {
    for (const Long days : {0, 1, 2, 15, 29, 30, 31, 45, 360}) {
      // Equal results are allowed: 30 and 31 January plus 1 are both 1 February.
      EXPECT_LE(commercial_date(d, days, "+"), commercial_date(d + 1, days, "+"))
          << format_iso_date(d) << " + " << days;
      EXPECT_LE(commercial_date(d, days, "+"), commercial_date(d, days + 1, "+"))
          << format_iso_date(d) << " + " << days;
    }
  }
}

}  // namespace
}  // namespace host
