// SPDX-License-Identifier: Apache-2.0
#include "deduction/trace_log.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "deduction/test_host.h"

namespace deduction {
namespace {

using testing::date;

TEST(FormatReal, ShortestPlainDecimal) {
  EXPECT_EQ(format_real(94560), "94560");
  EXPECT_EQ(format_real(0.02), "0.02");
  EXPECT_EQ(format_real(0.0945596), "0.0945596");
  EXPECT_EQ(format_real(-49505), "-49505");
  EXPECT_EQ(format_real(-0.0), "0");
  EXPECT_EQ(format_real(1.0 / 3), "0.3333333333333333");
  EXPECT_EQ(format_real(1e21), "1000000000000000000000");  // never an exponent
  EXPECT_EQ(format_real(1.5e-7), "0.00000015");
  EXPECT_EQ(format_real(std::numeric_limits<double>::max()).size(), 309u);
}

TEST(FormatDate, DayMonthYearWithPoints) {
  EXPECT_EQ(format_date(date(2023, 1, 5)), "05.01.2023");
  EXPECT_EQ(format_date(date(2024, 12, 31)), "31.12.2024");
  EXPECT_EQ(format_date(0), "");  // no date shows nothing
  EXPECT_EQ(format_date(-10), "");
}

// Past the year 9999 the year takes the digits it needs; past 32767 it is
// still the date's own. Serials by hand (see the day serial's tests).
TEST(FormatDate, YearsPastFourDigits) {
  struct Case {
    host::DaySerial serial;
    const char* text;
  };
  const Case cases[] = {
      {1, "01.01.0001"},
      {3'652'059, "31.12.9999"},
      {3'652'060, "01.01.10000"},
      {11'967'900, "31.12.32767"},
      {11'967'901, "01.01.32768"},
      {20'738'917, "24.03.56782"},  // 01.02.2024 and 20000000 days, once 24.03.-8754
      {36'523'944, "29.02.100000"},
      {std::numeric_limits<host::DaySerial>::max(), "11.07.5879611"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_date(c.serial), c.text) << c.serial;
}

TEST(TraceLine, JoinsPiecesWithNothingBetween) {
  TraceLine line;
  const host::FixedText<4> empty;
  line << " PAGAR# " << host::Long{-5} << " A " << empty << " B " << 0.5 << " F "
       << AsDate{date(2024, 1, 30) + 0.75} << " W " << Decimal158::from_real(0.02) << " L "
       << host::Long{0};
  EXPECT_EQ(line.text(), " PAGAR# -5 A  B 0.5 F 30.01.2024 W 0.02 L 0");
}

TEST(TraceLine, DateOutsideTheSerialsShowsNothing) {
  TraceLine line;
  line << AsDate{-1.0} << "|" << AsDate{1e300};
  EXPECT_EQ(line.text(), "|");
  // The top of a DATE's serials, and the first REAL past them.
  TraceLine top;
  top << AsDate{2147483647.75} << "|" << AsDate{2147483648.0};
  EXPECT_EQ(top.text(), "11.07.5879611|");
}

TEST(AppendTraceLine, PadsToTheRecordAndCuts) {
  testing::TestHost bench;
  append_trace_line(bench.thread, "short  ");
  append_trace_line(bench.thread, std::string(1600, 'x'));
  ASSERT_EQ(bench.memory.trace.size(), 2u);
  EXPECT_EQ(bench.memory.trace[0], "short" + std::string(1495, ' '));
  EXPECT_EQ(bench.memory.trace[1], std::string(1500, 'x'));
}

}  // namespace
}  // namespace deduction
