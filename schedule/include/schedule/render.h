// SPDX-License-Identifier: Apache-2.0
// A projection as a repayment schedule: one row per period, with the
// columns periodo, f_ini, f_fin, due, interest, capital, surcharge and
// balance (the balance on the capital concept once the period is posted;
// due is what the period deducts, interest, capital and surcharge together),
// as a text table with a total row, as CSV, or as JSON with the column names
// as keys and no total row.
//
// Thread-safety: pure functions over the values passed in; each writes only
// to the stream it is given.
#pragma once

#include <iosfwd>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "host/day_serial.h"
#include "schedule/projection.h"

namespace schedule {

struct ScheduleRow {
  std::string periodo;  // the period's code; "Total" in the total row
  host::DaySerial f_ini = 0, f_fin = 0;
  double due = 0, interest = 0, capital = 0, surcharge = 0;
  double balance = 0;

  friend bool operator==(const ScheduleRow&, const ScheduleRow&) = default;
};

// The rows of a projection, one per period, in order.
std::vector<ScheduleRow> schedule_rows(const Projection& projection);

// The total row: "Total", from the first period's first day to the last
// period's last day, the sums of due, interest, capital and surcharge, and
// the balance the loan ends at (the starting balance when there is no
// period, with no dates then).
ScheduleRow total_row(const Projection& projection);

// The column names, in order; the CSV header and the JSON keys.
inline constexpr const char* kScheduleColumns[] = {"periodo",  "f_ini",   "f_fin",     "due",
                                                   "interest", "capital", "surcharge", "balance"};

// A text table: a header line, a rule, one line per period, a rule and the
// total row. Codes are left-aligned, amounts right-aligned with two decimals
// and thousands unseparated, dates "YYYY-MM-DD". Ends with a newline.
void write_table(std::ostream& out, const Projection& projection);

// CSV, lines ending in "\n": the header line, then one line per period, no
// total row.
// Dates "YYYY-MM-DD"; amounts as their shortest exact decimal, a whole
// amount with no point ("94560"). A code holding a comma, a quote or a line
// break is quoted.
void write_csv(std::ostream& out, const Projection& projection);

// An array of one object per period, keys in column order: dates as
// "YYYY-MM-DD" strings, amounts as numbers.
nlohmann::ordered_json schedule_json(const Projection& projection);

// The JSON of schedule_json, indented by two blanks, with a final newline;
// bytes of a period code that are not UTF-8 are written as U+FFFD.
void write_json(std::ostream& out, const Projection& projection);

}  // namespace schedule
