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
