// SPDX-License-Identifier: Apache-2.0
// The period surcharge, through the procedure, and the period-day rule it
// shares with the interest.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <vector>

#include "deduction/day_count.h"
#include "deduction/test_host.h"

namespace deduction::testing {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
// Every ordering comparison with NaN is false. A NaN balance therefore fails the "above 0" test
// and ends the surcharge early, while a NaN multiplier gets as far as the check for a finite
// result.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Rows are filled by position, and most fields are doubles: two figures in the wrong order would
// still compile.
struct SurchargeCase {
  const char* what;
  double value;  // MSP:Valor
  double limit;  // CMP:Vlr_Min_Adic
  double rate;   // MSP:Tasa_Adic, percent
  double balance;
  // Both days count: 1 to 15 March is 15 days, 16 to 31 March is 16.
  host::DaySerial first, last;  // the payroll period
  double period_days;           // TNM:Dias_P
  double multiplier, divisor;   // TNM:Mult_Adic, TNM:Div_Adic
  const char* calendar;
  std::optional<double> booked;  // nullopt: no surcharge entry
};

// The surcharge entries of one call for the loan of `c`; interest is left out
// (no interest concept) and the capital step runs as usual.
std::vector<double> surcharges(const SurchargeCase& c) {
  TestHost t;
  t.CMP.Cpto_I = "";
  t.CMP.Cpto_Adic = "AD01";
  t.CMP.Vlr_Min_Adic = c.limit;
  t.MSP.N_Prestamo = "P1";
  t.MSP.Cuota = 1000;
  t.MSP.Valor = c.value;
  t.MSP.Tasa_Adic = c.rate;
  t.MSP.Calendar = c.calendar;
  t.CPR.F_Ini = c.first;
  t.CPR.F_Fin = c.last;
  t.TNM.Dias_P = c.period_days;
  t.TNM.Mult_Adic = c.multiplier;
  t.TNM.Div_Adic = c.divisor;
  // The procedure asks for the balance by loan number and capital concept, so both keys must match
  // what it passes.
  t.memory.balances["P1"]["K001"] = c.balance;
  t.call();
  std::vector<double> found;
  // The call may book entries of other concepts too. All entries under the surcharge's concept are
  // kept, so a second booking would show up as a wrong count.
  for (const auto& e : t.entries())
    if (e.concept_code == "AD01") found.push_back(e.value);
  return found;
}

// Rows without an amount stop at different points: at the limit, which the value must exceed, at
// the balance, at a zero divisor, or at a result that is not finite. A result of zero (Dias_P 0,
// multiplier 0) or below (negative divisor) must leave no entry either.
TEST(Surcharge, WorkedFiguresAndEdges) {
  const auto mar1 = date(2024, 3, 1), mar14 = date(2024, 3, 14), mar15 = date(2024, 3, 15),
             mar16 = date(2024, 3, 16), mar31 = date(2024, 3, 31);
  // First row: 1.2 / 100 * 5000000 is 60000; times 15 days and multiplier 30 is 27000000; over 30
  // * 1000 that makes 900. With 16 days it is 960, and a Dias_P of 20 does not raise it, since it
  // only caps the days.
  const SurchargeCase cases[] = {
      {"01-15 March, Dias_P 15", 5000000, 1000000, 1.2, 3200000, mar1, mar15, 15, 30, 30, "", 900},
      {"16-31 March, Dias_P 15", 5000000, 1000000, 1.2, 3200000, mar16, mar31, 15, 30, 30, "", 900},
      {"16-31 March, Dias_P 16", 5000000, 1000000, 1.2, 3200000, mar16, mar31, 16, 30, 30, "", 960},
      {"16-31 March, Dias_P 20", 5000000, 1000000, 1.2, 3200000, mar16, mar31, 20, 30, 30, "", 960},
      {"0.5% of 2000000 for 30 days", 2000000, 1000000, 0.5, 3200000, date(2024, 4, 1),
       date(2024, 4, 30), 30, 1, 1, "", 300},
      {"value equal to the limit", 1000000, 1000000, 1.2, 3200000, mar1, mar15, 15, 30, 30, "",
       std::nullopt},
      {"value just above the limit", 1000000.01, 1000000, 1.2, 3200000, mar1, mar15, 15, 30, 30, "",
       0.012 * 1000000.01 * 15 * 30 / 30000},
      {"balance 0", 5000000, 1000000, 1.2, 0, mar1, mar15, 15, 30, 30, "", std::nullopt},
      {"balance below 0", 5000000, 1000000, 1.2, -5, mar1, mar15, 15, 30, 30, "", std::nullopt},
      {"balance 1 charges the full value", 5000000, 1000000, 1.2, 1, mar1, mar15, 15, 30, 30, "",
       900},
      {"31 days, Dias_P 30.5", 5000000, 1000000, 1.2, 3200000, mar1, mar31, 30.5, 30, 30, "", 1800},
      {"Dias_P 0", 5000000, 1000000, 1.2, 3200000, mar1, mar15, 0, 30, 30, "", std::nullopt},
      {"calendar C keeps 14 days", 5000000, 1000000, 1.2, 3200000, mar1, mar14, 15, 30, 30, "C",
       840},
      {"multiplier 0", 5000000, 1000000, 1.2, 3200000, mar1, mar15, 15, 0, 30, "", std::nullopt},
      {"tiny, booked unrounded", 1000, 0, 1, 3200000, mar1, mar1, 30, 1, 3, "",
       1.0 / 100 * 1000 / 3000},
      {"negative divisor", 5000000, 1000000, 1.2, 3200000, mar1, mar15, 15, 30, -30, "",
       std::nullopt},
      // No divisor, no surcharge; and nothing that is not a finite amount.
      {"divisor 0", 5000000, 1000000, 1.2, 3200000, mar1, mar15, 15, 30, 0, "", std::nullopt},
      {"infinite value", kInf, 1000000, 1.2, 3200000, mar1, mar15, 15, 30, 30, "", std::nullopt},
      {"infinite multiplier", 5000000, 1000000, 1.2, 3200000, mar1, mar15, 15, kInf, 30, "",
       std::nullopt},
      {"NaN multiplier", 5000000, 1000000, 1.2, 3200000, mar1, mar15, 15, kNaN, 30, "",
       std::nullopt},
      {"NaN balance", 5000000, 1000000, 1.2, kNaN, mar1, mar15, 15, 30, 30, "", std::nullopt},
      {"NaN Dias_P caps nothing", 5000000, 1000000, 1.2, 3200000, mar1, mar15, kNaN, 30, 30, "",
       900},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto found = surcharges(c);
    if (!c.booked) {
      // The message is evaluated only when the expectation fails, so front() is not called on an
      // empty vector.
      EXPECT_TRUE(found.empty()) << found.front();
      continue;
    }
    // Must stop the test on failure, because the next line reads the first entry. It also rejects
    // a surcharge booked twice.
    ASSERT_EQ(found.size(), 1u);
    // Allows a few units in the last place, far less than rounding to cents would change; the tiny
    // row, about 0.00333, depends on that.
    EXPECT_DOUBLE_EQ(found.front(), *c.booked);
  }
}

// Calls the day rule directly, with no host, so results that would book nothing, such as negative
// days, can be seen.
TEST(PeriodDays, PeriodCappedByThePayrollType) {
  using Limits = std::numeric_limits<host::Long>;
  struct Case {
    const char* what;
    host::DaySerial first, last;
    double dias_p;
    host::Long expected;
  };
  const auto mar1 = date(2024, 3, 1), mar16 = date(2024, 3, 16), mar31 = date(2024, 3, 31);
  // Days are last - first + 1, then the cap applies if it is lower: 31 March back to 1 March gives
  // 1 - 31 + 1 = -29, already under 15. Fractions of a cap are cut toward zero, so 30.5 gives 30
  // and -2.5 gives -2. Results beyond the range of host::Long stop at its edge, for a huge
  // negative cap as for a period from the lowest serial to the highest.
  const Case cases[] = {
      {"16 days capped at 15", mar16, mar31, 15, 15},
      {"14 days under a cap of 15", mar1, date(2024, 3, 14), 15, 14},
      {"31 days, 30.5 truncated", mar1, mar31, 30.5, 30},
      {"a cap of 0", mar1, mar31, 0, 0},
      {"a negative cap truncates toward zero", mar1, mar31, -2.5, -2},
      {"a reversed period", mar31, mar1, 15, -29},
      {"NaN caps nothing", mar1, mar31, kNaN, 31},
      {"infinity caps nothing", mar1, mar31, kInf, 31},
      {"a huge cap", mar1, mar31, 1e300, 31},
      {"a huge negative cap stops at the edge", mar1, mar31, -1e300, Limits::min()},
      {"minus infinity stops at the edge", mar1, mar31, -kInf, Limits::min()},
      {"serials far apart", Limits::min(), Limits::max(), kInf, Limits::max()},
  };
  for (const auto& c : cases) {
    host::CprRecord period{c.first, c.last};
    host::TnmRecord payroll_type;
    // The cap is the one payroll type field set here; the multiplier and divisor play no part in
    // counting days.
    payroll_type.Dias_P = c.dias_p;
    EXPECT_EQ(period_days(period, payroll_type), c.expected) << c.what;
  }
}

}  // namespace
}  // namespace deduction::testing
