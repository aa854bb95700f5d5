// SPDX-License-Identifier: Apache-2.0
// The installment that pays a balance off in a given period: the
// procedure's own where the schedule ends then with it, the smallest whole
// one that does where it does not.
#include "schedule/installment.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace schedule {
namespace {

host::DaySerial iso(const char* text) { return *host::parse_iso_date(text); }

struct Case {
  const char* what;
  const char* calendar;
  int interest_period;    // MSP:Per_I
  bool procedure_enough;  // the procedure's own installment is the one taken
};

void PrintTo(const Case& c, std::ostream* out) { *out << c.what; }

class EndingInstallmentTest : public ::testing::TestWithParam<Case> {};

// 900000 left of a loan at 12 % a year paid monthly, to be paid off over
// the ten months from January 2024.
TEST_P(EndingInstallmentTest, EndsTheLoanInThatVeryPeriod) {
  const auto& c = GetParam();
  host::MemoryHost memory;
  memory.parameters["MSP:TpCalcInt"] = "N";
  LoanCase loan;
  auto& msp = loan.loan.record;
  msp.Empleado = "E100";
  msp.N_Prestamo = "P-1";
  msp.F_Prestamo = iso("2023-06-30");
  msp.Valor = 1500000;
  msp.Amortizacion = 30;
  msp.Plazo = 360;
  msp.Pag_Interes = "A";
  msp.I = 12;
  msp.Per_I = c.interest_period;
  msp.Calendar = c.calendar;
  msp.Cuota = 130000;
  loan.loan.balance = 900000;
  loan.loan_class.Cpto_K = "K001";
  loan.loan_class.Cpto_I = "I001";
  loan.payroll_type = {.code = "MEN", .record = {.Div_Adic = 0.36, .Mult_Adic = 1, .Dias_P = 30}};
  Timeline timeline;
  timeline.existing = {
      {.code = "DEC", .payroll_type = "MEN", .record = {iso("2023-12-01"), iso("2023-12-31")}}};

  const auto ending = installment_ending_within(memory, loan, timeline, 10, 10);
  const auto with = [&](double installment) {
    auto tried = loan;
    tried.loan.record.Cuota = installment;
    return project(memory, tried, timeline, {.periods = 10, .until_paid = true});
  };
  const auto paid = with(ending.installment);
  EXPECT_TRUE(paid.paid_off);
  EXPECT_EQ(paid.periods.size(), 10U);
  EXPECT_EQ(paid.periods.back().after.balance, 0);
  // Not a period sooner; and, unless it is the procedure's own, with no
  // unit to spare.
  auto sooner = loan;
  sooner.loan.record.Cuota = ending.installment;
  EXPECT_FALSE(project(memory, sooner, timeline, {.periods = 9, .until_paid = true}).paid_off);
  if (!c.procedure_enough) {
    EXPECT_FALSE(with(ending.installment - 1).paid_off);
  }
  EXPECT_EQ(ending.installment == ending.computed, c.procedure_enough)
      << ending.installment << " against " << ending.computed;
  // The loan's own installment plays no part; nor does its ledger, which
  // stays as it was.
  EXPECT_EQ(memory.ledger.size(), 0U);
}

INSTANTIATE_TEST_SUITE_P(Cases, EndingInstallmentTest,
                         ::testing::Values(
                             // 30/360: every month's interest is the installment rate's, 1 %.
                             Case{"a month of 30 days", "", 30, true},
                             // No interest period: the procedure finances the balance at no
                             // rate, which the interest the months charge leaves short.
                             Case{"no interest period", "C", 0, false}),
                         [](const ::testing::TestParamInfo<Case>& tested) {
                           return std::string{tested.param.interest_period == 0 ? "no_rate"
                                                                                : "days360"};
                         });

}  // namespace
}  // namespace schedule
