// SPDX-License-Identifier: Apache-2.0
// A loan liquidated and posted period after period, to its end: with no
// ledger movements and a level installment it is paid off exactly, the last
// capital entry being what is left of the balance.
#include <gtest/gtest.h>

#include <chrono>
#include <ostream>
#include <string>

#include "deduction/loan_fixture.h"
#include "posting/posting.h"

namespace posting {
namespace {

using namespace std::chrono;
using deduction::testing::LoanHost;

enum class PayrollType { monthly, fortnightly };

// The payroll period after `period`: the next calendar month, or the next
// half of the month (the 1st to the 15th, the 16th to the last day).
host::CprRecord next_period(const host::CprRecord& period, PayrollType type) {
  const auto first = year_month_day{sys_days{days{period.F_Fin - host::kUnixEpochSerial + 1}}};
  const auto month = first.year() / first.month();
  const auto last_of_month = host::to_serial(year_month_day_last{month / last});
  if (type == PayrollType::monthly) return {host::to_serial(month / 1), last_of_month};
  if (first.day() == day{1}) return {host::to_serial(month / 1), host::to_serial(month / 15)};
  return {host::to_serial(month / 16), last_of_month};
}

struct Life {
  const char* mode;      // MSP:TpCalcInt
  const char* calendar;  // MSP:Calendar
  PayrollType type;
  bool due_check;
};

std::string name_of(const Life& life) {
  std::string name = std::string{life.mode} + "_" + life.calendar + "_" +
                     (life.type == PayrollType::monthly ? "monthly" : "fortnightly") +
                     (life.due_check ? "_checked" : "_unchecked");
  return name;
}

void PrintTo(const Life& life, std::ostream* os) { *os << name_of(life); }

class LoanLifeTest : public ::testing::TestWithParam<Life> {};

TEST_P(LoanLifeTest, IsPaidOffExactly) {
  const Life& life = GetParam();
  const bool monthly = life.type == PayrollType::monthly;
  LoanHost bench;
  bench.set_parameter("MSP:TpCalcInt", life.mode);
  if (life.due_check) bench.set_variable("K001", "Msp:VerificaPag", "S");
  bench.TNM = {30, 30, monthly ? 30.0 : 15.0};

  // 1000000 lent on 31.12.2023 at 24% a year, an installment every period
  // over a year; the installment is computed by the first call.
  LoanState loan;
  loan.record = bench.MSP;
  loan.record.F_Prestamo = deduction::testing::date(2023, 12, 31);
  loan.record.Pag_Interes = "A";
  loan.record.Calendar = life.calendar;
  loan.record.Amortizacion = monthly ? 30 : 15;
  loan.record.Per_I = loan.record.Amortizacion;
  loan.record.Cuota = 0;
  loan.balance = loan.record.Valor;
  const double lent = loan.balance;

  host::CprRecord period{loan.record.F_Prestamo - 1, loan.record.F_Prestamo};
  double capital_paid = 0;
  int periods = 0;
  const int limit = monthly ? 36 : 72;
  while (loan.balance > 0 && periods < limit) {
    period = next_period(period, life.type);
    ++periods;
    SCOPED_TRACE("period " + host::format_iso_date(period.F_Ini));
    bench.CPR = period;
    bench.MSP = loan.record;
    bench.memory.balances["P-1"]["K001"] = loan.balance;
    bench.call();
    const auto& call = bench.thread.call;
    const auto entries = bench.queue.take(&bench.thread);
    ASSERT_EQ(entries.size(), call.entries);
    if (call.capital.booked) {
      EXPECT_EQ(entries[call.capital.position].value(), call.capital.amount);
      capital_paid += call.capital.amount;
    }
    const LoanState posted = post(loan, call);
    // Dates only move forward, and never past the period.
    EXPECT_GE(posted.record.F_Ult_Int, loan.record.F_Ult_Int);
    EXPECT_GE(posted.record.F_Ult_Dscto, loan.record.F_Ult_Dscto);
    EXPECT_LE(posted.record.F_Ult_Int, period.F_Fin);
    EXPECT_LE(posted.record.F_Ult_Dscto, period.F_Fin);
    loan = posted;
  }
  EXPECT_EQ(loan.balance, 0) << "after " << periods << " periods";
  EXPECT_EQ(capital_paid, lent);
  EXPECT_GT(loan.record.Cuota, 0);
  // A level installment over a year pays the loan in about that many periods.
  const int installments = monthly ? 12 : 24;
  EXPECT_GE(periods, installments - 1);
  EXPECT_LE(periods, installments + 2);

  // Paid off: the next period books neither capital nor interest.
  bench.CPR = next_period(period, life.type);
  bench.MSP = loan.record;
  bench.memory.balances["P-1"]["K001"] = loan.balance;
  bench.call();
  EXPECT_FALSE(bench.thread.call.capital.booked);
  EXPECT_FALSE(bench.thread.call.interest.booked);
}

std::vector<Life> lives() {
  std::vector<Life> all;
  for (const char* mode : {"N", "D"})
    for (const char* calendar : {"J", "C", "X"})
      for (const auto type : {PayrollType::monthly, PayrollType::fortnightly})
        for (const bool check : {false, true}) all.push_back({mode, calendar, type, check});
  return all;
}

INSTANTIATE_TEST_SUITE_P(ModesCalendarsAndPayrolls, LoanLifeTest, ::testing::ValuesIn(lives()),
                         [](const ::testing::TestParamInfo<Life>& param) {
                           return name_of(param.param);
                         });

}  // namespace
}  // namespace posting
