// SPDX-License-Identifier: Apache-2.0
// A loan projected period after period: it is paid off exactly, and the
// projection is what liquidating and posting the same periods one by one on
// the same host gives.
#include "schedule/projection.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "deduction/procedure.h"

namespace schedule {
namespace {

host::DaySerial iso(const char* text) { return *host::parse_iso_date(text); }

enum class Payroll { monthly, fortnightly };

// 1200000 lent on 31.12.2023 at 24% a year, a level installment (computed
// by the first call) every period over 24 periods, no ledger movements; the
// payroll's latest period is December 2023.
struct Bench {
  host::MemoryHost memory;
  LoanCase loan;
  Timeline timeline;

  Bench(const char* mode, const char* calendar, Payroll payroll) {
    const bool monthly = payroll == Payroll::monthly;
    memory.parameters["MSP:TpCalcInt"] = mode;
    auto& msp = loan.loan.record;
    msp.Empleado = "E100";
    msp.N_Prestamo = "P-1";
    msp.F_Prestamo = iso("2023-12-31");
    msp.Valor = 1200000;
    msp.Amortizacion = monthly ? 30 : 15;
    msp.Plazo = 24 * msp.Amortizacion;
    msp.Pag_Interes = "A";
    msp.I = 24;
    msp.Per_I = msp.Amortizacion;
    msp.Calendar = calendar;
    loan.loan.balance = msp.Valor;
    loan.loan_class.Cpto_K = "K001";
    loan.loan_class.Cpto_I = "I001";
    loan.payroll_type = {
        .code = monthly ? "MEN" : "QUI",
        .record = {.Div_Adic = 0.36, .Mult_Adic = 1, .Dias_P = monthly ? 30.0 : 15.0}};
    timeline.existing = {
        {.code = "DEC",
         .payroll_type = loan.payroll_type.code,
         .record = {iso(monthly ? "2023-12-01" : "2023-12-16"), iso("2023-12-31")}}};
  }
};

struct Life {
  const char* mode;
  const char* calendar;
  Payroll payroll;
};

class ProjectionLifeTest : public ::testing::TestWithParam<Life> {};

TEST_P(ProjectionLifeTest, PaysTheLoanOffExactlyWithin24Periods) {
  const auto& life = GetParam();
  Bench bench{life.mode, life.calendar, life.payroll};
  // A term of 22 installments: interest counted on actual days, and
  // installments rounded to whole units, may take a period or two more.
  bench.loan.loan.record.Plazo = 22 * bench.loan.loan.record.Amortizacion;
  const Projection projection = project(bench.memory, bench.loan, bench.timeline, {.periods = 24});

  ASSERT_EQ(projection.periods.size(), 24u);
  EXPECT_TRUE(projection.paid_off);
  EXPECT_EQ(projection.periods.back().after.balance, 0);
  double capital = 0;
  std::size_t paid_in = 0;
  for (std::size_t n = 0; n < projection.periods.size(); ++n) {
    const auto& p = projection.periods[n];
    SCOPED_TRACE(p.period.code);
    capital += p.capital();
    // The balance falls by the capital deducted, down to 0 and no further.
    const double before = n == 0 ? 1200000 : projection.periods[n - 1].after.balance;
    EXPECT_EQ(p.after.balance, before - p.capital());
    EXPECT_GE(p.after.balance, 0);
    if (before > 0) {
      EXPECT_GT(p.capital(), 0);
      // The last interest, on what is left, may round to 0.
      EXPECT_GE(p.interest(), 0);
      paid_in = n + 1;
    } else {
      // Paid off: nothing more is deducted.
      EXPECT_EQ(p.due(), 0);
    }
    EXPECT_EQ(p.due(), p.interest() + p.capital());
    // Each period follows the one before, and the loan's dates follow them.
    if (n > 0) {
      EXPECT_EQ(p.period.record.F_Ini, projection.periods[n - 1].period.record.F_Fin + 1);
    }
    EXPECT_LE(p.after.record.F_Ult_Int, p.period.record.F_Fin);
    EXPECT_GT(p.after.record.Cuota, 0);
  }
  EXPECT_EQ(capital, 1200000);
  EXPECT_GE(paid_in, 21u);
  EXPECT_LE(paid_in, 24u);
  // Under the normal mode and a calendar of fixed periods, the installment
  // is level in every period but the last, which pays what is left.
  const double level = projection.periods.front().due();
  if (std::string{life.mode} == "N" && std::string{life.calendar} != "J") {
    for (std::size_t n = 0; n + 1 < paid_in; ++n)
      EXPECT_EQ(projection.periods[n].due(), level) << n;
    EXPECT_LE(projection.periods[paid_in - 1].due(), level);
  }
  // The first period of a monthly payroll is January 2024, of a
  // fortnightly one its first fortnight.
  const auto& first = projection.periods.front().period;
  EXPECT_EQ(first.record.F_Ini, iso("2024-01-01"));
  EXPECT_EQ(first.code, life.payroll == Payroll::monthly ? "2024-01-MEN" : "240101-QUI");

  // Until paid, the same projection stops at the period that pays it off.
  const Projection until_paid =
      project(bench.memory, bench.loan, bench.timeline, {.periods = 24, .until_paid = true});
  ASSERT_EQ(until_paid.periods.size(), paid_in);
  EXPECT_EQ(until_paid.periods.back().after, projection.periods[paid_in - 1].after);
}

INSTANTIATE_TEST_SUITE_P(
    ModesAndCalendars, ProjectionLifeTest,
    ::testing::Values(Life{"N", "J", Payroll::monthly}, Life{"N", "C", Payroll::monthly},
                      Life{"N", "", Payroll::monthly}, Life{"D", "J", Payroll::monthly},
                      Life{"D", "C", Payroll::monthly}, Life{"D", "", Payroll::monthly},
                      Life{"N", "J", Payroll::fortnightly}, Life{"N", "C", Payroll::fortnightly},
                      Life{"N", "", Payroll::fortnightly}, Life{"D", "J", Payroll::fortnightly},
                      Life{"D", "C", Payroll::fortnightly}, Life{"D", "", Payroll::fortnightly}),
    [](const auto& param) {
      const auto& life = param.param;
      return std::string{life.mode} + "_" + (*life.calendar ? life.calendar : "360") + "_" +
             (life.payroll == Payroll::monthly ? "monthly" : "fortnightly");
    });

// The same periods liquidated and posted one by one, as a payroll engine
// does it: position the buffers, call, take the entries, post.
struct Cycle {
  std::vector<host::TabNEntry> entries;
  host::CallRecord call;
  posting::LoanState after;
};

std::vector<Cycle> liquidate_and_post(host::MemoryHost& memory, const LoanCase& loan,
                                      const std::vector<Period>& periods) {
  host::ResultQueue queue;
  host::ThreadHost thread;
  memory.attach(thread, queue);
  const host::ThreadBinding binding{thread};
  std::vector<Cycle> cycles;
  posting::LoanState state = loan.loan;
  for (const auto& period : periods) {
    thread.MSP = state.record;
    thread.CMP = loan.loan_class;
    thread.CPR = period.record;
    thread.TNM = loan.payroll_type.record;
    memory.balances["P-1"]["K001"] = state.balance;
    TAVEK();
    EXPECT_FALSE(thread.failure);
    Cycle cycle{queue.take(&thread), thread.call, posting::post(state, thread.call)};
    state = cycle.after;
    cycles.push_back(std::move(cycle));
  }
  return cycles;
}

TEST(Projection, IsALoopOfLiquidatingAndPosting) {
  // A loan that exercises more than the level case: a surcharge, the due
  // check, the ledger (an extra payment mid-way), two periods that exist
  // with codes of their own, then periods made after them.
  const auto setup = [](Bench& bench) {
    bench.loan.loan_class.Cpto_Adic = "S001";
    bench.loan.loan.record.Tasa_Adic = 1.2;
    bench.memory.concept_variables["K001"]["Msp:VerificaPag"] = "S";
    host::LibRecord payment;
    payment.FECHA = iso("2024-05-10");
    payment.CODIGO = "ABONO";
    payment.VALOR = 150000;
    bench.memory.ledger.push_back({"E100", "P-1", payment});
    const std::string type = bench.loan.payroll_type.code;
    bench.timeline.upcoming = {{"JAN", type, {iso("2024-01-01"), iso("2024-01-31")}},
                               {"FEB", type, {iso("2024-02-01"), iso("2024-02-29")}}};
  };
  for (const char* mode : {"N", "D"}) {
    SCOPED_TRACE(mode);
    Bench projected{mode, "J", Payroll::monthly}, looped{mode, "J", Payroll::monthly};
    setup(projected);
    setup(looped);
    const Projection projection =
        project(projected.memory, projected.loan, projected.timeline, {.periods = 24});
    ASSERT_EQ(projection.periods.size(), 24u);
    EXPECT_EQ(projection.periods[0].period.code, "JAN");
    EXPECT_EQ(projection.periods[1].period.code, "FEB");
    EXPECT_EQ(projection.periods[2].period.code, "2024-03-MEN");

    std::vector<Period> periods;
    for (const auto& p : projection.periods) periods.push_back(p.period);
    const auto cycles = liquidate_and_post(looped.memory, looped.loan, periods);
    ASSERT_EQ(cycles.size(), periods.size());
    bool surcharged = false;
    for (std::size_t n = 0; n < cycles.size(); ++n) {
      SCOPED_TRACE(periods[n].code);
      const auto& p = projection.periods[n];
      ASSERT_EQ(p.entries.size(), cycles[n].entries.size());
      for (std::size_t e = 0; e < p.entries.size(); ++e) {
        EXPECT_EQ(p.entries[e].concept_code(), cycles[n].entries[e].concept_code());
        EXPECT_EQ(p.entries[e].value(), cycles[n].entries[e].value());
      }
      EXPECT_EQ(p.call, cycles[n].call);
      EXPECT_EQ(p.after, cycles[n].after);
      surcharged = surcharged || p.call.surcharge.booked;
    }
    EXPECT_TRUE(surcharged);
    // What the calls stored and showed the host is the same too.
    EXPECT_EQ(projected.memory.stores, looped.memory.stores);
    EXPECT_EQ(projected.memory.statements, looped.memory.statements);
    EXPECT_EQ(projected.memory.balances, looped.memory.balances);
  }
}

TEST(Projection, StopsWhereItIsTold) {
  Bench bench{"N", "C", Payroll::monthly};
  // K periods, paid off or not; past the loan's end the periods book nothing.
  EXPECT_EQ(project(bench.memory, bench.loan, bench.timeline, {.periods = 5}).periods.size(), 5u);
  const auto past_the_end = project(bench.memory, bench.loan, bench.timeline, {.periods = 30});
  ASSERT_EQ(past_the_end.periods.size(), 30u);
  EXPECT_TRUE(past_the_end.paid_off);
  EXPECT_EQ(past_the_end.periods.back().due(), 0);
  EXPECT_EQ(past_the_end.periods.back().after.balance, 0);
  // Until paid, under a limit that comes first.
  const auto limited =
      project(bench.memory, bench.loan, bench.timeline, {.periods = 10, .until_paid = true});
  EXPECT_EQ(limited.periods.size(), 10u);
  EXPECT_FALSE(limited.paid_off);
  // No period at all.
  EXPECT_TRUE(project(bench.memory, bench.loan, bench.timeline, {.periods = 0}).periods.empty());
  auto paid = bench.loan;
  paid.loan.balance = 0;
  const auto nothing_left =
      project(bench.memory, paid, bench.timeline, {.periods = 12, .until_paid = true});
  EXPECT_TRUE(nothing_left.periods.empty());
  EXPECT_TRUE(nothing_left.paid_off);
}

TEST(Projection, ALoanWithNoCapitalConceptRunsToTheLimit) {
  Bench bench{"N", "C", Payroll::monthly};
  bench.loan.loan_class.Cpto_K = "";
  const auto projection = project(bench.memory, bench.loan, bench.timeline,
                                  {.periods = kUntilPaidLimit, .until_paid = true});
  EXPECT_EQ(projection.periods.size(), static_cast<std::size_t>(kUntilPaidLimit));
  EXPECT_FALSE(projection.paid_off);
  EXPECT_EQ(projection.periods.back().after.balance, 1200000);
}

TEST(Projection, StopsAtTheCalendarsEndWithThePeriodsItMade) {
  Bench bench{"N", "C", Payroll::monthly};
  const auto from = [&](const char* first, const char* last) {
    auto timeline = bench.timeline;
    timeline.existing = {{"LAST", "MEN", {iso(first), iso(last)}}};
    return timeline;
  };
  // 108 months are left after December 9990, the last one December 9999.
  for (const bool until_paid : {false, true}) {
    SCOPED_TRACE(until_paid ? "until paid" : "so many periods");
    auto unpaid = bench.loan;  // with no interest, 1 a month: not paid off by then
    unpaid.loan.record.Pag_Interes = "";
    unpaid.loan.record.Cuota = 1;
    const auto projection = project(bench.memory, unpaid, from("9990-12-01", "9990-12-31"),
                                    {.periods = 200, .until_paid = until_paid});
    ASSERT_EQ(projection.periods.size(), 108u);
    EXPECT_EQ(projection.periods.back().period.code, "9999-12-MEN");
    EXPECT_EQ(projection.periods.back().period.record.F_Fin, iso("9999-12-31"));
    EXPECT_FALSE(projection.paid_off);
    EXPECT_NE(projection.stopped_early.find("the schedule stops after 108 of the 200 periods: "
                                            "payroll type MEN: the period after period "
                                            "9999-12-MEN (9999-12-01 to 9999-12-31) would end "
                                            "after 9999-12-31, the last date a period holds"),
              std::string::npos)
        << projection.stopped_early;
  }
  // With no period left, none; a horizon within the calendar stops at it.
  const auto none =
      project(bench.memory, bench.loan, from("9999-12-01", "9999-12-31"), {.periods = 3});
  EXPECT_TRUE(none.periods.empty());
  EXPECT_NE(none.stopped_early.find("after 0 of the 3 periods"), std::string::npos);
  const auto within =
      project(bench.memory, bench.loan, from("9999-09-01", "9999-09-30"), {.periods = 3});
  EXPECT_EQ(within.periods.size(), 3u);
  EXPECT_EQ(within.stopped_early, "");
}

// Until paid, a loan whose interest takes its whole installment and whose
// balance does not fall for four years of periods is never paid off: the
// projection stops there rather than run to its limit.
TEST(Projection, UntilPaidStopsALoanThatNeverPaysOff) {
  Bench bench{"N", "C", Payroll::monthly};
  // Interest 1 200 000 × 24 % / 12 = 24 000 a month.
  const struct {
    const char* name;
    double installment;
    bool until_paid;
    std::size_t periods;  // of a horizon of kUntilPaidLimit; 0: fewer, paid off
    bool stopped;
  } cases[] = {
      // January 2024 to December 2027: 1461 days, a leap year's included.
      {"interest above the installment", 20000, true, 48, true},
      {"interest equal to the installment", 24000, true, 48, true},
      // A little capital each month: the balance falls, slowly, until paid.
      {"interest just below the installment", 24010, true, 0, false},
      {"so many periods asked for", 20000, false, kUntilPaidLimit, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto loan = bench.loan;
    loan.loan.record.Cuota = c.installment;
    const auto projection = project(bench.memory, loan, bench.timeline,
                                    {.periods = kUntilPaidLimit, .until_paid = c.until_paid});
    if (c.periods == 0) {
      EXPECT_LT(projection.periods.size(), static_cast<std::size_t>(kUntilPaidLimit));
    } else {
      EXPECT_EQ(projection.periods.size(), c.periods);
    }
    EXPECT_EQ(projection.paid_off, c.periods == 0);
    if (!c.stopped) {
      EXPECT_EQ(projection.stopped_early, "");
      continue;
    }
    EXPECT_EQ(projection.periods.back().after.balance, 1200000);
    EXPECT_NE(projection.stopped_early.find(fmt::format(
                  "its balance stays at 1200000 through the 48 periods from 2024-01-MEN to "
                  "2027-12-MEN (2024-01-01 to 2027-12-31), in which the interest of a period "
                  "takes the whole installment {}: as it stands the payroll never pays it off",
                  c.installment)),
              std::string::npos)
        << projection.stopped_early;
  }
}

// A fortnight is known by "YYMMDD", which comes again a century on: the
// later period takes the whole year, and the first century keeps its codes.
TEST(Projection, GivesEachPeriodItsOwnCodeACenturyOn) {
  const struct {
    const char* type;
    const char* first_century_last;
    const char* century_on_first;
  } cases[] = {
      {"QUI", "231216-QUI", "21240101-QUI"},
      {"QUIN", "231216-QUIN", "21240101QUIN"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    Bench bench{"N", "C", Payroll::fortnightly};
    bench.loan.payroll_type.code = c.type;
    bench.timeline.existing.front().payroll_type = c.type;
    const auto projection = project(bench.memory, bench.loan, bench.timeline, {.periods = 2402});
    ASSERT_EQ(projection.periods.size(), 2402u);
    EXPECT_EQ(projection.periods[0].period.code, fmt::format("240101-{}", c.type));
    EXPECT_EQ(projection.periods[2399].period.code, c.first_century_last);
    EXPECT_EQ(projection.periods[2400].period.code, c.century_on_first);
    EXPECT_EQ(projection.periods[2400].period.record.F_Ini, iso("2124-01-01"));
    EXPECT_EQ(projection.periods[2401].period.code,
              fmt::format("{}16{}", std::string{c.century_on_first}.substr(0, 6),
                          std::string{c.century_on_first}.substr(8)));
  }
}

TEST(Projection, RefusesWhatItCannotProject) {
  Bench bench{"N", "C", Payroll::monthly};
  // No period of the payroll type to follow.
  auto no_periods = bench.timeline;
  no_periods.existing.clear();
  try {
    project(bench.memory, bench.loan, no_periods, {.periods = 3});
    ADD_FAILURE() << "not refused";
  } catch (const ProjectionError& e) {
    EXPECT_NE(std::string{e.what()}.find("payroll type MEN has no period to follow"),
              std::string::npos)
        << e.what();
  }
  // Upcoming periods of another payroll, or out of the order of their dates.
  const auto refused = [&](std::vector<Period> upcoming, const char* message) {
    auto timeline = bench.timeline;
    timeline.upcoming = std::move(upcoming);
    try {
      project(bench.memory, bench.loan, timeline, {.periods = 3});
      ADD_FAILURE() << "not refused: " << message;
    } catch (const ProjectionError& e) {
      EXPECT_NE(std::string{e.what()}.find(message), std::string::npos) << e.what();
    }
  };
  refused({{"Q", "QUI", {iso("2024-01-01"), iso("2024-01-15")}}},
          "period Q belongs to payroll type QUI, not to MEN");
  refused({{"FEB", "MEN", {iso("2024-02-01"), iso("2024-02-29")}},
           {"JAN", "MEN", {iso("2024-01-01"), iso("2024-01-31")}}},
          "period JAN does not begin after period FEB ends");
  refused({{"BACK", "MEN", {iso("2024-02-01"), iso("2024-01-01")}}},
          "period BACK does not begin after");
  // A period the next one would overlap, from the payroll's own periods.
  auto overlapping = bench.timeline;
  overlapping.existing.push_back({"2024-02-MEN", "OTH", {iso("2020-01-01"), iso("2020-01-31")}});
  try {
    project(bench.memory, bench.loan, overlapping, {.periods = 3});
    ADD_FAILURE() << "not refused";
  } catch (const ProjectionError& e) {
    EXPECT_NE(std::string{e.what()}.find("the code 2024-02-MEN is taken"), std::string::npos)
        << e.what();
  }
}

}  // namespace
}  // namespace schedule
