// SPDX-License-Identifier: Apache-2.0
// The schedule as a table, CSV and JSON, on a hand-made projection whose
// amounts are known.
#include "schedule/render.h"

#include <gtest/gtest.h>

#include <sstream>

namespace schedule {
namespace {

// The result is dereferenced unchecked, so pass only valid ISO dates.
host::DaySerial iso(const char* text) { return *host::parse_iso_date(text); }

// Builds a period from its booked parts. The amount due is not passed in: the row's 104000.5 has
// to come out of 4000 + 100000 + 0.5.
ProjectedPeriod period(const char* code, const char* first, const char* last, double interest,
                       double capital, double surcharge, double balance) {
  ProjectedPeriod p;
  p.period = {code, "MEN", {iso(first), iso(last)}};
  p.call.finished = true;
  // A zero amount leaves the entry as it was by default, so a period without a surcharge has none
  // booked, rather than one of zero.
  const auto book = [](host::BookedEntry& entry, double amount) {
    if (amount > 0) entry = {true, 0, amount};
  };
  book(p.call.interest, interest);
  book(p.call.capital, capital);
  book(p.call.surcharge, surcharge);
  p.after.balance = balance;
  return p;
}

// A loan of 200000 paid off in two periods of 100000 capital each. The only surcharge, 0.5, is in
// the first, so one fractional amount runs through every format.
Projection sample() {
  Projection projection;
  projection.start.loan.balance = 200000;
  projection.periods = {
      period("2024-03-MEN", "2024-03-01", "2024-03-31", 4000, 100000, 0.5, 100000),
      period("2024-04-MEN", "2024-04-01", "2024-04-30", 2000, 100000, 0, 0)};
  projection.paid_off = true;
  return projection;
}

TEST(Render, RowsAndTotal) {
  const auto rows = schedule_rows(sample());
  ASSERT_EQ(rows.size(), 2u);
  // Comparing doubles for equality works here because 0.5 and the whole amounts are exact in
  // binary.
  EXPECT_EQ(rows[0], (ScheduleRow{"2024-03-MEN", iso("2024-03-01"), iso("2024-03-31"), 104000.5,
                                  4000, 100000, 0.5, 100000}));
  // The flows add up, 104000.5 + 102000 = 206000.5, but the balance is the last period's 0, not
  // the sum of 100000 and 0.
  EXPECT_EQ(total_row(sample()), (ScheduleRow{"Total", iso("2024-03-01"), iso("2024-04-30"),
                                              206000.5, 6000, 200000, 0.5, 0}));
  // With no period the total is the loan as it stands.
  Projection empty;
  empty.start.loan.balance = 5000;
  EXPECT_EQ(total_row(empty), (ScheduleRow{"Total", 0, 0, 0, 0, 0, 0, 5000}));
}

TEST(Render, Table) {
  std::ostringstream out;
  write_table(out, sample());
  // Covers both sources of a column's width: the interest column is as wide as its heading, 8
  // against 7 for "4000.00", and the due column as wide as its amounts.
  EXPECT_EQ(out.str(),
            "periodo      f_ini       f_fin             due  interest    capital  surcharge    "
            "balance\n"
            "-------------------------------------------------------------------------------------"
            "----\n"
            "2024-03-MEN  2024-03-01  2024-03-31  104000.50   4000.00  100000.00       0.50  "
            "100000.00\n"
            "2024-04-MEN  2024-04-01  2024-04-30  102000.00   2000.00  100000.00       0.00       "
            "0.00\n"
            "-------------------------------------------------------------------------------------"
            "----\n"
            "Total        2024-03-01  2024-04-30  206000.50   6000.00  200000.00       0.50       "
            "0.00\n");
}

TEST(Render, Csv) {
  auto projection = sample();
  // A comma and quotes in one code, to exercise both the quoting and the doubling.
  projection.periods[1].period.code = "APR, \"late\"";
  std::ostringstream out;
  write_csv(out, projection);
  // Whole amounts carry no point and 0.5 keeps its single decimal, unlike the table's two. The
  // text ends after the second period, with no total.
  EXPECT_EQ(out.str(),
            "periodo,f_ini,f_fin,due,interest,capital,surcharge,balance\n"
            "2024-03-MEN,2024-03-01,2024-03-31,104000.5,4000,100000,0.5,100000\n"
            "\"APR, \"\"late\"\"\",2024-04-01,2024-04-30,102000,2000,100000,0,0\n");
}

TEST(Render, Json) {
  const auto json = schedule_json(sample());
  ASSERT_TRUE(json.is_array());
  ASSERT_EQ(json.size(), 2u);  // no total row
  // JSON writes whole doubles as 4000.0, where CSV has 4000. Comparing the text also pins the
  // order of the keys.
  EXPECT_EQ(json[0].dump(),
            R"({"periodo":"2024-03-MEN","f_ini":"2024-03-01","f_fin":"2024-03-31","due":104000.5,)"
            R"("interest":4000.0,"capital":100000.0,"surcharge":0.5,"balance":100000.0})");
  std::size_t key = 0;
  // Ties the hand-written keys to the shared column names, position by position.
  for (const auto& [name, value] : json[1].items()) EXPECT_EQ(name, kScheduleColumns[key++]);
  std::ostringstream out;
  write_json(out, sample());
  // Parsing the written text back checks the content without depending on the indentation.
  EXPECT_EQ(nlohmann::ordered_json::parse(out.str()), json);
  EXPECT_EQ(out.str().back(), '\n');
}

}  // namespace
}  // namespace schedule
