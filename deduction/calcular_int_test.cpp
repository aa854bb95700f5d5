// SPDX-License-Identifier: Apache-2.0
// The interest step through the procedure: the balance, the choice of mode,
// the period mode with its cap and pay code "V", the day mode with its due
// test and day counts, and the lines both modes trace.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "deduction/test_host.h"
#include "deduction/trace_log.h"

namespace deduction::testing {

namespace {

using host::DaySerial;

constexpr double kLargest = std::numeric_limits<double>::max();

// A loan with a stored installment of 94560 and a balance of 1000000, at 24 %
// a year, in a 15-day period of a 15-day payroll type, in the period mode:
// 24 / 100 / 360 x 15 is 1 % for the period.
void period_loan(TestHost& h) {
  h.MSP.Empleado = "E-7";
  h.MSP.N_Prestamo = "P-42";
  h.MSP.Cuota = 94'560;
  h.MSP.Pag_Interes = "A";
  h.MSP.I = 24;
  h.CPR = {date(2023, 3, 1), date(2023, 3, 15)};
  h.TNM.Dias_P = 15;
  h.set_parameter("MSP:TpCalcInt", "N");
  h.memory.balances["P-42"]["K001"] = 1'000'000;
}

// The same loan in the day mode, last charged on 30.01.2023 with a 30-day
// interest period, in the February 2023 payroll of a 30-day payroll type, at
// 36 % a year: due, since 30.01 + 30 is 01.03, not later than 28.02 + 2.
void february_loan(TestHost& h) {
  period_loan(h);
  h.set_parameter("MSP:TpCalcInt", "D");
  h.MSP.I = 36;
  h.MSP.F_Ult_Int = date(2023, 1, 30);
  h.MSP.Per_I = 30;
  h.CPR = {date(2023, 2, 1), date(2023, 2, 28)};
  h.TNM.Dias_P = 30;
}

void balance(TestHost& h, double value) { h.memory.balances["P-42"]["K001"] = value; }
void rate_type(TestHost& h, std::string_view value) { h.set_variable("I001", "MSP:TipInt", value); }
void sub_periods(TestHost& h, std::string_view value) { h.set_variable("I001", "MSP:NPer", value); }

using LoanSetup = void (*)(TestHost&);

struct Outcome {
  std::vector<Entry> entries;
  host::MspRecord msp;
  std::vector<host::MspRecord> stores;
  std::vector<std::string> trace;
};

Outcome run(LoanSetup setup, bool traced) {
  TestHost h;
  setup(h);
  if (traced) h.trace_on();
  h.call();
  return {h.entries(), h.MSP, h.memory.stores, h.trace()};
}

// The lines the interest step wrote: from C1 up to the driver's T5.
std::vector<std::string> interest_lines(const std::vector<std::string>& trace) {
  const auto starts = [](std::string_view prefix) {
    return [prefix](const std::string& line) { return line.starts_with(prefix); };
  };
  const auto begin = std::find_if(trace.begin(), trace.end(), starts("CalcularInt "));
  const auto end = std::find_if(begin, trace.end(), starts("despues DE CalcularInt "));
  return {begin, end};
}

std::vector<std::string> traced_interest_lines(LoanSetup setup) {
  return interest_lines(run(setup, true).trace);
}

struct AmountCase {
  const char* what;
  LoanSetup setup;
  std::vector<Entry> entries;
};

// Each case runs with tracing off and on: the switch changes no entry, no
// loan field and no stored record.
void expect_amounts(const AmountCase& c) {
  const auto off = run(c.setup, false);
  const auto on = run(c.setup, true);
  EXPECT_EQ(off.entries, c.entries) << c.what;
  EXPECT_EQ(on.entries, off.entries) << c.what;
  EXPECT_EQ(on.msp, off.msp) << c.what;
  EXPECT_EQ(on.stores, off.stores) << c.what;
}

TEST(Interest, WorkedFiguresOfBothModes) {
  const AmountCase cases[] = {
      {"compound: 1.02^0.5 - 1 on 1000000",
       [](TestHost& h) {
         period_loan(h);
         h.MSP.I = 2;
         rate_type(h, "A");
         sub_periods(h, "2");
       },
       {{"I001", 9950}, {"K001", 84610}}},
      {"prorated: 24 % over 15 of 360 days", period_loan, {{"I001", 10000}, {"K001", 84560}}},
      {"prorated under pay code V: 10000 less 1 % of the 40000 of capital",
       [](TestHost& h) {
         period_loan(h);
         h.MSP.Cuota = 50'000;
         h.MSP.Pag_Interes = "V";
       },
       {{"I001", 9600}, {"K001", 40400}}},
      {"rate per period: 0.015 on 200000",
       [](TestHost& h) {
         period_loan(h);
         balance(h, 200'000);
         rate_type(h, "E");
         h.MSP.I_R = 0.015;
       },
       {{"I001", 3000}, {"K001", 91560}}},
      {"day mode, February, 30/360: 28 days of 360",
       february_loan,
       {{"I001", 28000}, {"K001", 66560}}},
      {"day mode, February, actual days: 29 of 365",
       [](TestHost& h) {
         february_loan(h);
         h.MSP.Calendar = "J";
       },
       {{"I001", 28603}, {"K001", 65957}}},
      {"day mode, lower-case j counts 30/360",
       [](TestHost& h) {
         february_loan(h);
         h.MSP.Calendar = "j";
       },
       {{"I001", 28000}, {"K001", 66560}}},
      {"day mode, not due: 01.02 + 30 is later than 28.02 + 2",
       [](TestHost& h) {
         february_loan(h);
         h.MSP.F_Ult_Int = date(2023, 2, 1);
       },
       {{"K001", 94560}}},
      {"day mode, a 16-day period cut to 15 counts to 30.01",
       [](TestHost& h) {
         february_loan(h);
         h.CPR = {date(2023, 1, 16), date(2023, 1, 31)};
         h.TNM.Dias_P = 15;
         h.MSP.F_Ult_Int = date(2023, 1, 15);
         h.MSP.Per_I = 15;
       },
       {{"I001", 15000}, {"K001", 79560}}},
      {"day mode across the year end, 30/360: 29 days, due on the period's last day",
       [](TestHost& h) {
         february_loan(h);
         h.CPR = {date(2024, 1, 1), date(2024, 1, 15)};
         h.TNM.Dias_P = 15;
         h.MSP.F_Ult_Int = date(2023, 12, 16);
       },
       {{"I001", 29000}, {"K001", 65560}}},
      {"day mode across the year end, actual days: 30 of 366",
       [](TestHost& h) {
         february_loan(h);
         h.CPR = {date(2024, 1, 1), date(2024, 1, 15)};
         h.TNM.Dias_P = 15;
         h.MSP.F_Ult_Int = date(2023, 12, 16);
         h.MSP.Calendar = "J";
       },
       {{"I001", 29508}, {"K001", 65052}}},
  };
  for (const auto& c : cases) expect_amounts(c);
}

TEST(Interest, TraceLinesOfThePeriodMode) {
  const auto lines = traced_interest_lines([](TestHost& h) {
    period_loan(h);
    h.MSP.I = 2;
    rate_type(h, "A");
    sub_periods(h, "");
  });
  const std::vector<std::string> expected = {
      "CalcularInt LOC:TpCalcInt N SldTtl$ 1000000",
      " MSP:Calendar  DiaPrd# 15 TNM:Dias_P 15",
      " DiaPrd# 15 TNM:Dias_P 15",
      " SldTtl$ 1000000 CMP:Vlr_I_Exc 0 DiaAno$ 360 MSP:Calendar  DiaPrd# 15 LOC:TIPINT A",
      // A blank count of periods is shown as the 2 it became.
      " PrcInt$ 0.00995049383620783 WINT 0.02 MSP:I 2 LOC:NPER 2 DiaAno$ 360 DiaInt$ 15 "
      "MSP:I_R 0",
      " VlrInt$ 9950 PrcInt$ 0.00995049383620783 SldTtl$ 1000000 CuotaK$ 94560",
      " VlrInt$ 9950 MSP:Pag_Interes A SldTtl$ 1000000 CuotaK$ 94560",
      " VlrInt$ 9950 CuotaK$ 94560",
  };
  EXPECT_EQ(lines, expected);
}

TEST(Interest, TraceLinesOfTheDayMode) {
  const auto lines = traced_interest_lines(february_loan);
  const std::vector<std::string> expected = {
      "CalcularInt LOC:TpCalcInt D SldTtl$ 1000000",
      // The concept has no rate type or count of periods: both read as "N" of "No".
      " PrcInt$ 0.028 WINT 0 MSP:I 36 LOC:NPER N DiaAno$ 360 DiaInt$ 28 MSP:I_R 0",
  };
  EXPECT_EQ(lines, expected);
}

TEST(Interest, InterestNotDueIsReportedWithTracingOff) {
  TestHost h;
  february_loan(h);
  h.MSP.Empleado = "E-7   ";
  h.MSP.F_Ult_Int = date(2023, 2, 1);
  h.call();
  // The only line of the call; the codes lose their trailing blanks.
  EXPECT_EQ(h.trace(),
            std::vector<std::string>{
                "Prestamo P-42 empleado E-7 Intereses No Generados  MSP:F_Ult_Int "
                "01.02.2023 + MSP:Per_I 30 Mayor que CPR:F_Fin 28.02.2023 +  DiasExc# 2"});
  EXPECT_EQ(h.entries(), (std::vector<Entry>{{"K001", 94560}}));
}

TEST(Interest, InterestNotDueStandsInPlaceOfTheRateLineWhenTraced) {
  const auto lines = traced_interest_lines([](TestHost& h) {
    february_loan(h);
    h.MSP.F_Ult_Int = date(2023, 2, 1);
  });
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_TRUE(lines[1].starts_with("Prestamo P-42 empleado E-7 Intereses No Generados"))
      << lines[1];
}

// The mode is "N" after trailing blanks go and letters go up; anything else
// counts days. The day loan here is due (28.02 + 15 is 15.03) and counts 17
// days on the 30/360 calendar, against the period mode's 15.
TEST(Interest, ModeChoice) {
  struct Case {
    const char* mode;
    double interest;
  };
  const Case cases[] = {
      {"N", 10000}, {"N ", 10000}, {"n", 10000},  {"n  ", 10000}, {"", 11333},
      {"D", 11333}, {"d", 11333},  {" N", 11333}, {"NO", 11333},  {"X", 11333},
  };
  for (const auto& c : cases) {
    TestHost h;
    period_loan(h);
    h.set_parameter("MSP:TpCalcInt", c.mode);
    h.MSP.F_Ult_Int = date(2023, 2, 28);
    h.MSP.Per_I = 15;
    h.call();
    ASSERT_FALSE(h.entries().empty()) << '"' << c.mode << '"';
    EXPECT_EQ(h.entries().front(), (Entry{"I001", c.interest})) << '"' << c.mode << '"';
  }
}

TEST(Interest, ExemptValueAboveTheBalanceCapsTheInstallment) {
  const auto setup = [](TestHost& h) {
    period_loan(h);
    balance(h, 1000);
    h.CMP.Vlr_I_Exc = 1500;
  };
  // -500 bears no interest, and the installment is cut to -500: nothing booked.
  expect_amounts({"negative balance", setup, {}});
  const auto lines = traced_interest_lines(setup);
  ASSERT_EQ(lines.size(), 8u);
  EXPECT_EQ(lines[0], "CalcularInt LOC:TpCalcInt N SldTtl$ -500");
  EXPECT_EQ(lines[5], " VlrInt$ -5 PrcInt$ 0.01 SldTtl$ -500 CuotaK$ 94560");
  EXPECT_EQ(lines[6], " VlrInt$ 0 MSP:Pag_Interes A SldTtl$ -500 CuotaK$ -500");
}

// 30000 at 1 % gives 300: the installment covers at most 30300.
TEST(Interest, InstallmentCappedAtBalanceAndInterest) {
  struct Case {
    double installment;
    std::vector<Entry> entries;
  };
  const Case cases[] = {
      {50'000, {{"I001", 300}, {"K001", 30000}}},  // capped to 30300
      {30'300, {{"I001", 300}, {"K001", 30000}}},  // exactly the cap
      {30'200, {{"I001", 300}, {"K001", 29900}}},  // above the balance, within the cap
  };
  for (const auto& c : cases) {
    TestHost h;
    period_loan(h);
    balance(h, 30'000);
    h.MSP.Cuota = c.installment;
    h.call();
    EXPECT_EQ(h.entries(), c.entries) << c.installment;
  }
}

// N2 shows the period days after the payroll type's cap and the calendar "C" rule.
TEST(Interest, PeriodDays) {
  struct Case {
    DaySerial first, last;
    double dias_p;
    const char* calendar;
    std::string n2;
  };
  const Case cases[] = {
      {date(2023, 1, 16), date(2023, 1, 31), 15, "", " DiaPrd# 15 TNM:Dias_P 15"},
      {date(2023, 1, 16), date(2023, 1, 31), 15.9, "", " DiaPrd# 15 TNM:Dias_P 15.9"},
      {date(2023, 2, 1), date(2023, 2, 14), 15, "", " DiaPrd# 14 TNM:Dias_P 15"},
      {date(2023, 2, 1), date(2023, 2, 14), 15, "C", " DiaPrd# 15 TNM:Dias_P 15"},
      {date(2023, 2, 1), date(2023, 2, 14), 15, "c", " DiaPrd# 15 TNM:Dias_P 15"},
      {date(2023, 2, 1), date(2023, 2, 14), 15, "C ", " DiaPrd# 15 TNM:Dias_P 15"},
      {date(2023, 2, 1), date(2023, 2, 28), 30, "C", " DiaPrd# 30 TNM:Dias_P 30"},
      {date(2023, 3, 1), date(2023, 3, 15), 0, "", " DiaPrd# 0 TNM:Dias_P 0"},
      // A payroll type's days past the LONG range, or not a number, stay countable.
      {date(2023, 3, 1), date(2023, 3, 15), 1e20, "C",
       " DiaPrd# 2147483647 TNM:Dias_P 100000000000000000000"},
      {date(2023, 3, 1), date(2023, 3, 15), std::nan(""), "C", " DiaPrd# 0 TNM:Dias_P nan"},
  };
  for (const auto& c : cases) {
    TestHost h;
    period_loan(h);
    h.CPR = {c.first, c.last};
    h.TNM.Dias_P = c.dias_p;
    h.MSP.Calendar = c.calendar;
    h.trace_on();
    h.call();
    const auto lines = interest_lines(h.trace());
    ASSERT_EQ(lines.size(), 8u);
    EXPECT_EQ(lines[2], c.n2) << c.n2;
  }
}

TEST(Interest, NoPeriodDaysNoInterest) {
  expect_amounts({"TNM:Dias_P 0",
                  [](TestHost& h) {
                    period_loan(h);
                    h.TNM.Dias_P = 0;
                  },
                  {{"K001", 94560}}});
}

// 36.6 % over 15 days: 15000 on a 366-day year, 15041 on 365, 15250 on 360.
TEST(Interest, YearBasisOnlyForAnUpperCaseJ) {
  struct Case {
    const char* calendar;
    int year;
    double interest;
  };
  const Case cases[] = {
      {"J", 2024, 15000}, {"J ", 2024, 15000}, {"J", 2023, 15041},
      {"j", 2024, 15250}, {"", 2024, 15250},   {"C", 2024, 15250},
  };
  for (const auto& c : cases) {
    TestHost h;
    period_loan(h);
    h.MSP.I = 36.6;
    h.MSP.Calendar = c.calendar;
    h.CPR = {date(c.year, 3, 1), date(c.year, 3, 15)};
    h.call();
    ASSERT_FALSE(h.entries().empty());
    EXPECT_EQ(h.entries().front(), (Entry{"I001", c.interest})) << c.calendar << c.year;
  }
}

struct RateCase {
  const char* tipint;
  const char* nper;
  double rate;  // MSP:I
  double balance;
  double interest;
  std::string nper_shown;  // LOC:NPER in N4
};

TEST(Interest, CompoundRateOverSubPeriods) {
  const RateCase cases[] = {
      {"A", "2", 2, 1e6, 9950, "2"},
      {"a", "2", 2, 1e6, 9950, "2"},
      {"A", "", 2, 1e6, 9950, "2"},
      {"A", "0", 2, 1e6, 9950, "2"},
      {"A", "x", 2, 1e6, 9950, "2"},
      {"A", "-", 2, 1e6, 9950, "2"},
      {"A", "1", 2, 1e6, 20000, "1"},
      {"A", "4", 2, 1e6, 4963, "4"},
      // 1.331 is 1.1 cubed: a full-precision 1/3 gives 10 % exactly, where an
      // exponent cut to 0.33333333 would give 99999999.
      {"A", "3", 33.1, 1e9, 100000000, "3"},
  };
  for (const auto& c : cases) {
    TestHost h;
    period_loan(h);
    rate_type(h, c.tipint);
    sub_periods(h, c.nper);
    h.MSP.I = c.rate;
    balance(h, c.balance);
    h.trace_on();
    h.call();
    const auto what = std::string{c.tipint} + " NPER \"" + c.nper + "\"";
    ASSERT_FALSE(h.entries().empty()) << what;
    EXPECT_EQ(h.entries().front(), (Entry{"I001", c.interest})) << what;
    const auto lines = interest_lines(h.trace());
    ASSERT_EQ(lines.size(), 8u);
    EXPECT_NE(lines[4].find(" LOC:NPER " + c.nper_shown + " DiaAno$ "), std::string::npos)
        << what << ": " << lines[4];
  }
}

// Rates of -100 % and below under rate type "A": 1 + wInt is 0 or negative.
// A power of a whole exponent is defined for any base, so over one period
// PrcInt$ is wInt itself; split over several, a negative base has no real
// power and the rate earns nothing. Figures by hand, on a balance of 1000000.
TEST(Interest, CompoundRateAtAndBelowMinusHundredPercent) {
  struct Case {
    double rate;  // MSP:I
    const char* nper;
    const char* prcint;    // PrcInt$ in N4
    const char* interest;  // VlrInt$ in N5, before the floor
  };
  const Case cases[] = {
      {-300, "1", "-3", "-3000000"},  // (1 - 3)^1 - 1
      {-250, "1", "-2.5", "-2500000"},
      {-100, "1", "-1", "-1000000"},  // 0^1 - 1
      {-100, "2", "-1", "-1000000"},  // 0^0.5 - 1: a base of 0 has every positive power
      {-50, "2", "-0.2928932188134524", "-292893"},  // sqrt(0.5) - 1
      {-300, "2", "0", "0"},                         // (-2)^0.5: no real value
      {-300, "3", "0", "0"},  // (-2)^(1/3): the exponent is a REAL short of 1/3
      {-300, "", "0", "0"},   // no count of periods splits in two
      // -10^8 %, a wInt of -10^6, is held at -99999.99999999 by the picture: 1 + wInt is
      // -99998.99999999, and 1000000 x -99999.99999999 rounds to -10^11.
      {-1e8, "1", "-99999.99999999", "-100000000000"},
  };
  for (const auto& c : cases) {
    TestHost h;
    period_loan(h);
    rate_type(h, "A");
    sub_periods(h, c.nper);
    h.MSP.I = c.rate;
    h.trace_on();
    h.call();
    const auto what = std::to_string(c.rate) + " % NPER \"" + c.nper + "\"";
    const auto lines = interest_lines(h.trace());
    ASSERT_EQ(lines.size(), 8u) << what;
    EXPECT_TRUE(lines[4].starts_with(std::string{" PrcInt$ "} + c.prcint + " WINT "))
        << what << ": " << lines[4];
    EXPECT_TRUE(lines[5].starts_with(std::string{" VlrInt$ "} + c.interest + " PrcInt$ "))
        << what << ": " << lines[5];
    // Pay code "A": the floored interest books no entry.
    EXPECT_EQ(h.entries(), (std::vector<Entry>{{"K001", 94560}})) << what;
  }
}

TEST(Interest, DayModeAlsoSplitsAnUncountedRateInTwo) {
  const auto lines = traced_interest_lines([](TestHost& h) {
    february_loan(h);
    h.MSP.I = 2;
    rate_type(h, "A");
    sub_periods(h, " ");
  });
  ASSERT_EQ(lines.size(), 2u);
  // The day count is worked out and shown, but a compound rate ignores it.
  EXPECT_EQ(lines[1],
            " PrcInt$ 0.00995049383620783 WINT 0.02 MSP:I 2 LOC:NPER 2 DiaAno$ 360 DiaInt$ 28 "
            "MSP:I_R 0");
}

// The rate goes to 8 decimals on its decimal digits, a tie away from zero,
// even where the nearest REAL to the quotient lies just below the tie.
TEST(Interest, TieInTheNinthDecimalOfTheRate) {
  struct Case {
    double rate;
    std::string wint;
  };
  const Case cases[] = {
      {3.0000005, " WINT 0.03000001 "},   {24.0000005, " WINT 0.24000001 "},
      {2.0000025, " WINT 0.02000003 "},  // not to the even 0.02000002
      {-3.0000005, " WINT -0.03000001 "}, {2.00000049, " WINT 0.02 "},
  };
  for (const auto& c : cases) {
    TestHost h;
    period_loan(h);
    rate_type(h, "A");
    h.MSP.I = c.rate;
    h.trace_on();
    h.call();
    const auto lines = interest_lines(h.trace());
    ASSERT_EQ(lines.size(), 8u);
    EXPECT_NE(lines[4].find(c.wint), std::string::npos) << lines[4];
  }
}

TEST(Interest, RatePerPeriodAndRounding) {
  const AmountCase cases[] = {
      {"lower-case e",
       [](TestHost& h) {
         period_loan(h);
         balance(h, 200'000);
         rate_type(h, "e");
         h.MSP.I_R = 0.015;
       },
       {{"I001", 3000}, {"K001", 91560}}},
      {"1234.5 rounds up to 1235",
       [](TestHost& h) {
         period_loan(h);
         balance(h, 2469);
         rate_type(h, "E");
         h.MSP.I_R = 0.5;
       },
       {{"I001", 1235}, {"K001", 2469}}},
  };
  for (const auto& c : cases) expect_amounts(c);
}

TEST(Interest, MinusHalfRoundsAwayFromZeroThenTheFloorTakesIt) {
  const auto lines = traced_interest_lines([](TestHost& h) {
    period_loan(h);
    balance(h, -1);
    rate_type(h, "E");
    h.MSP.I_R = 0.5;
  });
  ASSERT_EQ(lines.size(), 8u);
  EXPECT_EQ(lines[5], " VlrInt$ -1 PrcInt$ 0.5 SldTtl$ -1 CuotaK$ 94560");
  EXPECT_EQ(lines[7], " VlrInt$ 0 CuotaK$ -1");
}

TEST(Interest, PayCodeV) {
  const AmountCase cases[] = {
      // A balance of -1000 at -100 % gives 1000 of interest, and the cap
      // brings the installment to -1000 + 1000 = 0: with nothing left for
      // capital, "V" takes nothing off.
      {"period mode, installment capped to 0",
       [](TestHost& h) {
         period_loan(h);
         h.MSP.Pag_Interes = "V";
         balance(h, -1000);
         rate_type(h, "E");
         h.MSP.I_R = -1;
       },
       {{"I001", 1000}}},
      {"day mode: interest on 1000000 - 94560",
       [](TestHost& h) {
         february_loan(h);
         h.MSP.Pag_Interes = "V";
       },
       {{"I001", 25352}, {"K001", 69208}}},
      // The lowered balance goes on to the capital cap: 30000 - 50000 leaves
      // no interest and no capital.
      {"day mode, installment above the balance",
       [](TestHost& h) {
         february_loan(h);
         h.MSP.Pag_Interes = "V";
         h.MSP.Cuota = 50'000;
         balance(h, 30'000);
       },
       {}},
      // A loan with nothing lent has an installment of 0, which lowers nothing.
      {"day mode, installment 0",
       [](TestHost& h) {
         february_loan(h);
         h.MSP.Pag_Interes = "V";
         h.MSP.Cuota = 0;
         h.MSP.Valor = 0;
         h.MSP.Plazo = 360;
         h.MSP.Amortizacion = 30;
       },
       {{"I001", 28000}}},
      // A loan lent -1000000 at 24 % over 12 monthly installments has the
      // installment -94560, which raises the balance: 1094560 x 0.24 / 360 x 28.
      {"day mode, negative installment",
       [](TestHost& h) {
         february_loan(h);
         h.MSP.Pag_Interes = "V";
         h.MSP.I = 24;
         h.MSP.Cuota = -94'560;
         h.MSP.Valor = -1'000'000;
         h.MSP.Plazo = 360;
         h.MSP.Amortizacion = 30;
       },
       {{"I001", 20432}}},
  };
  for (const auto& c : cases) expect_amounts(c);
}

TEST(Interest, DayModeLeavesTheLoweredBalanceToTheDriver) {
  TestHost h;
  february_loan(h);
  h.MSP.Pag_Interes = "V";
  h.MSP.Cuota = 50'000;
  balance(h, 30'000);
  h.trace_on();
  h.call();
  EXPECT_EQ(h.trace().back(), " Despues de valor futuro CuotaK$ 50000 SldTtl$ -20000 VlrFut$ 0");
}

// The due test: the loan's interest period, counted from its last interest
// date, must end by the period's end, February running to the 30th.
TEST(Interest, DueTest) {
  struct Case {
    DaySerial last_interest;
    host::Long per_i;
    int year;
    unsigned last_day;  // of February
    bool due;
  };
  const Case cases[] = {
      {date(2023, 1, 30), 30, 2023, 28, true},   // 01.03 against 02.03
      {date(2023, 1, 31), 30, 2023, 28, true},   // 02.03: equal dates are due
      {date(2023, 2, 1), 30, 2023, 28, false},   // 03.03
      {date(2024, 1, 31), 30, 2024, 29, true},   // 01.03 against 01.03
      {date(2024, 2, 1), 30, 2024, 29, false},   // 02.03
      {date(2023, 1, 28), 30, 2023, 27, true},   // 27.02: no allowance
      {date(2023, 1, 29), 30, 2023, 27, false},  // 28.02
      {date(2023, 3, 10), -20, 2023, 28, true},  // a negative period is kept
  };
  for (const auto& c : cases) {
    TestHost h;
    february_loan(h);
    h.MSP.F_Ult_Int = c.last_interest;
    h.MSP.Per_I = c.per_i;
    h.CPR = {date(c.year, 2, 1), date(c.year, 2, c.last_day)};
    h.call();
    // Written only when not due, whatever the trace switch.
    EXPECT_EQ(h.trace().size(), c.due ? 0u : 1u) << format_date(c.last_interest);
    EXPECT_EQ(h.MSP.Per_I, c.per_i);
  }
}

TEST(Interest, DayCountRunningBackwardsEarnsNothing) {
  // Last charged on 10.03.2023, counted to 28.02.2023: -12 days on 30/360.
  const auto setup = [](TestHost& h) {
    february_loan(h);
    h.MSP.F_Ult_Int = date(2023, 3, 10);
    h.MSP.Per_I = -20;
  };
  expect_amounts({"backwards", setup, {{"K001", 94560}}});
  const auto lines = traced_interest_lines(setup);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[1].find(" DiaInt$ -12 "), std::string::npos) << lines[1];
}

TEST(Interest, DayModeFillsTheLoanDefaultsInTheBufferOnly) {
  TestHost h;
  february_loan(h);
  h.MSP.F_Ult_Int = 0;
  h.MSP.F_Prestamo = date(2023, 1, 15);
  h.MSP.Per_I = 0;
  // A 14-day period of a 15-day type: the calendar "C" rule is the period
  // mode's, so the interest period becomes 14.
  h.MSP.Calendar = "C";
  h.CPR = {date(2023, 2, 1), date(2023, 2, 14)};
  h.TNM.Dias_P = 15;
  h.trace_on();
  h.call();
  EXPECT_EQ(h.MSP.F_Ult_Int, date(2023, 1, 15));
  EXPECT_EQ(h.MSP.Per_I, 14);
  EXPECT_TRUE(h.memory.stores.empty());
  // Due, since 15.01 + 14 is 29.01; 30/360 from 15.01 to 14.02 is 29 days.
  const auto lines = interest_lines(h.trace());
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[1].find(" DiaAno$ 360 DiaInt$ 29 "), std::string::npos) << lines[1];
}

// With no date to count from, the loan is reported as not due rather than
// charged interest since the calendar's first day.
TEST(Interest, LoanWithoutAnyDateIsNotCharged) {
  TestHost h;
  february_loan(h);
  h.MSP.F_Ult_Int = 0;
  h.MSP.F_Prestamo = 0;
  h.call();
  EXPECT_EQ(h.entries(), (std::vector<Entry>{{"K001", 94560}}));
  EXPECT_EQ(h.trace(), std::vector<std::string>{
                           "Prestamo P-42 empleado E-7 Intereses No Generados  MSP:F_Ult_Int  + "
                           "MSP:Per_I 30 Mayor que CPR:F_Fin 28.02.2023 +  DiasExc# 2"});
  EXPECT_EQ(h.MSP.F_Ult_Int, 0);
}

// Nonsense rates give no NaN and no infinity: a rate under -100 % earns
// nothing, and an interest past the largest REAL is held there.
TEST(Interest, NoNumberThatIsNotFiniteReachesAnEntryOrALine) {
  struct Case {
    const char* what;
    LoanSetup setup;
    double interest;  // 0: no interest entry
  };
  const Case cases[] = {
      {"compound rate of -300 %",
       [](TestHost& h) {
         period_loan(h);
         rate_type(h, "A");
         h.MSP.I = -300;
       },
       0},
      // Over a single period the power is defined: PrcInt$ is -3, the
      // interest 1000000 x -3 is floored to 0, and pay code "V" then takes
      // ROUND((94560 - 0) x -3) off it: 0 + 283680.
      {"compound rate of -300 % over one period under pay code V",
       [](TestHost& h) {
         period_loan(h);
         h.MSP.Pag_Interes = "V";
         rate_type(h, "A");
         sub_periods(h, "1");
         h.MSP.I = -300;
       },
       283680},
      {"compound rate of -300 % in the day mode",
       [](TestHost& h) {
         february_loan(h);
         rate_type(h, "A");
         sub_periods(h, "3");
         h.MSP.I = -300;
       },
       0},
      {"huge rate per period",
       [](TestHost& h) {
         period_loan(h);
         balance(h, 1e10);
         rate_type(h, "E");
         h.MSP.I_R = 1e300;
       },
       kLargest},
      {"huge prorated rate",
       [](TestHost& h) {
         period_loan(h);
         h.MSP.I = 1e308;
       },
       kLargest},
      {"huge rate under pay code V",
       [](TestHost& h) {
         period_loan(h);
         h.MSP.Pag_Interes = "V";
         balance(h, 1e250);
         rate_type(h, "E");
         h.MSP.I_R = 1e100;
       },
       kLargest},
      {"huge rate in the day mode under pay code V",
       [](TestHost& h) {
         february_loan(h);
         h.MSP.Pag_Interes = "V";
         balance(h, 1e10);
         rate_type(h, "E");
         h.MSP.I_R = 1e300;
       },
       kLargest},
  };
  for (const auto& c : cases) {
    const auto out = run(c.setup, true);
    for (const auto& e : out.entries) EXPECT_TRUE(std::isfinite(e.value)) << c.what;
    const bool booked = !out.entries.empty() && out.entries.front().concept_code == "I001";
    EXPECT_EQ(booked ? out.entries.front().value : 0, c.interest) << c.what;
    for (const auto& line : out.trace) {
      EXPECT_EQ(line.find("inf"), std::string::npos) << c.what << ": " << line;
      EXPECT_EQ(line.find("nan"), std::string::npos) << c.what << ": " << line;
    }
  }
}

// A rate the host holds as no number at all reads as no rate.
TEST(Interest, RateThatIsNotANumberEarnsNothing) {
  TestHost h;
  period_loan(h);
  rate_type(h, "E");
  h.MSP.I_R = std::nan("");
  h.trace_on();
  h.call();
  EXPECT_EQ(h.entries(), (std::vector<Entry>{{"K001", 94560}}));
  const auto lines = interest_lines(h.trace());
  ASSERT_EQ(lines.size(), 8u);
  EXPECT_TRUE(lines[4].starts_with(" PrcInt$ 0 WINT 0 ")) << lines[4];
}

}  // namespace
}  // namespace deduction::testing
