// SPDX-License-Identifier: Apache-2.0
// The due-installment check, through the procedure: which loans are deducted
// in a period, the intervals counted, and the lines the check writes.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <tuple>
#include <vector>

#include "deduction/test_host.h"

namespace deduction::testing {
namespace {

using host::DaySerial;
using host::Long;

// The helper library of the test host, with the commercial-calendar calls
// recorded in order.
class RecordingHelpers final : public host::ForwardingHelpers {
 public:
  using ForwardingHelpers::ForwardingHelpers;

  // Each call is recorded before it is passed on, so the list keeps the order in which the check
  // asks for its two dates.
  DaySerial O_FCHCOMERCIAL(DaySerial date, Long days, std::string_view operation) override {
    calls.emplace_back(date, days, std::string{operation});
    // The real helper still answers, so the check decides on true commercial dates while it is
    // being watched.
    return ForwardingHelpers::O_FCHCOMERCIAL(date, days, operation);
  }

  // Date, days and operation as the check passed them, oldest first. A test that makes several
  // calls clears the list between them.
  std::vector<std::tuple<DaySerial, Long, std::string>> calls;
};

// A traced loan under the check, with a surcharge that is booked whenever the
// loan gets as far as its entries. Interest is left out.
struct DueLoan {
  // Number and employee carry trailing blanks on purpose: the expected lines show P1 and E1
  // without them, and the balance is filed under the bare P1. Tests override single fields after
  // this.
  DueLoan() {
    t.MSP.Empleado = "E1 ";
    t.MSP.N_Prestamo = "P1  ";
    t.MSP.Cuota = 1000;
    t.MSP.Amortizacion = 15;
    t.MSP.Calendar = "J";
    t.MSP.Valor = 5000000;
    t.MSP.Tasa_Adic = 1.2;
    t.CMP.Cpto_Adic = "AD01";
    t.TNM.Dias_P = 30;
    t.TNM.Mult_Adic = 30;
    t.TNM.Div_Adic = 30;
    t.memory.balances["P1"]["K001"] = 3200000;
    // Turns the check on. The tests need it, since they look for the check's own lines in the
    // trace.
    t.set_variable("K001", "Msp:VerificaPag", "S");
    t.set_variable("K001", "Msp:CuotasAtrasadas", "S");
    t.trace_on();
  }

  // The check reads only the end of the period; the start is set so that the rest of the procedure
  // has a whole period.
  void period(DaySerial first, DaySerial last) {
    t.CPR.F_Ini = first;
    t.CPR.F_Fin = last;
  }

  // Keeps the lines with the check's prefix and drops the header and the driver's own lines. One
  // call gives two: the opening line, then either the not-due line or the count.
  std::vector<std::string> check_lines() const {
    std::vector<std::string> lines;
    for (const auto& line : t.trace())
      if (line.starts_with("Veri_pag ")) lines.push_back(line);
    return lines;
  }

  // AD01 is the code the constructor puts in CMP.Cpto_Adic, so an entry with it shows that the
  // loan passed the check and reached its bookings.
  bool surcharge_booked() const {
    const auto entries = t.entries();
    return std::any_of(entries.begin(), entries.end(),
                       [](const Entry& e) { return e.concept_code == "AD01"; });
  }

  // Public, so that a TEST_F body can say t directly and the table tests can reach it through a
  // fixture object.
  TestHost t;
};

// GoogleTest builds a new object for each TEST_F, so a changed date or interval does not carry
// over to the next test.
class DueCheck : public ::testing::Test, public DueLoan {};

// One row of the decision table: the loan and period going in, the decision and the printed counts
// coming out. A row that is not due leaves its three counts at 0, and they are not compared.
struct DueCase {
  const char* what;
  const char* calendar;
  DaySerial last_deduction;
  Long interval;
  DaySerial period_end;
  const char* count_overdue;  // Msp:CuotasAtrasadas
  bool due;
  // Shown in the due line, when due.
  double days_to_limit;
  // The quotient cut to whole intervals, before the overdue rule: 32 days / 15 = 2.13 gives 2. It
  // stays 0 when counting is off or the interval is 0.
  double intervals;
  // The count the check hands on. It is replaced only when more than one interval has run, so it
  // shows 1 for 29 / 15 = 1 and also where nothing was counted.
  Long overdue;
};

// The rows pin the borders of the rule: a next date equal to the limit is due, one day later is
// not. For 28.02.2023 the allowance of 2 days moves the limit to 02.03.2023, which is just
// 15.02.2023 plus 15 days, and the count is 15 + 1 = 16.
TEST(DueCheckCases, DecidesWhichLoansAreDeducted) {
  const DueCase cases[] = {
      // Actual days.
      {"next 30.01.2024, limit 31.01.2024", "J", date(2024, 1, 15), 15, date(2024, 1, 31), "S",
       true, 17, 1, 1},
      {"next 15.01.2024, one interval overdue", "J", date(2023, 12, 31), 15, date(2024, 1, 31), "S",
       true, 32, 2, 2},
      {"February allowance reaches 02.03.2023", "J", date(2023, 2, 15), 15, date(2023, 2, 28), "S",
       true, 16, 1, 1},
      {"next 01.03.2024 after 15.02.2024", "J", date(2024, 1, 31), 30, date(2024, 2, 15), "S",
       false, 0, 0, 0},
      {"29.02.2024 allows one day", "J", date(2024, 2, 15), 15, date(2024, 2, 29), "S", true, 16, 1,
       1},
      {"27.02.2023 allows none: equal is due", "J", date(2023, 2, 12), 15, date(2023, 2, 27), "S",
       true, 16, 1, 1},
      {"27.02.2023 allows none: a day later", "J", date(2023, 2, 13), 15, date(2023, 2, 27), "S",
       false, 0, 0, 0},
      {"lower-case j counts actual days", "j", date(2023, 12, 31), 15, date(2024, 1, 31), "S", true,
       32, 2, 2},
      {"J with blanks counts actual days", "J  ", date(2023, 12, 31), 15, date(2024, 1, 31), "S",
       true, 32, 2, 2},
      {"DiasP$ 29 is one interval", "J", date(2024, 1, 3), 15, date(2024, 1, 31), "S", true, 29, 1,
       1},
      {"DiasP$ 30 is two", "J", date(2024, 1, 2), 15, date(2024, 1, 31), "S", true, 30, 2, 2},
      {"lower-case s counts", "J", date(2023, 12, 31), 15, date(2024, 1, 31), "s", true, 32, 2, 2},
      {"N does not count", "J", date(2023, 12, 31), 15, date(2024, 1, 31), "N", true, 32, 0, 1},
      {"blank does not count", "J", date(2023, 12, 31), 15, date(2024, 1, 31), "", true, 32, 0, 1},
      {"an interval of 0 days is due, none counted", "J", date(2024, 1, 15), 0, date(2024, 1, 31),
       "S", true, 17, 0, 1},
      // The commercial calendar.
      {"30/360 from 31.12.2023 to 31.01.2024", "", date(2023, 12, 31), 15, date(2024, 1, 31), "S",
       true, 31, 2, 2},
      {"30/360 under any other code", "C", date(2023, 12, 31), 15, date(2024, 1, 31), "S", true, 31,
       2, 2},
      {"30/360 commercial 30 February is due on 28.02.2023", "", date(2023, 1, 31), 30,
       date(2023, 2, 28), "S", true, 28, 0, 1},
      {"30/360 01.03.2023 is not due in February", "", date(2023, 2, 1), 30, date(2023, 2, 28), "S",
       false, 0, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    DueLoan fixture;  // a fresh host per case
    auto& h = fixture.t;
    h.MSP.Calendar = c.calendar;
    h.MSP.F_Ult_Dscto = c.last_deduction;
    h.MSP.Amortizacion = c.interval;
    // Fifteen days with both ends counted; only the end bears on the decision.
    fixture.period(c.period_end - 14, c.period_end);
    h.set_variable("K001", "Msp:CuotasAtrasadas", c.count_overdue);
    h.call();

    // Fatal on purpose, as the lines are indexed below and a shorter list would be read past its
    // end.
    const auto lines = fixture.check_lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[0].find(" MSP:F_Ult_Dscto "), std::string::npos) << lines[0];
    // The driver's T3 follows the check's last line; a loan not due ends there.
    const auto all = h.trace();
    // The check's last line is looked up in the full trace to reach the line behind it. It is sure
    // to be found, because check_lines copies from the same trace.
    const auto after = std::find(all.begin(), all.end(), lines[1]) + 1;
    // Guards the dereference that follows.
    ASSERT_NE(after, all.end());
    EXPECT_EQ(*after, c.due ? " PAGAR# 1" : " PAGAR# 0");
    // Compared both ways: a loan not due must end the trace here, and a due loan must write more.
    EXPECT_EQ(after + 1 == all.end(), !c.due);
    EXPECT_EQ(fixture.surcharge_booked(), c.due);
    if (c.due) {
      // Whole doubles are expected without decimals, 17 and not 17.0, so the table's numbers
      // compare as text.
      const auto counted =
          fmt::format(" DiasP$ {} Nrocuotas$ {} loc:nrocuotas {} MSP:CuotasAtrasadas",
                      c.days_to_limit, c.intervals, c.overdue);
      EXPECT_NE(lines[1].find(counted), std::string::npos) << lines[1] << "\nwanted " << counted;
    } else {
      EXPECT_NE(lines[1].find(" Cuota No Generada "), std::string::npos) << lines[1];
      EXPECT_TRUE(h.entries().empty());
    }
  }
}

// 15.01 plus 15 days is 30.01, inside the limit of 31.01. The count is 31 - 15 + 1 = 17 days, and
// 17 / 15 gives one interval. Whole lines are compared, so the spacing is fixed too.
TEST_F(DueCheck, LinesOfADueLoan) {
  t.MSP.F_Ult_Dscto = date(2024, 1, 15);
  period(date(2024, 1, 16), date(2024, 1, 31));
  t.call();
  EXPECT_EQ(check_lines(),
            (std::vector<std::string>{
                "Veri_pag Prestamo P1 empleado E1 MSP:F_Ult_Dscto 15.01.2024 MSP:Amortizacion 15 "
                "Flimite$ 31.01.2024 MSP:Calendar J",
                "Veri_pag Prestamo P1 empleado E1 MSP:F_Ult_Dscto 15.01.2024 MSP:Amortizacion 15 "
                "Flimite$ 31.01.2024 DiasP$ 17 Nrocuotas$ 1 loc:nrocuotas 1 "
                "MSP:CuotasAtrasadas S"}));
}

// 2024 is a leap year, so 31.01 plus 30 days is 01.03.2024, past the limit of 15.02. The two
// blanks after Generada come from two adjoining texts that each bring one.
TEST_F(DueCheck, LinesOfALoanNotDueEndTheCall) {
  t.MSP.F_Ult_Dscto = date(2024, 1, 31);
  t.MSP.Amortizacion = 30;
  t.MSP.Pag_Interes = "A";
  t.CMP.Cpto_Adic = "AD01";
  period(date(2024, 2, 1), date(2024, 2, 15));
  t.call();

  EXPECT_TRUE(t.entries().empty());
  const auto lines = t.trace();
  ASSERT_EQ(lines.size(), 5u);  // header, then the check
  EXPECT_EQ(lines[2],
            "Veri_pag Prestamo P1 empleado E1 MSP:F_Ult_Dscto 31.01.2024 MSP:Amortizacion 30 "
            "Flimite$ 15.02.2024 MSP:Calendar J");
  EXPECT_EQ(lines[3],
            "Veri_pag Prestamo P1 empleado E1 Cuota No Generada  MSP:F_Ult_Dscto 31.01.2024 + "
            "MSP:Amortizacion 30 Fdescto$ 01.03.2024 Mayor que CPR:F_Fin 15.02.2024 +  DiasExc# 0 "
            "Flimite$ 15.02.2024 PAGAR# 0 Msp:VerificaPag S");
  EXPECT_EQ(lines[4], " PAGAR# 0");
}

// A last deduction with a mistyped year far ahead shows its own year: serial
// 20738917 is 24.03.56782 (01.02.2024 and 20000000 days), 15 days on is
// 08.04.56782.
TEST_F(DueCheck, DatesPastTheYear32767ShowTheirYear) {
  // Far beyond the limit, so the loan is not due and the second line prints the next date as well
  // as the last one.
  t.MSP.F_Ult_Dscto = 20'738'917;
  period(date(2024, 2, 1), date(2024, 2, 15));
  t.call();
  const auto lines = check_lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1],
            "Veri_pag Prestamo P1 empleado E1 Cuota No Generada  MSP:F_Ult_Dscto 24.03.56782 + "
            "MSP:Amortizacion 15 Fdescto$ 08.04.56782 Mayor que CPR:F_Fin 15.02.2024 +  DiasExc# 0 "
            "Flimite$ 15.02.2024 PAGAR# 0 Msp:VerificaPag S");
}

// In 30/360 both 31sts count as the 30th: 30 days from 31.12 to 31.01, plus 1, is 31, where actual
// days give 32. The empty calendar leaves no blank at the end of the first line.
TEST_F(DueCheck, LinesUnderTheCommercialCalendar) {
  t.MSP.Calendar = "";
  t.MSP.F_Ult_Dscto = date(2023, 12, 31);
  period(date(2024, 1, 16), date(2024, 1, 31));
  t.call();
  EXPECT_EQ(check_lines(),
            (std::vector<std::string>{
                "Veri_pag Prestamo P1 empleado E1 MSP:F_Ult_Dscto 31.12.2023 MSP:Amortizacion 15 "
                "Flimite$ 31.01.2024 MSP:Calendar",
                "Veri_pag Prestamo P1 empleado E1 MSP:F_Ult_Dscto 31.12.2023 MSP:Amortizacion 15 "
                "Flimite$ 31.01.2024 DiasP$ 31 Nrocuotas$ 2 loc:nrocuotas 2 "
                "MSP:CuotasAtrasadas S"}));
}

TEST_F(DueCheck, FebruaryAllowanceUnderTheCommercialCalendar) {
  t.MSP.Calendar = "";
  t.MSP.F_Ult_Dscto = date(2023, 1, 30);
  t.MSP.Amortizacion = 30;
  period(date(2023, 2, 1), date(2023, 2, 28));
  t.call();
  // The commercial 30 February of both dates is the real 28 February.
  const auto lines = check_lines();
  ASSERT_EQ(lines.size(), 2u);
  // 30.01 to 28.02 is 28 days in 30/360, plus 1 is 29. That is short of one interval of 30, so 0
  // is counted and the overdue figure stays 1.
  EXPECT_EQ(lines[1],
            "Veri_pag Prestamo P1 empleado E1 MSP:F_Ult_Dscto 30.01.2023 MSP:Amortizacion 30 "
            "Flimite$ 28.02.2023 DiasP$ 29 Nrocuotas$ 0 loc:nrocuotas 1 MSP:CuotasAtrasadas S");
  EXPECT_TRUE(surcharge_booked());
}

// The next due date is asked for first, then the limit. The limit is asked for even when the
// allowance is 0, as for a period ending on 31.01.
TEST_F(DueCheck, CommercialCalendarIsAskedForBothDatesInOrder) {
  RecordingHelpers helpers{t.memory};
  // The thread holds a pointer to the local object, which must therefore outlive the calls below.
  t.thread.helpers = &helpers;
  period(date(2024, 1, 16), date(2024, 1, 31));
  t.MSP.F_Ult_Dscto = date(2023, 12, 31);

  t.MSP.Calendar = "";
  t.call();
  using Call = std::tuple<DaySerial, Long, std::string>;
  EXPECT_EQ(helpers.calls,
            (std::vector<Call>{{date(2023, 12, 31), 15, "+"}, {date(2024, 1, 31), 0, "+"}}));

  // Actual days need no commercial date.
  helpers.calls.clear();
  t.MSP.Calendar = "j";
  t.call();
  EXPECT_TRUE(helpers.calls.empty());
}

// The loan date stands in for the missing last deduction, so the counts equal those of a loan last
// deducted on 15.01.2024: 17 days, one interval.
TEST_F(DueCheck, NeverDeductedLoanCountsFromTheLoanDate) {
  t.MSP.F_Ult_Dscto = 0;
  t.MSP.F_Prestamo = date(2024, 1, 15);
  period(date(2024, 1, 16), date(2024, 1, 31));
  t.call();
  EXPECT_EQ(t.MSP.F_Ult_Dscto, date(2024, 1, 15));  // filled in the buffer
  EXPECT_TRUE(t.memory.stores.empty());             // and not stored
  const auto lines = check_lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[0].find(" MSP:F_Ult_Dscto 15.01.2024 "), std::string::npos) << lines[0];
  EXPECT_NE(lines[1].find(" DiasP$ 17 Nrocuotas$ 1 "), std::string::npos) << lines[1];
}

// With no date to count from, the installment is taken as due, as with the
// check off, and no intervals are counted.
TEST(DueCheckCases, LoanWithoutAnyDateIsDueAndCountsNothing) {
  // Each calendar has its own branch for the dates, and both must reach the same result.
  for (const char* calendar : {"J", ""}) {
    SCOPED_TRACE(calendar);
    DueLoan fixture;
    auto& h = fixture.t;
    h.MSP.Calendar = calendar;
    h.MSP.Amortizacion = 15;
    fixture.period(date(2024, 1, 16), date(2024, 1, 31));
    h.call();
    // The loan date is empty as well, so filling from it leaves 0.
    EXPECT_EQ(h.MSP.F_Ult_Dscto, 0);
    EXPECT_TRUE(fixture.surcharge_booked());
    const auto lines = fixture.check_lines();
    ASSERT_EQ(lines.size(), 2u);
    // The empty date prints as nothing, which leaves two blanks after MSP:F_Ult_Dscto. The
    // counting step is skipped, hence 0 days, 0 intervals and the untouched 1.
    EXPECT_NE(lines[1].find(" MSP:F_Ult_Dscto  MSP:Amortizacion 15 Flimite$ 31.01.2024 DiasP$ 0 "
                            "Nrocuotas$ 0 loc:nrocuotas 1 "),
              std::string::npos)
        << lines[1];
  }
}

// Shows that the decision does not depend on tracing: the same host first refuses an installment,
// then books one, both times without a line.
TEST_F(DueCheck, WritesNothingUntraced) {
  t.memory.concept_variables.erase("I001");  // tracing off
  t.MSP.F_Ult_Dscto = date(2024, 1, 31);
  t.MSP.Amortizacion = 30;
  period(date(2024, 2, 1), date(2024, 2, 15));
  t.call();
  EXPECT_TRUE(t.trace().empty());
  EXPECT_TRUE(t.entries().empty());

  // 31.01.2024 plus 15 days is 15.02.2024, equal to the limit and so due. No entry existed before
  // this call, so the surcharge found is its own.
  t.MSP.Amortizacion = 15;
  t.call();
  EXPECT_TRUE(t.trace().empty());
  EXPECT_TRUE(surcharge_booked());
}

}  // namespace
}  // namespace deduction::testing
