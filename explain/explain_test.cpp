// SPDX-License-Identifier: Apache-2.0
// The account of a loan: the call explained is the call of the run (same
// entries, stored records and call record, whatever tracing says), its
// amounts are the run's, and each branch of the procedure reads in plain
// words with the worked figures.
#include "explain/explain.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <nlohmann/json.hpp>
#include <regex>
#include <string>
#include <vector>

#include "deduction/loan_fixture.h"

namespace explain {

namespace {

using deduction::testing::date;
using deduction::testing::LoanHost;

// The loan of the fixture with a stored installment of 94560 and a balance
// of 800000, pay code "A", in a 15-day period of a 15-day payroll type, in
// the normal interest mode: 24 % a year for 15 days of 360 is 1 %, interest
// 8000 and capital 86560.
void stored_loan(LoanHost& h) {
  // This is the base of each other setup, directly or through another one: they call it first and
  // then overwrite single fields, so a change to a figure here moves the worked amounts of many
  // cases.
  h.MSP.Cuota = 94'560;
  h.MSP.Pag_Interes = "A";
  h.CPR = {date(2024, 3, 1), date(2024, 3, 15)};
  h.TNM.Dias_P = 15;
  h.set_parameter("MSP:TpCalcInt", "N");
  h.memory.balances["P-1"]["K001"] = 800'000;
}

void rate_a(LoanHost& h) {  // 1.02^0.5 - 1 on 1000000: 9950
  stored_loan(h);
  h.set_variable("I001", "MSP:TipInt", "A");
  h.set_variable("I001", "MSP:NPer", "2");
  h.MSP.I = 2;
  h.memory.balances["P-1"]["K001"] = 1'000'000;
}

// The code is a lower-case "e" here, while installment_cut and capped give "E"; both take I_R as
// the rate of the period itself, with no division by days.
void rate_e(LoanHost& h) {  // 0.015 on 200000: 3000
  stored_loan(h);
  h.set_variable("I001", "MSP:TipInt", "e");
  h.MSP.I_R = 0.015;
  h.memory.balances["P-1"]["K001"] = 200'000;
}

// Full interest is 1 % of 1000000 = 10000, which leaves 50000 - 10000 = 40000 of the installment
// as capital. One per cent of that, 400, comes off the interest.
void pay_code_v(LoanHost& h) {  // 10000 less 1 % of the capital part 40000: 9600
  stored_loan(h);
  h.MSP.Pag_Interes = "V";
  h.MSP.Cuota = 50'000;
  h.memory.balances["P-1"]["K001"] = 1'000'000;
}

// The whole debt is 30000 plus 1 % interest, 30300, so an installment of 50000 would take more
// than is owed.
void installment_cut(LoanHost& h) {  // 30000 + 300 interest is below the installment
  stored_loan(h);
  h.set_variable("I001", "MSP:TipInt", "E");
  h.MSP.I_R = 0.01;
  h.MSP.Cuota = 50'000;
  h.memory.balances["P-1"]["K001"] = 30'000;
}

// The period has to move together with the last interest date, because the days of interest run
// from that date to the cut-off on 28.02.2023. The calendar has 29 days between the two dates; the
// expected 28 comes from counting months as 30 days.
void day_mode(LoanHost& h) {  // 30.01.2023 to 28.02.2023: 28 days of 360
  stored_loan(h);
  h.set_parameter("MSP:TpCalcInt", "D");
  h.MSP.F_Ult_Int = date(2023, 1, 30);
  h.MSP.Per_I = 30;
  h.CPR = {date(2023, 2, 1), date(2023, 2, 28)};
  h.TNM.Dias_P = 30;
}

// The installment comes off the balance before interest is worked out: 800000 - 94560 = 705440.
void day_mode_v(LoanHost& h) {  // on 800000 less the installment 94560
  day_mode(h);
  h.MSP.Pag_Interes = "V";
}

void day_mode_not_due(LoanHost& h) {  // 01.02.2023 + 30 is after 28.02.2023 + 2
  day_mode(h);
  h.MSP.F_Ult_Int = date(2023, 2, 1);
}

// Both K001 variables are set here because stored_loan leaves the due check off. The setups built
// on this one change only dates and the interval.
void due(LoanHost& h) {  // 15.01.2024 + 15 is 30.01.2024, by 31.01.2024
  stored_loan(h);
  h.set_variable("K001", "Msp:VerificaPag", "S");
  h.set_variable("K001", "Msp:CuotasAtrasadas", "S");
  h.MSP.Calendar = "J";
  h.MSP.Amortizacion = 15;
  h.MSP.F_Ult_Dscto = date(2024, 1, 15);
  h.CPR = {date(2024, 1, 16), date(2024, 1, 31)};
}

void due_overdue(LoanHost& h) {  // from 31.12.2023: two intervals have run
  due(h);
  h.MSP.F_Ult_Dscto = date(2023, 12, 31);
}

// The dates cross the leap day of 2024: 29 days after 31.01.2024 is 29.02.2024, and the 30th is
// 01.03.2024.
void not_due(LoanHost& h) {  // 31.01.2024 + 30 is 01.03.2024, after 15.02.2024
  due(h);
  h.MSP.Amortizacion = 30;
  h.MSP.F_Ult_Dscto = date(2024, 1, 31);
  h.CPR = {date(2024, 2, 1), date(2024, 2, 15)};
}

// The 8 % applies to the full balance of 100000, so interest stays 8000; the movement of 30000
// lowers only the ceiling on capital.
void capped(LoanHost& h) {  // 86560 is more than 100000 - 30000: 70000
  stored_loan(h);
  h.set_variable("I001", "MSP:TipInt", "E");
  h.MSP.I_R = 0.08;
  h.memory.balances["P-1"]["K001"] = 100'000;
  h.movement(date(2023, 6, 1), 30'000);
}

// A zero installment is what makes the procedure compute one. The stored 94560 must be cleared
// after stored_loan has set it.
void no_installment(LoanHost& h) {  // computed: 94560, and stored
  stored_loan(h);
  h.MSP.Cuota = 0;
}

void no_installment_ledger(LoanHost& h) {  // 200000 on 31.07.2023 is 175729 at the loan date
  no_installment(h);
  h.movement(date(2023, 7, 31), 200'000);
}

// It starts from not_due and not from no_installment, so the call has to compute and store the
// installment even though the due check then ends it.
void no_installment_not_due(LoanHost& h) {  // computed and stored, then nothing deducted
  not_due(h);
  h.MSP.Cuota = 0;
}

void no_pay_code(LoanHost& h) {
  stored_loan(h);
  h.MSP.Pag_Interes = "";
}

// The balance of 3200000 gives interest of 32000 at 1 %, while the surcharge is taken on the
// loan's value of 5000000; the two bases differ so that a mix-up shows in the amounts.
void surcharge(LoanHost& h) {  // 0.012 x 5000000 x 15 x 30 / 30000 = 900
  stored_loan(h);
  h.CMP.Cpto_Adic = "A001";
  h.CMP.Vlr_Min_Adic = 1'000'000;
  h.MSP.Valor = 5'000'000;
  h.MSP.Tasa_Adic = 1.2;
  h.memory.balances["P-1"]["K001"] = 3'200'000;
  h.TNM.Mult_Adic = 30;
  h.TNM.Div_Adic = 30;
}

// The limit equals the loan's value exactly. This pins the comparison as strict: a value of
// 5000000 against a limit of 5000000 brings no surcharge.
void surcharge_below_limit(LoanHost& h) {
  surcharge(h);
  h.CMP.Vlr_Min_Adic = 5'000'000;
}

// The setup is a std::function so that the table can hold named functions and lambdas alike; the
// name appears in the failure messages through SCOPED_TRACE.
struct Case {
  const char* name;
  std::function<void(LoanHost&)> setup;
};

// A new branch of the procedure is covered against the real call by adding its setup here, since
// IsTheRunsCall walks the whole table.
const std::vector<Case>& cases() {
  static const std::vector<Case> all{
      {"stored_loan", stored_loan},
      {"rate_a", rate_a},
      {"rate_e", rate_e},
      {"pay_code_v", pay_code_v},
      {"installment_cut", installment_cut},
      {"day_mode", day_mode},
      {"day_mode_v", day_mode_v},
      {"day_mode_not_due", day_mode_not_due},
      {"due", due},
      {"due_overdue", due_overdue},
      {"not_due", not_due},
      {"capped", capped},
      {"no_installment", no_installment},
      {"no_installment_ledger", no_installment_ledger},
      {"no_installment_not_due", no_installment_not_due},
      {"no_pay_code", no_pay_code},
      {"surcharge", surcharge},
      {"surcharge_below_limit", surcharge_below_limit},
      {"tracing_already_on",
       [](LoanHost& h) {
         // Tracing is switched on before the account is asked for. The test still expects the
         // host's own trace to stay empty after explain_call.
         stored_loan(h);
         h.trace_on();
       }},
      {"tracing_off_by_256",
       [](LoanHost& h) {
         // The case builds on the computed installment, so the comparison with tracing set to
         // "256" also covers a call that stores a record.
         no_installment(h);
         h.set_variable("I001", "MSP:TAVEK", "256");
       }},
  };
  return all;
}

// The host is destroyed on return, so the account must stand on its own: the tests read its texts
// and figures after the loan is gone.
Account explained(const std::function<void(LoanHost&)>& setup) {
  LoanHost h;
  setup(h);
  return explain_call(h.thread);
}

// The pointer leads into the account's own steps, so the account must outlive it; callers keep it
// in a named variable. Null means the call never reached that step, and several tests dereference
// the result without checking.
const Step* find_step(const Account& account, StepKind kind) {
  for (const auto& step : account.steps)
    if (step.kind == kind) return &step;
  return nullptr;
}

// A missing step and a step without a result both give -1, which no expected amount equals. An
// expected 0 therefore proves that the step exists and has a result of zero.
double result_of(const Account& account, StepKind kind) {
  const Step* step = find_step(account, kind);
  return step && step->result ? step->result->value : -1;
}

// Labels are matched exactly, so rewording one in the account makes its lookup return -1 and the
// test fail. Dates come back as their serial number and compare directly with date().
double input_of(const Account& account, StepKind kind, std::string_view label) {
  const Step* step = find_step(account, kind);
  if (step)
    for (const auto& input : step->inputs)
      if (input.label == label) return input.value;
  return -1;
}

// The call explained is the call of the run: the same entries, the same
// stored records, the same call record and loan buffer as the same call
// with tracing as its concept says. The account's amounts are those entries.
TEST(ExplainCall, IsTheRunsCall) {
  for (const auto& c : cases()) {
    SCOPED_TRACE(c.name);
    // Two separate hosts get the same setup, because a call changes its host: with no_installment
    // it stores the computed installment, and a second call on that host would find one already
    // there.
    LoanHost run;
    c.setup(run);
    run.call();

    LoanHost traced;
    c.setup(traced);
    const Account account = explain_call(traced.thread);

    ASSERT_TRUE(account.failure.empty()) << account.failure;
    // The account's entries are copied into the fixture's entry type, so that one comparison
    // covers their number, order, concept codes and amounts.
    std::vector<deduction::testing::Entry> entries;
    for (const auto& e : account.entries) entries.push_back({e.concept_code, e.amount});
    EXPECT_EQ(entries, run.entries());
    EXPECT_EQ(traced.memory.stores, run.memory.stores);
    EXPECT_EQ(traced.thread.call, run.thread.call);
    EXPECT_EQ(account.call, run.thread.call);
    EXPECT_EQ(traced.MSP, run.MSP);
    // The services are the host's again, the queue holds nothing of the
    // call, and the host's trace file got none of its lines.
    EXPECT_EQ(traced.thread.helpers, &traced.memory);
    EXPECT_EQ(traced.thread.tables, &traced.memory);
    EXPECT_EQ(traced.queue.size(), 0u);
    EXPECT_TRUE(traced.memory.trace.empty());
    EXPECT_FALSE(account.trace.empty());

    // The account's amounts are the run's.
    const auto& call = run.thread.call;
    // The call record's installment is used when there is one; otherwise the amount is the one in
    // the loan buffer after the call.
    const double installment =
        call.stored_installment ? *call.stored_installment : run.thread.MSP.Cuota;
    EXPECT_EQ(result_of(account, StepKind::installment), installment);
    // Only the installment and the due check exist when the loan is not due, so the lookups below
    // would all give -1. The day mode's "not due" is another matter: it gives zero interest and
    // keeps all five steps.
    if (call.due_check == host::DueCheck::not_due) {
      EXPECT_EQ(account.steps.size(), 2u);
      continue;
    }
    ASSERT_EQ(account.steps.size(), 5u);
    EXPECT_EQ(result_of(account, StepKind::interest), call.interest.amount);
    EXPECT_EQ(result_of(account, StepKind::capital), call.capital.amount);
    EXPECT_EQ(result_of(account, StepKind::surcharge), call.surcharge.amount);
    for (const auto& step : account.steps) {
      EXPECT_FALSE(step.text.empty());
      EXPECT_FALSE(step.rule.empty());
      // NaN or infinity in an input would otherwise go unseen here, as the inputs are not compared
      // with the run.
      for (const auto& input : step.inputs) EXPECT_TRUE(std::isfinite(input.value)) << input.label;
    }
  }
}

// The steps come from what the call computed, not from the text of its trace
// lines: an account read without a single line tells every case as
// explain_call tells it.
TEST(ExplainCall, StepsNeedNoTraceLine) {
  for (const auto& c : cases()) {
    SCOPED_TRACE(c.name);
    const Account account = explained(c.setup);

    LoanHost h;
    c.setup(h);
    TracingHelpers helpers{h.memory};
    h.thread.helpers = &helpers;
    h.call();
    // The ledger rows come from the table library, as the call read them.
    HelperAnswers answers = helpers.answers();
    for (const auto& movement : h.memory.ledger) answers.ledger.push_back(movement.row);
    EXPECT_EQ(read_account(h.thread, {}, answers, {}).steps, account.steps);
  }
}

TEST(ExplainText, StoredLoanInTheNormalMode) {
  EXPECT_EQ(render_text(explained(stored_loan)),
            "Loan P-1 of employee E100, period 01.03.2024 to 15.03.2024\n"
            "Installment: 94 560, as stored with the loan.\n"
            "Due: not checked (Msp:VerificaPag is not \"S\"): the installment is deducted in "
            "every period.\n"
            "Interest (normal mode): balance 800 000; rate 24 % / 100 / 360 days x 15 days = "
            "0.01000000 for the period; 800 000 x 0.01000000 = 8 000.\n"
            "Capital: installment 94 560 less interest 8 000 = 86 560, within the balance less "
            "ledger movements 800 000 - 0 = 800 000.\n"
            "Surcharge: none: the loan class has no surcharge concept.\n"
            "Entries: I001 8 000; K001 86 560\n");
}

TEST(ExplainText, DueAndNotDue) {
  const auto due_lines = render_text(explained(due));
  EXPECT_NE(due_lines.find("Due: next installment 30.01.2024 (last deduction 15.01.2024 + 15 "
                           "days) is on or before the limit 31.01.2024.\n"),
            std::string::npos)
      << due_lines;
  // Full equality also proves that no interest, capital or surcharge line follows once the loan is
  // not due.
  EXPECT_EQ(render_text(explained(not_due)),
            "Loan P-1 of employee E100, period 01.02.2024 to 15.02.2024\n"
            "Installment: 94 560, as stored with the loan.\n"
            "Not due: next installment 01.03.2024 (last deduction 31.01.2024 + 30 days) is after "
            "the limit 15.02.2024: nothing is deducted this period.\n"
            "Entries: none\n");
}

TEST(ExplainText, CappedCapitalAndComputedInstallment) {
  const auto capped_text = render_text(explained(capped));
  EXPECT_NE(capped_text.find("Capital: installment 94 560 less interest 8 000 = 86 560, more than "
                             "the balance less ledger movements 100 000 - 30 000 = 70 000, so "
                             "70 000.\n"),
            std::string::npos)
      << capped_text;
  const auto computed = render_text(explained(no_installment_ledger));
  EXPECT_NE(
      computed.find("Installment: none stored, so computed and stored: (360 days less 0 "
                    "grace) / 30 = 12 installments; rate 24 % / 100 x 30 days / 360 = "
                    "0.02000000 an interest period (to 8 decimals); factor i x (1 + i)^n / "
                    "((1 + i)^n - 1) with i 0.02000000 and n 12 = 0.09455960; value 1 000 000 "
                    "less the ledger movements brought to the loan date 175 729 = 824 271; "
                    "824 271 x 0.09455960 = 77 943.\n"),
      std::string::npos)
      << computed;
}

// Each branch, by its data: the figures the worked cases give.
TEST(ExplainSteps, EachBranchWithItsFigures) {
  {
    const auto a = explained(rate_a);
    EXPECT_EQ(result_of(a, StepKind::interest), 9950);
    EXPECT_NEAR(input_of(a, StepKind::interest, "rate for the period"), 0.0099505, 1e-7);
    EXPECT_NE(find_step(a, StepKind::interest)->text.find("compound over 2 sub-periods"),
              std::string::npos);
  }
  {
    const auto e = explained(rate_e);
    EXPECT_EQ(result_of(e, StepKind::interest), 3000);
    EXPECT_NE(find_step(e, StepKind::interest)
                  ->text.find("rate 0.01500000 for the period, as given (MSP:I_R)"),
              std::string::npos);
  }
  {
    const auto v = explained(pay_code_v);
    EXPECT_EQ(result_of(v, StepKind::interest), 9600);
    EXPECT_NE(find_step(v, StepKind::interest)
                  ->text.find("pay code V: less 40 000 x 0.01000000 = 400 on this installment's "
                              "capital, leaves 10 000 - 400 = 9 600"),
              std::string::npos)
        << find_step(v, StepKind::interest)->text;
  }
  {
    const auto cut = explained(installment_cut);
    EXPECT_NE(find_step(cut, StepKind::interest)->text.find("cut to 30 300"), std::string::npos)
        << find_step(cut, StepKind::interest)->text;
    EXPECT_EQ(result_of(cut, StepKind::capital), 30'000);
  }
  {
    const auto d = explained(day_mode);
    EXPECT_EQ(input_of(d, StepKind::interest, "days of interest"), 28);
    EXPECT_EQ(input_of(d, StepKind::interest, "days of the year"), 360);
    EXPECT_EQ(input_of(d, StepKind::interest, "cut-off date"), date(2023, 2, 28));
    EXPECT_EQ(result_of(d, StepKind::interest), 14'933);  // 800000 x 0.24 / 360 x 28
    EXPECT_NE(find_step(d, StepKind::interest)
                  ->text.find("(day mode, 30.01.2023 to 28.02.2023: 28 days of the 30/360 count)"),
              std::string::npos);
    const auto dv = explained(day_mode_v);
    EXPECT_EQ(result_of(dv, StepKind::interest), 13'168);  // 705440 x 0.24 / 360 x 28
    EXPECT_EQ(input_of(dv, StepKind::capital, "balance"), 705'440);
    const auto nd = explained(day_mode_not_due);
    EXPECT_EQ(result_of(nd, StepKind::interest), 0);
    EXPECT_NE(find_step(nd, StepKind::interest)->text.find("none"), std::string::npos);
  }
  {
    const auto overdue = explained(due_overdue);
    EXPECT_EQ(input_of(overdue, StepKind::due_check, "installment intervals run"), 2);
    EXPECT_EQ(result_of(overdue, StepKind::due_check), date(2024, 1, 15));
  }
  {
    const auto none = explained(no_installment);
    EXPECT_EQ(result_of(none, StepKind::installment), 94'560);
    EXPECT_EQ(input_of(none, StepKind::installment, "number of installments"), 12);
    EXPECT_EQ(input_of(none, StepKind::installment, "rate per interest period"), 0.02);
    const auto ledger = explained(no_installment_ledger);
    EXPECT_EQ(input_of(ledger, StepKind::installment, "ledger movements at the loan date"),
              175'729);
    EXPECT_EQ(input_of(ledger, StepKind::capital, "ledger movements"), 200'000);
  }
  {
    const auto free = explained(no_pay_code);
    EXPECT_EQ(result_of(free, StepKind::interest), 0);
    EXPECT_NE(find_step(free, StepKind::interest)->text.find("the loan has no pay code"),
              std::string::npos);
  }
  {
    const auto s = explained(surcharge);
    EXPECT_EQ(result_of(s, StepKind::surcharge), 900);
    EXPECT_EQ(input_of(s, StepKind::surcharge, "days of the period"), 15);
    EXPECT_EQ(find_step(s, StepKind::surcharge)->text,
              "Surcharge: 1.2 % of the value 5 000 000 for 15 days x 30 / (30 x 1000) = 900.");
    const auto below = explained(surcharge_below_limit);
    EXPECT_EQ(result_of(below, StepKind::surcharge), 0);
    EXPECT_EQ(find_step(below, StepKind::surcharge)->text,
              "Surcharge: none: the loan's value 5 000 000 is not above the class's limit "
              "5 000 000.");
  }
}

// Figures that a line of text could lose or misread reach the account as the
// call computed them: the limit and interval of a loan whose calendar code is
// blank, a date at the top of the serials, and the days of a period whose
// serials lie too far apart to subtract in a LONG.
TEST(ExplainSteps, FiguresAsTheCallComputedThem) {
  struct Row {
    const char* name;
    std::function<void(LoanHost&)> setup;
    StepKind kind;
    const char* text;
  };
  const Row rows[] = {
      {"blank calendar code",
       [](LoanHost& h) {
         due(h);
         h.MSP.Calendar = "";
       },
       StepKind::due_check,
       "Due: next installment 30.01.2024 (last deduction 15.01.2024 + 15 days of the 30/360 "
       "calendar) is on or before the limit 31.01.2024."},
      {"last interest date at the top of the serials",
       [](LoanHost& h) {
         day_mode_not_due(h);
         h.MSP.F_Ult_Int = std::numeric_limits<host::DaySerial>::max();
       },
       StepKind::interest,
       "Interest (day mode): none: the interest period of 30 days from 11.07.5879611 ends after "
       "the period's end 28.02.2023 + 2 days."},
      {"period from the bottom of the serials",
       [](LoanHost& h) {
         surcharge(h);
         h.CPR.F_Ini = std::numeric_limits<host::DaySerial>::min();
       },
       StepKind::surcharge,
       "Surcharge: 1.2 % of the value 5 000 000 for 15 days x 30 / (30 x 1000) = 900."},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const auto account = explained(row.setup);
    const Step* step = find_step(account, row.kind);
    ASSERT_NE(step, nullptr);
    EXPECT_EQ(step->text, row.text);
  }
}

// The due line on every calendar, in a February that the check counts to
// the 30th: actual days under J (either case), the 30/360 calendar under
// any other code, a blank one included, where the 29th and 30th of
// February fall on its last day.
TEST(ExplainText, TheDueLineOnEveryCalendar) {
  struct Row {
    const char* calendar;
    host::DaySerial last_deduction;
    const char* text;
  };
  const Row rows[] = {
      {"J", date(2025, 1, 29),
       "Due: next installment 28.02.2025 (last deduction 29.01.2025 + 30 days) is on or before "
       "the limit 02.03.2025 (the period's end 28.02.2025 + 2 days to the 30th of February)."},
      {"j", date(2025, 2, 1),
       "Not due: next installment 03.03.2025 (last deduction 01.02.2025 + 30 days) is after the "
       "limit 02.03.2025 (the period's end 28.02.2025 + 2 days to the 30th of February): nothing "
       "is deducted this period."},
      {"C", date(2025, 1, 29),
       "Due: next installment 28.02.2025 (last deduction 29.01.2025 + 30 days of the 30/360 "
       "calendar) is on or before the limit 28.02.2025 (the period's end 28.02.2025 + 2 days to "
       "the 30th of February, which the 30/360 calendar puts on February's last day)."},
      {"", date(2025, 1, 29),
       "Due: next installment 28.02.2025 (last deduction 29.01.2025 + 30 days of the 30/360 "
       "calendar) is on or before the limit 28.02.2025 (the period's end 28.02.2025 + 2 days to "
       "the 30th of February, which the 30/360 calendar puts on February's last day)."},
      {"", date(2025, 2, 1),
       "Not due: next installment 01.03.2025 (last deduction 01.02.2025 + 30 days of the 30/360 "
       "calendar) is after the limit 28.02.2025 (the period's end 28.02.2025 + 2 days to the 30th "
       "of February, which the 30/360 calendar puts on February's last day): nothing is deducted "
       "this period."},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string{"calendar \""} + row.calendar + "\"");
    const auto account = explained([&](LoanHost& h) {
      due(h);
      h.MSP.Calendar = row.calendar;
      h.MSP.Amortizacion = 30;
      h.MSP.F_Ult_Dscto = row.last_deduction;
      h.CPR = {date(2025, 2, 1), date(2025, 2, 28)};
    });
    const Step* step = find_step(account, StepKind::due_check);
    ASSERT_NE(step, nullptr);
    EXPECT_EQ(step->text, row.text);
  }
}

// Each branch of the account with the digits its arithmetic used, against
// figures worked by hand: a clerk with a calculator gets the same amounts.
// A loan with nothing left to charge is told so in words.
TEST(ExplainText, EachBranchWithTheDigitsItsArithmeticUsed) {
  const auto paid_off = [](LoanHost& h) {
    stored_loan(h);
    h.memory.balances["P-1"]["K001"] = 0;
    h.CMP.Vlr_I_Exc = 500'000;
  };
  const auto within_exempt = [](LoanHost& h) {
    stored_loan(h);
    h.memory.balances["P-1"]["K001"] = 300'000;
    h.CMP.Vlr_I_Exc = 500'000;
  };
  struct Row {
    const char* name;
    std::function<void(LoanHost&)> setup;
    StepKind kind;
    const char* text;
  };
  const Row rows[] = {
      // 7 050 000 x 0.24 / 360 x 29 is 136 300; a rate cut to 1.9333 % gives 136 297.65.
      {"a rate with 8 decimals",
       [](LoanHost& h) {
         stored_loan(h);
         h.memory.balances["P-1"]["K001"] = 7'050'000;
         h.MSP.Calendar = "";
         h.CPR = {date(2024, 2, 1), date(2024, 2, 29)};
         h.TNM.Dias_P = 30;
       },
       StepKind::interest,
       "Interest (normal mode): balance 7 050 000; rate 24 % / 100 / 360 days x 29 days = "
       "0.01933333 for the period; 7 050 000 x 0.01933333 = 136 300."},
      // 1.02^0.5 - 1 = 0.0099504938; 1 000 000 times it is 9 950.49.
      {"a compound rate", rate_a, StepKind::interest,
       "Interest (normal mode): balance 1 000 000; rate 2 % a year = 0.02000000, compound over 2 "
       "sub-periods: (1 + 0.02000000)^(1/2) - 1 = 0.00995049 for the period; 1 000 000 x "
       "0.00995049 = 9 950.49, rounded to 9 950."},
      // 500 000 bears interest: 5 000.
      {"an exempt part",
       [](LoanHost& h) {
         stored_loan(h);
         h.CMP.Vlr_I_Exc = 300'000;
       },
       StepKind::interest,
       "Interest (normal mode): balance 800 000 less 300 000 exempt = 500 000; rate 24 % / 100 / "
       "360 days x 15 days = 0.01000000 for the period; 500 000 x 0.01000000 = 5 000."},
      // 30.01.2023 to 28.02.2023 is 29 actual days of 365: 800 000 x 0.24 x 29 / 365 = 15 254.79.
      {"the day mode in actual days",
       [](LoanHost& h) {
         day_mode(h);
         h.MSP.Calendar = "J";
       },
       StepKind::interest,
       "Interest (day mode, 30.01.2023 to 28.02.2023: 29 actual days): balance 800 000; rate "
       "24 % / 100 / 365 days x 29 days = 0.01906849 for the period; 800 000 x 0.01906849 = "
       "15 254.79, rounded to 15 255."},
      {"no balance left: no interest", paid_off, StepKind::interest,
       "Interest (normal mode): no balance left: nothing to charge."},
      {"no balance left: no capital", paid_off, StepKind::capital,
       "Capital: no balance left: nothing to deduct."},
      {"no balance left in the day mode",
       [](LoanHost& h) {
         day_mode(h);
         h.memory.balances["P-1"]["K001"] = 0;
       },
       StepKind::interest, "Interest (day mode): no balance left: nothing to charge."},
      {"a balance within the exempt part: no interest", within_exempt, StepKind::interest,
       "Interest (normal mode): balance 300 000, all of it within the 500 000 exempt: nothing to "
       "charge."},
      {"a balance within the exempt part: no capital", within_exempt, StepKind::capital,
       "Capital: none: the balance 300 000 is all within its exempt part 500 000, which leaves "
       "nothing to deduct from."},
      // The movements hold back more than the whole balance.
      {"the ledger holds back the whole balance",
       [](LoanHost& h) {
         stored_loan(h);
         h.movement(date(2023, 6, 1), 900'000);
       },
       StepKind::capital,
       "Capital: installment 94 560 less interest 8 000 = 86 560; the ledger movements 900 000 "
       "hold back the whole balance 800 000, so none."},
      // 800 000 x 0.2 is 160 000, more than the installment.
      {"interest that takes the whole installment",
       [](LoanHost& h) {
         rate_e(h);
         h.MSP.I_R = 0.2;
         h.memory.balances["P-1"]["K001"] = 800'000;
       },
       StepKind::capital,
       "Capital: installment 94 560 less interest 160 000 leaves nothing for capital: none."},
      // A 14-day period counts the payroll type's 15 days under calendar C.
      {"calendar C's days",
       [](LoanHost& h) {
         stored_loan(h);
         h.CPR = {date(2024, 2, 16), date(2024, 2, 29)};
       },
       StepKind::interest,
       "Interest (normal mode): balance 800 000; rate 24 % / 100 / 360 days x 15 days = "
       "0.01000000 for the period (calendar C: the payroll type's 15 days); 800 000 x 0.01000000 "
       "= 8 000."},
      {"no balance left: no surcharge",
       [](LoanHost& h) {
         surcharge(h);
         h.memory.balances["P-1"]["K001"] = 0;
       },
       StepKind::surcharge, "Surcharge: none: no balance left."},
      // (1.02^12 - 1) / (0.02 x 1.02^12) ... the factor 0.0945596 to 8 decimals.
      {"a computed installment", no_installment, StepKind::installment,
       "Installment: none stored, so computed and stored: (360 days less 0 grace) / 30 = 12 "
       "installments; rate 24 % / 100 x 30 days / 360 = 0.02000000 an interest period (to 8 "
       "decimals); factor i x (1 + i)^n / ((1 + i)^n - 1) with i 0.02000000 and n 12 = "
       "0.09455960; value 1 000 000 (no ledger movements); 1 000 000 x 0.09455960 = 94 560."},
  };
  const std::regex negative{"[^A-Za-z]-[0-9]"};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const auto account = explained(row.setup);
    const Step* step = find_step(account, row.kind);
    ASSERT_NE(step, nullptr);
    EXPECT_EQ(step->text, row.text);
    const auto text = render_text(account);
    EXPECT_FALSE(std::regex_search(text, negative)) << text;
  }
}

// Each ledger movement on a line of its own under the step that read it:
// its net amount, whether it counted and why. Every movement with a code or
// a reference counts, whatever its date; one with neither does not.
TEST(ExplainText, EachLedgerMovementOnItsOwnLine) {
  const auto account = explained([](LoanHost& h) {
    stored_loan(h);
    h.movement(date(2023, 6, 1), 30'000);
    h.movement(date(2024, 3, 10), 50'000, 20'000, "", "R-7");
    h.movement(date(2024, 3, 12), 40'000, 0, "", "");
    h.movement(date(2024, 5, 2), 10'000, 0, "PRIMA", "R-8");
  });
  const Step* capital = find_step(account, StepKind::capital);
  ASSERT_NE(capital, nullptr);
  // 30 000 + 30 000 + 10 000 counted; the 40 000 without a code or a reference is not.
  EXPECT_EQ(input_of(account, StepKind::capital, "ledger movements"), 70'000);
  EXPECT_EQ(capital->details,
            (std::vector<std::string>{
                "ledger movement 01.06.2023 code ABONO: 30 000, counted (it has a code); dated "
                "before the period, which does not matter: every movement counts.",
                "ledger movement 10.03.2024 reference R-7: 50 000 less 20 000 = 30 000, counted "
                "(it has a reference); dated in the period, which does not matter: every "
                "movement counts.",
                "ledger movement 12.03.2024: 40 000, not counted: it has neither a code nor a "
                "reference.",
                "ledger movement 02.05.2024 code PRIMA reference R-8: 10 000, counted (it has a "
                "code and a reference); dated after the period, which does not matter: every "
                "movement counts."}));
  const auto text = render_text(account);
  EXPECT_NE(text.find("less ledger movements 800 000 - 70 000 = 730 000.\n  ledger movement "
                      "01.06.2023"),
            std::string::npos)
      << text;
  // A computed installment brings each counted movement to the loan date:
  // 196 days of the 30/360 count from 15.01.2023 to 31.07.2023 are 6.5333
  // intervals of 30 days, 1.02^6.5333 is 1.13811930, and 200 000 over it is
  // 175 728.50.
  const auto computed = explained([](LoanHost& h) {
    no_installment_ledger(h);
    h.MSP.F_Prestamo = date(2023, 1, 15);
  });
  EXPECT_EQ(find_step(computed, StepKind::installment)->details,
            (std::vector<std::string>{
                "ledger movement 31.07.2023 code ABONO: 200 000, counted (it has a code); dated "
                "before the period, which does not matter: every movement counts; 196 days of "
                "the 30/360 count from the loan date 15.01.2023 / 30 = 6.5333 installment "
                "periods; factor (1 + 0.02000000)^6.5333 = 1.13811930; 200 000 / 1.13811930 = "
                "175 728.50, rounded to 175 729 at the loan date."}));
  const auto json = nlohmann::json::parse(render_json(account));
  ASSERT_EQ(json["ledger"].size(), 4u);
  EXPECT_EQ(json["ledger"][2]["counted"], false);
  EXPECT_EQ(json["ledger"][1]["less"], 20'000);
  EXPECT_EQ(json["steps"][3]["details"].size(), 4u);
}

// The JSON holds the same steps as the text.
TEST(ExplainJson, SameStepsAsData) {
  const auto account = explained(surcharge);
  const auto json = nlohmann::json::parse(render_json(account));
  // The count must be asserted before the loop, because indexing a const JSON array past its end
  // is undefined behaviour.
  ASSERT_EQ(json["steps"].size(), account.steps.size());
  for (std::size_t i = 0; i < account.steps.size(); ++i) {
    EXPECT_EQ(json["steps"][i]["step"], name(account.steps[i].kind));
    EXPECT_EQ(json["steps"][i]["text"], account.steps[i].text);
  }
  // Positions are fixed: 0 installment, 1 due check, 2 interest, 3 capital, 4 surcharge.
  EXPECT_EQ(json["steps"][2]["result"]["value"], 32000);  // 1 % of 3200000
  EXPECT_EQ(json["steps"][4]["result"]["value"], 900);
  EXPECT_EQ(json["period"]["from"], "2024-03-01");
  EXPECT_EQ(json["entries"].size(), 3u);
  EXPECT_EQ(json["entries"][2]["concept"], "A001");
  const auto due_json = nlohmann::json::parse(render_json(explained(due)));
  // A date leaves as ISO text and not as its serial number; the unit tells a reader which kind of
  // value to expect.
  EXPECT_EQ(due_json["steps"][1]["result"]["value"], "2024-01-30");
  EXPECT_EQ(due_json["steps"][1]["result"]["unit"], "date");
}

// A call that fails says so, and its partial state reaches no step.
TEST(ExplainCall, FailureIsReported) {
  LoanHost h;
  no_installment(h);
  // The failure is planted after the setup and before the call. The installment has to be computed
  // here, yet not even that step may appear in the account.
  h.memory.ledger_failure = host::MemoryHost::LedgerFailure{"no table", "LIB is missing"};
  h.memory.stop_answer = host::StopAnswer::kEnd;
  const auto account = explain_call(h.thread);
  EXPECT_FALSE(account.failure.empty());
  EXPECT_TRUE(account.steps.empty());
  EXPECT_NE(render_text(account).find("The call did not finish"), std::string::npos);
}

}  // namespace

}  // namespace explain
