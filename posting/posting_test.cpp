// SPDX-License-Identifier: Apache-2.0
// The posting rules, one row per rule and its exceptions.
#include "posting/posting.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <limits>
#include <ostream>
#include <stdexcept>

namespace posting {
namespace {

host::DaySerial date(int y, unsigned m, unsigned d) {
  return host::to_serial(std::chrono::year{y} / std::chrono::month{m} / std::chrono::day{d});
}

// A loan in the commercial calendar, deducted last on 15.02.2024 and charged
// interest up to 14.02.2024, owing 800000.
LoanState loan() {
  // The defaults are chosen so that one interval on gives a different date under each calendar:
  // 15.02.2024 plus 30 is 15.03 in the commercial calendar and 16.03 in actual days.
  LoanState state;
  auto& msp = state.record;
  msp.Empleado = "E001";
  msp.N_Prestamo = "P-17";
  msp.F_Prestamo = date(2024, 1, 15);
  msp.Valor = 1'000'000;
  msp.Amortizacion = 30;
  msp.Per_I = 30;
  msp.Cuota = 94'560;
  msp.Calendar = "X";
  msp.F_Ult_Dscto = date(2024, 2, 15);
  msp.F_Ult_Int = date(2024, 2, 14);
  state.balance = 800'000;
  return state;
}

// A finished call of March 2024, with the check off, that booked nothing and
// charged no interest; each row adds what its call did.
host::CallRecord call() {
  // With the check off, posting such a record still moves the last deduction one interval on, to
  // 15.03.2024. Rows about something else set not_due to hold that date still.
  host::CallRecord record;
  record.finished = true;
  return record;
}

host::BookedEntry booked(std::uint8_t position, double amount) { return {true, position, amount}; }

// A row runs in three steps: change the loan, fill the call record, then state what posting
// changes. The last step works on a copy of the changed loan, so an empty function there means
// that posting must leave the loan as it was.
struct Rule {
  const char* name;
  std::function<void(LoanState&)> before;  // the loan, changed from loan()
  std::function<void(host::CallRecord&)> did;
  std::function<void(LoanState&)> after;  // what posting changes, from the loan before
};

// Every row goes through post(). Rows that expect no change matter as much as the others, since
// the whole loan is compared.
const Rule kRules[] = {
    {"the balance falls by the capital booked, not by interest or surcharge", [](LoanState&) {},
     [](host::CallRecord& c) {
       // 800000 - 86560 = 713440. Taking off the interest and surcharge as well would give 705260,
       // so the row tells the two readings apart.
       c.interest = booked(0, 8000);
       c.capital = booked(1, 86'560);
       c.surcharge = booked(2, 180);
       c.due_check = host::DueCheck::not_due;  // keeps the dates out of this row
     },
     [](LoanState& s) { s.balance = 713'440; }},
    {"no capital booked (no capital concept, or capped to nothing) keeps the balance",
     [](LoanState&) {},
     [](host::CallRecord& c) {
       // The entry alone must not move the interest date: posting goes by the interest step, which
       // is left at its default here.
       c.interest = booked(0, 8000);
       c.due_check = host::DueCheck::not_due;
     },
     [](LoanState&) {}},
    {"a capital above the balance leaves it below 0, owed back to the employee",
     [](LoanState& s) { s.balance = 50'000; },
     [](host::CallRecord& c) {
       // 50000 - 70000 = -20000; the balance is not held at 0.
       c.capital = booked(0, 70'000);
       c.due_check = host::DueCheck::not_due;
     },
     [](LoanState& s) { s.balance = -20'000; }},
    {"due: the last deduction moves to the installment deducted", [](LoanState&) {},
     [](host::CallRecord& c) {
       c.due_check = host::DueCheck::due;
       // Posting takes this date from the call as it is and does not count the interval again.
       c.next_deduction = date(2024, 3, 15);
     },
     [](LoanState& s) { s.record.F_Ult_Dscto = date(2024, 3, 15); }},
    {"due with no date to count from keeps the date",
     [](LoanState& s) { s.record.F_Ult_Dscto = s.record.F_Prestamo = 0; },
     [](host::CallRecord& c) { c.due_check = host::DueCheck::due; }, [](LoanState&) {}},
    {"not due keeps both dates", [](LoanState&) {},
     [](host::CallRecord& c) {
       c.due_check = host::DueCheck::not_due;
       // A real, later date is given on purpose: under not_due it must be ignored, not merely
       // found to be missing.
       c.next_deduction = date(2024, 3, 15);
     },
     [](LoanState&) {}},
    {"check off: one interval on, in the commercial calendar",
     [](LoanState& s) { s.record.F_Ult_Dscto = date(2024, 1, 31); }, [](host::CallRecord&) {},
     // A 31st counts as the 30th, and the commercial 30 February is the 29th.
     [](LoanState& s) { s.record.F_Ult_Dscto = date(2024, 2, 29); }},
    {"check off: one interval on, in actual days", [](LoanState& s) { s.record.Calendar = "j"; },
     [](host::CallRecord&) {}, [](LoanState& s) { s.record.F_Ult_Dscto = date(2024, 3, 16); }},
    {"check off, never deducted: the first installment after the loan date",
     [](LoanState& s) { s.record.F_Ult_Dscto = 0; }, [](host::CallRecord&) {},
     [](LoanState& s) { s.record.F_Ult_Dscto = date(2024, 2, 15); }},
    {"check off with no date to count from keeps the date",
     [](LoanState& s) { s.record.F_Ult_Dscto = s.record.F_Prestamo = 0; }, [](host::CallRecord&) {},
     [](LoanState&) {}},
    {"normal mode: interest charged to the period's last day", [](LoanState&) {},
     [](host::CallRecord& c) {
       c.due_check = host::DueCheck::not_due;
       c.interest_step = host::InterestStep::normal;
       c.interest_to = date(2024, 3, 31);
     },
     [](LoanState& s) { s.record.F_Ult_Int = date(2024, 3, 31); }},
    {"day mode: interest charged to the cut-off date", [](LoanState&) {},
     [](host::CallRecord& c) {
       c.due_check = host::DueCheck::not_due;
       c.interest_step = host::InterestStep::days;
       // The cut-off lies a day before the end of March, so a posting that used the month's last
       // day would fail here.
       c.interest_to = date(2024, 3, 30);
     },
     [](LoanState& s) { s.record.F_Ult_Int = date(2024, 3, 30); }},
    {"day-mode interest not due keeps the interest date", [](LoanState&) {},
     [](host::CallRecord& c) {
       c.due_check = host::DueCheck::not_due;
       c.interest_step = host::InterestStep::days_not_due;
     },
     [](LoanState&) {}},
    {"no interest step (an interest-free loan) keeps the interest date", [](LoanState&) {},
     [](host::CallRecord& c) { c.due_check = host::DueCheck::not_due; }, [](LoanState&) {}},
    {"not due: the loan date the check filled in is stored",
     [](LoanState& s) { s.record.F_Ult_Dscto = 0; },
     [](host::CallRecord& c) {
       c.due_check = host::DueCheck::not_due;
       // The date is stored as filled in and not moved an interval on, so the loan is due again
       // from its loan date next period.
       c.buffer_only.F_Ult_Dscto = date(2024, 1, 15);
     },
     [](LoanState& s) { s.record.F_Ult_Dscto = date(2024, 1, 15); }},
    {"interest not due: the interest date and period filled in are stored",
     [](LoanState& s) {
       s.record.F_Ult_Int = 0;
       s.record.Per_I = 0;
     },
     [](host::CallRecord& c) {
       c.due_check = host::DueCheck::not_due;
       c.interest_step = host::InterestStep::days_not_due;
       // The loan has neither value, so both come from the buffer fields. As no interest was
       // charged, the date stays at the loan date and those days remain to be charged.
       c.buffer_only.F_Ult_Int = date(2024, 1, 15);
       c.buffer_only.Per_I = 31;
     },
     [](LoanState& s) {
       s.record.F_Ult_Int = date(2024, 1, 15);
       s.record.Per_I = 31;
     }},
    {"interest due: the filled period is stored, the date moves on to the cut-off",
     [](LoanState& s) {
       s.record.F_Ult_Int = 0;
       s.record.Per_I = 0;
     },
     [](host::CallRecord& c) {
       c.due_check = host::DueCheck::not_due;
       c.interest_step = host::InterestStep::days;
       // Two steps meet here: the filled date 15.01 is stored first, then the cut-off 31.03 is
       // compared with it and wins as the later one. In the other order the loan date would
       // overwrite the cut-off.
       c.interest_to = date(2024, 3, 31);
       c.buffer_only.F_Ult_Int = date(2024, 1, 15);
       c.buffer_only.Per_I = 31;
     },
     [](LoanState& s) {
       s.record.F_Ult_Int = date(2024, 3, 31);
       s.record.Per_I = 31;
     }},
    {"a due date before the last deduction (an interval below 0) does not move it back",
     [](LoanState& s) { s.record.Amortizacion = -30; },
     [](host::CallRecord& c) {
       c.due_check = host::DueCheck::due;
       // 15.02 less 30 commercial days is 15.01, before the last deduction, so the loan keeps
       // 15.02.
       c.next_deduction = date(2024, 1, 15);
     },
     [](LoanState&) {}},
    {"check off with an interval below 0 keeps the last deduction",
     [](LoanState& s) { s.record.Amortizacion = -30; }, [](host::CallRecord&) {},
     [](LoanState&) {}},
    {"a cut-off before the interest date (an interest period below 0) keeps the date",
     [](LoanState& s) { s.record.Per_I = -60; },
     [](host::CallRecord& c) {
       c.due_check = host::DueCheck::not_due;
       c.interest_step = host::InterestStep::days;
       c.interest_to = date(2024, 1, 31);
     },
     [](LoanState&) {}},
    {"an installment the call computed is kept", [](LoanState& s) { s.record.Cuota = 0; },
     [](host::CallRecord& c) {
       c.due_check = host::DueCheck::not_due;
       // The loan before the call still has an installment of 0, so the value has to come from the
       // call record.
       c.stored_installment = 94'560;
     },
     [](LoanState& s) { s.record.Cuota = 94'560; }},
};

void PrintTo(const Rule& row, std::ostream* os) { *os << row.name; }

class PostingTest : public ::testing::TestWithParam<Rule> {};

// Builds the expected loan from the same starting point as the posted one, so that a row need name
// only the differences.
TEST_P(PostingTest, PostsThePeriod) {
  const Rule& rule = GetParam();
  LoanState before = loan();
  rule.before(before);
  host::CallRecord record = call();
  rule.did(record);
  LoanState expected = before;
  rule.after(expected);

  const LoanState after = post(before, record);
  // The fields posting may change are compared one by one first, so that a failure names the
  // field; the comparison of whole loans at the end catches a change anywhere else.
  EXPECT_EQ(after.balance, expected.balance);
  EXPECT_EQ(after.record.F_Ult_Dscto, expected.record.F_Ult_Dscto);
  EXPECT_EQ(after.record.F_Ult_Int, expected.record.F_Ult_Int);
  EXPECT_EQ(after.record.Per_I, expected.record.Per_I);
  EXPECT_EQ(after.record.Cuota, expected.record.Cuota);
  EXPECT_EQ(after, expected);  // and nothing else of the loan moved
}

INSTANTIATE_TEST_SUITE_P(Rules, PostingTest, ::testing::ValuesIn(kRules),
                         [](const ::testing::TestParamInfo<Rule>& param) {
                           std::string name;
                           for (const char ch : std::string_view{param.param.name})
                             name += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
                           return name;
                         });

TEST(Posting, ACallThatDidNotFinishHasNothingToPost) {
  host::CallRecord unfinished = call();
  unfinished.finished = false;
  // A booked capital makes the record look worth posting, so the refusal can only come from the
  // finished flag.
  unfinished.capital = booked(0, 1000);
  try {
    (void)post(loan(), unfinished);
    // Without this the test would pass if post() returned normally, as the checks sit in the
    // handler.
    FAIL() << "posted an unfinished call";
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(),
                 "loan P-17 of employee E001: its liquidation did not finish, so there is "
                 "nothing to post");
  }
}

TEST(Posting, ABalanceBeyondARealIsRefused) {
  LoanState before = loan();
  // The lowest finite double less the highest overflows to minus infinity, which the finite check
  // after the subtraction turns into the error.
  before.balance = -std::numeric_limits<double>::max();
  host::CallRecord record = call();
  record.capital = booked(0, std::numeric_limits<double>::max());
  EXPECT_THROW((void)post(before, record), std::domain_error);
}

TEST(Posting, NextInstallmentDateFollowsTheCalendar) {
  struct Row {
    const char* calendar;
    host::DaySerial last;
    host::Long interval;
    host::DaySerial expected;
  };
  // The rows cover trailing blanks after "J", a code other than "J", an empty one, and both
  // lengths of February. Under "J", 31.01.2024 plus 30 real days passes the 29th and gives 01.03;
  // in the commercial calendar the same start ends on 29.02. From 29.02, 15 commercial days give
  // day 44, which is 14.03.
  const Row rows[] = {
      {"J", date(2024, 1, 31), 30, date(2024, 3, 1)},
      {"J ", date(2023, 12, 31), 15, date(2024, 1, 15)},
      {"C", date(2024, 1, 31), 30, date(2024, 2, 29)},
      {"", date(2023, 1, 30), 30, date(2023, 2, 28)},
      {"X", date(2024, 2, 29), 15, date(2024, 3, 14)},
  };
  for (const auto& row : rows) {
    host::MspRecord msp;
    msp.Calendar = row.calendar;
    msp.F_Ult_Dscto = row.last;
    msp.Amortizacion = row.interval;
    // The quotes in the message make an empty calendar or a trailing blank visible.
    EXPECT_EQ(next_installment_date(msp), row.expected) << '"' << row.calendar << '"';
  }
}

// A period the clerk skipped: the call as worked out, due and charged, and
// what a close of it posts instead.
TEST(Posting, ASkippedPeriodAddsItsInterestAndKeepsTheInstallmentDue) {
  // The record describes a full liquidation, so post() would take off 86560 and move the
  // installment date to 15.03. It is reused with changes further down.
  host::CallRecord record = call();
  record.interest = booked(0, 8000);
  record.capital = booked(1, 86'560);
  record.surcharge = booked(2, 180);
  record.due_check = host::DueCheck::due;
  record.next_deduction = date(2024, 3, 15);
  record.interest_step = host::InterestStep::normal;
  record.interest_to = date(2024, 3, 31);
  const auto before = loan();
  // post_skipped() runs post() first and then replaces the installment date and the balance, so
  // the interest date is moved by the same rule: 800000 + 8000 = 808000, charged up to 31.03.
  const auto after = post_skipped(before, record);
  // Interest added, no capital taken off, no surcharge.
  EXPECT_EQ(after.balance, 808'000);
  EXPECT_EQ(after.record.F_Ult_Int, date(2024, 3, 31));
  EXPECT_EQ(after.record.F_Ult_Dscto, before.record.F_Ult_Dscto);

  // A loan never deducted keeps the date the call filled in for it, not
  // the installment's.
  auto first = loan();
  first.record.F_Ult_Dscto = 0;
  // The filled date has to win over both the stored 0 and the 15.03 that the call reached.
  record.buffer_only.F_Ult_Dscto = first.record.F_Prestamo;
  EXPECT_EQ(post_skipped(first, record).record.F_Ult_Dscto, first.record.F_Prestamo);

  // No interest charged: the balance stays, and so does the interest date.
  host::CallRecord none = call();
  // Due but with no interest step: the due date alone must not move anything for a skipped period.
  none.due_check = host::DueCheck::due;
  none.next_deduction = date(2024, 3, 15);
  const auto kept = post_skipped(before, none);
  EXPECT_EQ(kept.balance, before.balance);
  EXPECT_EQ(kept.record.F_Ult_Int, before.record.F_Ult_Int);
  EXPECT_EQ(kept.record.F_Ult_Dscto, before.record.F_Ult_Dscto);

  auto huge = loan();
  huge.balance = std::numeric_limits<double>::max();
  // The record still books 86560 of capital, and taking that off the highest double stays finite,
  // so post() passes. Adding the interest to the original balance is what overflows.
  record.interest = booked(0, std::numeric_limits<double>::max());
  EXPECT_THROW((void)post_skipped(huge, record), std::domain_error);
}

}  // namespace
}  // namespace posting
