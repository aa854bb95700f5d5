// SPDX-License-Identifier: Apache-2.0
// The next period of a payroll type: calendar months, fortnights and runs of
// days, and the periods it is refused next to.
#include "schedule/next_period.h"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>
#include <vector>

namespace schedule {
namespace {

// Checks next_period() and the functions around it (cadence_of, period_code, latest_period and
// check_fits) on payroll types and periods built by hand. Small helpers turn date texts and codes
// into those values, so each date written here has to parse. Two tables drive parametrized tests,
// one for the dates that follow a period and one for the code made from the latest code, while a
// third table of refusals is looped over in a single test. The last test feeds each result back in
// as the latest period and checks the whole chain. No state is shared between tests.
host::DaySerial iso(const char* text) { return *host::parse_iso_date(text); }

// Dias_P is the one field of the record that the period rules read: it decides the cadence and the
// length. The other two are fixed because they play no part in these tests.
PayrollType type_of(const char* code, double dias_p) {
  return {.code = code, .record = {.Div_Adic = 0.36, .Mult_Adic = 1, .Dias_P = dias_p}};
}

// Both dates belong to the period. Nothing is checked here, so a test can build a period that ends
// before it begins and hand it to next_period() to be refused.
Period period(const char* code, const char* type, const char* first, const char* last) {
  return {.code = code, .payroll_type = type, .record = {iso(first), iso(last)}};
}

// The dates of the latest period and the dates and code expected after it. The latest period's own
// code is not part of a row, because the test gives every row the same one.
struct NextCase {
  const char* what;
  double dias_p;
  const char* latest_first;
  const char* latest_last;
  const char* next_first;
  const char* next_last;
  const char* code;  // the code made for it
};

class NextPeriodTest : public ::testing::TestWithParam<NextCase> {};

TEST_P(NextPeriodTest, FollowsTheLatestPeriod) {
  const auto& c = GetParam();
  const auto type = type_of("T", c.dias_p);
  // "LATEST" begins with no date, so following_code() finds no pattern and the code expected is
  // period_code()'s: "2024-02-T" on a monthly type, "240216-T" on the others.
  const auto latest = period("LATEST", "T", c.latest_first, c.latest_last);
  // The latest period is itself among the existing ones, as in real use. It does not clash with
  // the next, which begins the day after it ends.
  const std::vector<Period> existing{latest};
  const Period next = next_period(type, latest, existing);
  EXPECT_EQ(host::format_iso_date(next.record.F_Ini), c.next_first);
  EXPECT_EQ(host::format_iso_date(next.record.F_Fin), c.next_last);
  EXPECT_EQ(next.code, c.code);
  EXPECT_EQ(next.payroll_type, "T");
}

// Each start is the latest last day plus one, and the cadence decides the end. A month begun
// midway runs from 2024-02-10 to the month's end, 2024-02-29; a week from 2024-02-26 ends 7 - 1
// days later, on 2024-03-03; a Dias_P of 10.9 counts 10 days, so 2024-01-11 ends on 2024-01-20.
// The names in the first column become test names, so they must be unique and hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cadences, NextPeriodTest,
    ::testing::Values(
        // Monthly (Dias_P 30 or 31): the next calendar month, whatever its length.
        NextCase{"month_after_january", 30, "2024-01-01", "2024-01-31", "2024-02-01", "2024-02-29",
                 "2024-02-T"},
        NextCase{"february_of_a_leap_year", 30, "2024-02-01", "2024-02-29", "2024-03-01",
                 "2024-03-31", "2024-03-T"},
        NextCase{"february_of_a_common_year", 30, "2023-01-01", "2023-01-31", "2023-02-01",
                 "2023-02-28", "2023-02-T"},
        NextCase{"february_of_1900_is_not_leap", 31, "1900-01-01", "1900-01-31", "1900-02-01",
                 "1900-02-28", "1900-02-T"},
        NextCase{"february_of_2000_is_leap", 30.5, "2000-01-01", "2000-01-31", "2000-02-01",
                 "2000-02-29", "2000-02-T"},
        NextCase{"thirty_day_month", 30, "2024-03-01", "2024-03-31", "2024-04-01", "2024-04-30",
                 "2024-04-T"},
        NextCase{"over_the_year_end", 30, "2024-12-01", "2024-12-31", "2025-01-01", "2025-01-31",
                 "2025-01-T"},
        NextCase{"rest_of_a_month_begun_midway", 30, "2024-01-10", "2024-02-09", "2024-02-10",
                 "2024-02-29", "2024-02-T"},
        // Fortnightly (Dias_P 15): the 1st to the 15th, the 16th to the last day.
        NextCase{"second_fortnight_of_february", 15, "2024-02-01", "2024-02-15", "2024-02-16",
                 "2024-02-29", "240216-T"},
        NextCase{"second_fortnight_of_a_common_february", 15, "2023-02-01", "2023-02-15",
                 "2023-02-16", "2023-02-28", "230216-T"},
        NextCase{"first_fortnight_after_february", 15, "2024-02-16", "2024-02-29", "2024-03-01",
                 "2024-03-15", "240301-T"},
        NextCase{"sixteen_day_fortnight", 15, "2024-03-01", "2024-03-15", "2024-03-16",
                 "2024-03-31", "240316-T"},
        NextCase{"fortnight_over_the_year_end", 15, "2024-12-16", "2024-12-31", "2025-01-01",
                 "2025-01-15", "250101-T"},
        NextCase{"rest_of_a_fortnight_begun_midway", 15, "2024-02-01", "2024-02-10", "2024-02-11",
                 "2024-02-15", "240211-T"},
        // Any other length: that many days, whatever the calendar.
        NextCase{"week", 7, "2024-02-19", "2024-02-25", "2024-02-26", "2024-03-03", "240226-T"},
        NextCase{"two_weeks_over_a_leap_day", 14, "2024-02-16", "2024-02-29", "2024-03-01",
                 "2024-03-14", "240301-T"},
        NextCase{"four_weeks_is_not_a_month", 28, "2024-01-01", "2024-01-28", "2024-01-29",
                 "2024-02-25", "240129-T"},
        NextCase{"fraction_of_a_day_truncated", 10.9, "2024-01-01", "2024-01-10", "2024-01-11",
                 "2024-01-20", "240111-T"},
        NextCase{"one_day", 1, "2024-02-28", "2024-02-28", "2024-02-29", "2024-02-29", "240229-T"}),
    [](const auto& param) { return std::string{param.param.what}; });

TEST(NextPeriod, CodesOfTheDemoTypes) {
  // The trailing blank in "QUI " is deliberate: type codes are compared and printed with it
  // trimmed, so it must neither reach a period code nor keep the type from matching "QUI" below.
  const auto men = type_of("MEN", 30), qui = type_of("QUI ", 15);
  EXPECT_EQ(period_code(men, iso("2024-03-01")), "2024-03-MEN");
  EXPECT_EQ(period_code(qui, iso("2024-03-16")), "240316-QUI");
  // A type code of the full four characters still fits a period code.
  EXPECT_LE(period_code(type_of("QUIN", 15), iso("2024-03-16")).size(), kPeriodCodeChars);
  // The monthly form is the tight one: "2024-03-MENS" takes 7 characters for the month, 1 for the
  // dash and 4 for the type, which is exactly the 12 allowed.
  EXPECT_LE(period_code(type_of("MENS", 30), iso("2024-03-01")).size(), kPeriodCodeChars);

  const auto latest = period("2024-02-Q2", "QUI", "2024-02-16", "2024-02-29");
  const std::vector<Period> existing{latest};
  // A code given by name skips the making of one and goes through the checks of length and blanks
  // instead. The dates are still worked out from the latest period.
  const Period named = next_period(qui, latest, existing, "2024-03-Q1");
  EXPECT_EQ(named.code, "2024-03-Q1");
  EXPECT_EQ(named.payroll_type, "QUI");
  EXPECT_EQ(named.record, (host::CprRecord{iso("2024-03-01"), iso("2024-03-15")}));
}

// A fortnight's "YYMMDD" comes again a century on: the period made then
// takes its first day with the whole year, and a code of another type, or
// one given by name, is still refused.
TEST(NextPeriod, ACodeItsTypeHadACenturyBeforeTakesTheWholeYear) {
  const auto qui = type_of("QUI", 15), quin = type_of("QUIN", 15);
  const auto latest = period("240216-QUI", "QUI", "2124-02-16", "2124-02-29");
  const std::vector<Period> existing{period("240301-QUI", "QUI", "2024-03-01", "2024-03-15"),
                                     latest};
  // The pattern gives "240301-QUI" for 2124-03-01, which the type already used in 2024, so
  // full_year_code() replaces it. Eight digits, a dash and "QUI" make 12 characters, so the dash
  // fits.
  EXPECT_EQ(next_period(qui, latest, existing).code, "21240301-QUI");

  // With a type code of four characters the dash would make 13, so full_year_code() leaves it out.
  const auto latest4 = period("240216QUIN", "QUIN", "2124-02-16", "2124-02-29");
  const std::vector<Period> existing4{period("240301QUIN", "QUIN", "2024-03-01", "2024-03-15"),
                                      latest4};
  EXPECT_EQ(next_period(quin, latest4, existing4).code, "21240301QUIN");

  const std::vector<Period> other_type{period("240301-QUI", "OTRO", "2024-03-01", "2024-03-15"),
                                       latest};
  // The fallback to the whole year looks only at periods of the same type. Here the code belongs
  // to another type, so it stays as made and check_fits() refuses it.
  EXPECT_THROW(next_period(qui, latest, other_type), PeriodError);
  EXPECT_THROW(next_period(qui, latest, existing, "240301-QUI"), PeriodError);
}

// The code made for the next period follows the pattern of the latest's.
struct CodeCase {
  const char* what;
  const char* latest_code;
  const char* latest_first;
  const char* latest_last;
  double dias_p;
  const char* code;  // the next period's
};

class NextCodeTest : public ::testing::TestWithParam<CodeCase> {};

TEST_P(NextCodeTest, FollowsTheLatestCode) {
  const auto& c = GetParam();
  // The type is always "QUI", so most rows tell the two ways of making a code apart by the suffix:
  // "2024-02-MEN" must lead to "2024-03-MEN", where the default would be "2024-03-QUI".
  const auto type = type_of("QUI", c.dias_p);
  const auto latest = period(c.latest_code, "QUI", c.latest_first, c.latest_last);
  const std::vector<Period> existing{latest};
  EXPECT_EQ(next_period(type, latest, existing).code, c.code);
}

// A date at the front of the code must agree with the period's first day before it counts as a
// pattern. "2024-02-Q1" on a period begun on the 16th fails because the 16th is in half 2, and
// "2024-02-W" fails because a week cannot be named by its month. Both fall back to period_code().
INSTANTIATE_TEST_SUITE_P(
    Patterns, NextCodeTest,
    ::testing::Values(
        CodeCase{"month", "2024-02-MEN", "2024-02-01", "2024-02-29", 30, "2024-03-MEN"},
        CodeCase{"month_over_the_year_end", "2024-12-M", "2024-12-01", "2024-12-31", 30,
                 "2025-01-M"},
        CodeCase{"second_fortnight_then_first", "2024-02-Q2", "2024-02-16", "2024-02-29", 15,
                 "2024-03-Q1"},
        CodeCase{"first_fortnight_then_second", "2024-03-Q1", "2024-03-01", "2024-03-15", 15,
                 "2024-03-Q2"},
        CodeCase{"day_form_with_a_suffix_of_its_own", "240216/QQ", "2024-02-16", "2024-02-29", 15,
                 "240301/QQ"},
        CodeCase{"day_form_of_a_week", "240219W", "2024-02-19", "2024-02-25", 7, "240226W"},
        // No pattern: the default code from the first day.
        CodeCase{"no_date_in_the_code", "MARZO", "2024-02-16", "2024-02-29", 15, "240301-QUI"},
        CodeCase{"another_month_in_the_code", "2024-01-Q2", "2024-02-16", "2024-02-29", 15,
                 "240301-QUI"},
        CodeCase{"fortnight_numbered_by_the_wrong_half", "2024-02-Q1", "2024-02-16", "2024-02-29",
                 15, "240301-QUI"},
        CodeCase{"month_begun_midway", "2024-02-LATE", "2024-02-16", "2024-02-29", 30,
                 "2024-03-QUI"},
        CodeCase{"month_form_on_a_week", "2024-02-W", "2024-02-19", "2024-02-25", 7, "240226-QUI"}),
    [](const auto& param) { return std::string{param.param.what}; });

// Dias_P is truncated before it is compared, so 30.5 is monthly and 15.9 fortnightly. 28 stays a
// run of days and is not taken for a month. A huge count is held at the serial of the last date
// and still classifies as days; it is next_period() that refuses it.
TEST(NextPeriod, Cadence) {
  EXPECT_EQ(cadence_of(type_of("T", 30)), Cadence::monthly);
  EXPECT_EQ(cadence_of(type_of("T", 31)), Cadence::monthly);
  EXPECT_EQ(cadence_of(type_of("T", 30.5)), Cadence::monthly);
  EXPECT_EQ(cadence_of(type_of("T", 15)), Cadence::fortnightly);
  EXPECT_EQ(cadence_of(type_of("T", 15.9)), Cadence::fortnightly);
  EXPECT_EQ(cadence_of(type_of("T", 14)), Cadence::days);
  EXPECT_EQ(cadence_of(type_of("T", 28)), Cadence::days);
  EXPECT_EQ(cadence_of(type_of("T", 1e12)), Cadence::days);
}

// Each refusal names what is wrong.
struct Refusal {
  const char* what;
  double dias_p;
  Period latest;
  std::vector<Period> existing;
  // With no value next_period() makes the code itself; with one, the code is checked as given.
  std::optional<const char*> code;
  const char* message;  // part of the error's text
};

TEST(NextPeriod, Refusals) {
  const auto feb = period("2024-02-T", "T", "2024-02-01", "2024-02-29");
  // The rows go roughly in the order next_period() checks: the type's length, the latest period's
  // type and dates, the end of the calendar, the code, then the fit among existing periods. Rows
  // refused before that last step can leave the existing periods out. Those past the calendar
  // throw CalendarEndError, so they pass only while it can be caught as a PeriodError.
  const std::vector<Refusal> refusals{
      {"no days", 0, feb, {feb}, {}, "TNM:Dias_P 0 counts no whole day"},
      {"under a day", 0.5, feb, {feb}, {}, "counts no whole day"},
      {"negative", -30, feb, {feb}, {}, "counts no whole day"},
      {"not a number", std::nan(""), feb, {feb}, {}, "counts no whole day"},
      {"latest of another type",
       30,
       period("X1", "U", "2024-02-01", "2024-02-29"),
       {},
       {},
       "belongs to payroll type U, not to T"},
      {"latest without dates", 30, Period{"X", "T", {0, 0}}, {}, {}, "has no dates"},
      {"latest ending before it begins",
       30,
       period("X", "T", "2024-02-10", "2024-02-01"),
       {},
       {},
       "has no dates"},
      {"past the last date",
       30,
       period("Z", "T", "9999-12-01", "9999-12-31"),
       {},
       {},
       "would end after 9999-12-31"},
      {"run of days past the last date", 1e9, feb, {feb}, {}, "would end after 9999-12-31"},
      {"code too long", 30, feb, {feb}, "2024-03-LONGER", "1 to 12 characters"},
      {"empty code", 30, feb, {feb}, "", "1 to 12 characters"},
      {"code with a blank at its end", 30, feb, {feb}, "MARCH ", "no blanks at its ends"},
      {"code taken by another type's period",
       30,
       feb,
       {feb, period("2024-03-T", "U", "2024-03-01", "2024-03-31")},
       {},
       "the code 2024-03-T is taken by period 2024-03-T (2024-03-01 to 2024-03-31) of payroll "
       "type U"},
      {"code taken, blanks ignored",
       30,
       feb,
       {feb, period("MAR  ", "U", "2024-01-01", "2024-01-31")},
       "MAR",
       "is taken"},
      {"overlap with a later period of the type",
       30,
       feb,
       {feb, period("2024-03-X", "T", "2024-03-20", "2024-04-19")},
       {},
       "it overlaps period 2024-03-X (2024-03-20 to 2024-04-19) of the same payroll type T"},
  };
  for (const auto& r : refusals) {
    SCOPED_TRACE(r.what);
    const auto type = type_of("T", r.dias_p);
    try {
      if (r.code)
        next_period(type, r.latest, r.existing, std::string_view{*r.code});
      else
        next_period(type, r.latest, r.existing);
      // Reached only when next_period() returns, which means the row was not refused.
      ADD_FAILURE() << "not refused";
    } catch (const PeriodError& e) {
      EXPECT_NE(std::string{e.what()}.find(r.message), std::string::npos) << e.what();
    }
  }
}

TEST(NextPeriod, FitsBesideOtherTypesButNotOverItsOwn) {
  // No period below shares this one's code, so a PeriodError in this test can come only from the
  // overlap of dates.
  const auto march = period("2024-03-T", "T", "2024-03-01", "2024-03-31");
  // A fortnight of another type within the month: payrolls run side by side.
  EXPECT_NO_THROW(
      check_fits(march, std::vector{period("240316-U", "U", "2024-03-16", "2024-03-31")}));
  // Periods of the type that touch it without sharing a day.
  EXPECT_NO_THROW(check_fits(march, std::vector{period("A", "T", "2024-02-01", "2024-02-29"),
                                                period("B", "T", "2024-04-01", "2024-04-30")}));
  // Sharing only the first or the last day is an overlap.
  EXPECT_THROW(check_fits(march, std::vector{period("A", "T", "2024-02-01", "2024-03-01")}),
               PeriodError);
  // The comparison of dates includes both ends: 2024-03-31 is the last day of one period and the
  // first of the other, so that day would be counted twice.
  EXPECT_THROW(check_fits(march, std::vector{period("B", "T", "2024-03-31", "2024-04-30")}),
               PeriodError);
  // A type code with trailing blanks is the same type.
  EXPECT_THROW(check_fits(march, std::vector{period("C", "T  ", "2024-03-10", "2024-03-12")}),
               PeriodError);
}

TEST(NextPeriod, LatestPeriodOfAType) {
  // "C" ends last of all but is of type U, and "B" counts although its type is written "T ". "D"
  // comes later in the list and ends earlier, so the dates decide and not the position.
  const auto type = type_of("T", 30);
  const std::vector<Period> periods{
      period("A", "T", "2024-01-01", "2024-01-31"), period("C", "U", "2024-05-01", "2024-05-31"),
      period("B", "T ", "2024-03-01", "2024-03-31"), period("D", "T", "2024-02-01", "2024-02-29")};
  // Stops the test when nothing is found, since the next line dereferences the result.
  ASSERT_TRUE(latest_period(type, periods));
  EXPECT_EQ(latest_period(type, periods)->code, "B");
  EXPECT_FALSE(latest_period(type_of("V", 30), periods));
}

TEST(NextPeriod, AYearOfPeriodsCoversEveryDayOnce) {
  for (const double dias_p : {30.0, 15.0, 7.0}) {
    SCOPED_TRACE(dias_p);
    const auto type = type_of("T", dias_p);
    // The starting period is a whole month for all three lengths. Only its last day matters to
    // what follows it.
    std::vector<Period> periods{period("START", "T", "2023-12-01", "2023-12-31")};
    // Every period made so far is passed as existing, so a repeated code or an overlap anywhere in
    // the year would throw and fail the test. The new period is complete before push_back can move
    // the vector's elements.
    while (periods.back().record.F_Fin < iso("2024-12-31"))
      periods.push_back(next_period(type, periods.back(), periods));
    for (std::size_t n = 1; n < periods.size(); ++n)
      EXPECT_EQ(periods[n].record.F_Ini, periods[n - 1].record.F_Fin + 1);
    // 2024 has 366 days: 52 weeks cover 364 of them, so a 53rd, from 2024-12-30 to 2025-01-05, is
    // needed to reach the year's end.
    const std::size_t expected = dias_p == 30 ? 12 : dias_p == 15 ? 24 : 53;
    // The starting period is not one of those made, hence the one taken off.
    EXPECT_EQ(periods.size() - 1, expected);
  }
}

}  // namespace
}  // namespace schedule
