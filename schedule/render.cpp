// SPDX-License-Identifier: Apache-2.0
#include "schedule/render.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <ostream>

#include "host/text.h"

namespace schedule {

namespace {

// The shortest decimal that reads back as the amount; a whole amount with
// no point and no exponent, as amounts of money are written.
std::string amount_text(double amount) {
  // The equality fails for NaN and the bound for infinities, so both take the general form below.
  // Under 1e15 a double still holds whole numbers exactly: 104000.0 gives "104000", while 104000.5
  // falls through and gives "104000.5".
  if (amount == std::trunc(amount) && std::fabs(amount) < 1e15)
    return fmt::format("{:.0f}", amount);
  return fmt::format("{}", amount);
}

// Quotes a field only when it holds a comma, a quote or a line break, and doubles the quotes
// inside: APR, "late" becomes "APR, ""late""".
std::string csv_field(std::string_view text) {
  if (text.find_first_of(",\"\r\n") == std::string_view::npos) return std::string{text};
  std::string quoted = "\"";
  for (const char c : text) {
    if (c == '"') quoted += '"';
    quoted += c;
  }
  return quoted + '"';
}

// The cells of a row as the table shows them.
std::array<std::string, 8> table_cells(const ScheduleRow& row) {
  // Rounding to cents happens only here, for display; CSV and JSON get the amounts unrounded.
  const auto money = [](double v) { return fmt::format("{:.2f}", v); };
  // The order must follow kScheduleColumns: write_table pairs cells with headings by position and
  // aligns the first three to the left.
  return {row.periodo,
          host::iso_date_or_blank(row.f_ini),
          host::iso_date_or_blank(row.f_fin),
          money(row.due),
          money(row.interest),
          money(row.capital),
          money(row.surcharge),
          money(row.balance)};
}

}  // namespace

// One row per period, in the projection's order. The table, CSV and JSON writers all take their
// rows from here, so a change shows in all three.
std::vector<ScheduleRow> schedule_rows(const Projection& projection) {
  std::vector<ScheduleRow> rows;
  rows.reserve(projection.periods.size());
  for (const auto& p : projection.periods) {
    rows.push_back({.periodo = std::string{host::trim_right(p.period.code)},
                    .f_ini = p.period.record.F_Ini,
                    .f_fin = p.period.record.F_Fin,
                    .due = p.due(),
                    .interest = p.interest(),
                    .capital = p.capital(),
                    .surcharge = p.surcharge(),
                    .balance = p.after.balance});
  }
  return rows;
}

ScheduleRow total_row(const Projection& projection) {
  // This balance stands only when there are no periods; otherwise the last period's replaces it
  // below.
  ScheduleRow total{.periodo = "Total", .balance = projection.start.loan.balance};
  if (projection.periods.empty()) return total;
  // The span runs from the first period's start to the last one's end, so it relies on the periods
  // being in date order. The return above keeps front() and back() off an empty list.
  total.f_ini = projection.periods.front().period.record.F_Ini;
  total.f_fin = projection.periods.back().period.record.F_Fin;
  for (const auto& p : projection.periods) {
    // The sums take unrounded amounts, so a printed total can differ by a cent from its printed
    // rows: 0.004 twice shows as 0.00 and 0.00, but totals 0.01.
    total.due += p.due();
    total.interest += p.interest();
    total.capital += p.capital();
    total.surcharge += p.surcharge();
  }
  // A balance is a state, not a flow, so it is taken from the last period and not summed.
  total.balance = projection.periods.back().after.balance;
  return total;
}

// Every line, heading and total included, is built before anything is written, because a column's
// width depends on its longest cell.
void write_table(std::ostream& out, const Projection& projection) {
  std::vector<std::array<std::string, 8>> lines;
  std::array<std::string, 8> header;
  // The copy is unchecked: kScheduleColumns must not have more entries than the header's eight.
  std::copy(std::begin(kScheduleColumns), std::end(kScheduleColumns), header.begin());
  lines.push_back(header);
  for (const auto& row : schedule_rows(projection)) lines.push_back(table_cells(row));
  lines.push_back(table_cells(total_row(projection)));

  std::array<std::size_t, 8> width{};
  for (const auto& cells : lines)
    for (std::size_t c = 0; c < cells.size(); ++c) width[c] = std::max(width[c], cells[c].size());
  const auto write_line = [&](const std::array<std::string, 8>& cells) {
    std::string line;
    for (std::size_t c = 0; c < cells.size(); ++c) {
      if (c > 0) line += "  ";
      // Codes and dates read from the left, amounts line up on the right.
      line += c < 3 ? fmt::format("{:<{}}", cells[c], width[c])
                    : fmt::format("{:>{}}", cells[c], width[c]);
    }
    out << host::trim_right(line) << '\n';
  };
  // Seven gaps of two spaces, plus the columns. Widths of 11, 10, 10, 9, 8, 9, 9 and 9 add up to
  // 75, so the rule is 89 long.
  std::size_t rule_width = 2 * (width.size() - 1);
  for (const auto w : width) rule_width += w;
  const std::string rule(rule_width, '-');

  write_line(lines.front());
  out << rule << '\n';
  // Skips the heading and the total, which are written outside the rules. With no periods there
  // are just those two lines and the loop does not run.
  for (std::size_t n = 1; n + 1 < lines.size(); ++n) write_line(lines[n]);
  out << rule << '\n';
  write_line(lines.back());
}

// Writes no total row, so a reader can sum a column without counting it twice.
void write_csv(std::ostream& out, const Projection& projection) {
  for (std::size_t c = 0; c < std::size(kScheduleColumns); ++c)
    out << (c > 0 ? "," : "") << kScheduleColumns[c];
  out << '\n';
  for (const auto& row : schedule_rows(projection)) {
    // Only the code is free text that may need quoting. The order is written by hand and must
    // match the heading line.
    out << csv_field(row.periodo) << ',' << host::iso_date_or_blank(row.f_ini) << ','
        << host::iso_date_or_blank(row.f_fin) << ',' << amount_text(row.due) << ','
        << amount_text(row.interest) << ',' << amount_text(row.capital) << ','
        << amount_text(row.surcharge) << ',' << amount_text(row.balance) << '\n';
  }
}

nlohmann::ordered_json schedule_json(const Projection& projection) {
  auto rows = nlohmann::ordered_json::array();
  for (const auto& row : schedule_rows(projection)) {
    // Eight pairs that each begin with a string make an object, and ordered_json keeps them in
    // this order. The keys repeat the names in kScheduleColumns and must change with them.
    rows.push_back({{"periodo", row.periodo},
                    {"f_ini", host::iso_date_or_blank(row.f_ini)},
                    {"f_fin", host::iso_date_or_blank(row.f_fin)},
                    {"due", row.due},
                    {"interest", row.interest},
                    {"capital", row.capital},
                    {"surcharge", row.surcharge},
                    {"balance", row.balance}});
  }
  return rows;
}

void write_json(std::ostream& out, const Projection& projection) {
  // A code that is not UTF-8 (a database may hold any bytes) is shown with
  // replacement characters rather than failing the whole schedule.
  out << schedule_json(projection).dump(2, ' ', false, nlohmann::json::error_handler_t::replace)
      << '\n';
}

}  // namespace schedule
