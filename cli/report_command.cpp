// SPDX-License-Identifier: Apache-2.0
#include "report_command.h"

#include <fmt/format.h>
#include <fmt/ostream.h>

#include <nlohmann/json.hpp>
#include <ostream>

#include "cli/exit_status.h"
#include "host/text.h"
#include "quoting.h"
#include "sqlhost/database.h"

namespace cli {

namespace {

// Answers a report request in up to two steps: the HTML page, when a file is named for it, then
// the period's totals. run_report ends early when the page fails or was all that was asked for.
// Otherwise it reads the totals, and render_totals builds their whole text in memory before
// run_report writes it. A failure while reading becomes a message and an exit status, with no
// totals half written.
std::string upper(std::string_view text) { return host::upper_trimmed(text); }

}  // namespace

std::string render_totals(const sqlhost::Totals& t, std::string_view period, ReportFormat format,
                          int decimals) {
  // Grouping by loan adds the employee, as a column or a JSON member, in all three formats.
  const bool by_loan = t.by == sqlhost::TotalsBy::kLoan;
  const auto key = sqlhost::key_column(t.by);
  std::string text;
  switch (format) {
    case ReportFormat::kTable: {
      // As the entries' table: codes to the left, amounts to the right.
      const auto line = [&](std::string_view k, std::string_view employee, std::string_view entries,
                            std::string_view total) {
        // The widths are minimums: a longer code is not cut but pushes the rest of its row to the
        // right.
        text += by_loan ? fmt::format("{:<20} {:<20} {:>8} {:>20}\n", k, employee, entries, total)
                        : fmt::format("{:<20} {:>8} {:>20}\n", k, entries, total);
      };
      const auto amount = [&](double value) { return fmt::format("{:.{}f}", value, decimals); };
      line(upper(key), "EMPLEADO", "ENTRIES", "TOTAL");
      for (const auto& row : t.rows)
        line(row.key, row.employee, fmt::format("{}", row.entries), amount(row.total));
      line("TOTAL", "", fmt::format("{}", t.all.entries), amount(t.all.total));
      break;
    }
    case ReportFormat::kCsv: {
      // The total row has an empty key: no code is empty.
      text += by_loan ? fmt::format("{},empleado,entries,total\n", key)
                      : fmt::format("{},entries,total\n", key);
      const auto line = [&](const sqlhost::Total& row) {
        // Without a precision, fmt writes the shortest digits that read back as the same double,
        // so 1234.5 stays 1234.5 here while the table shows 1234.50 at two decimals.
        text += by_loan ? fmt::format("{},{},{},{}\n", csv_field(row.key), csv_field(row.employee),
                                      row.entries, row.total)
                        : fmt::format("{},{},{}\n", csv_field(row.key), row.entries, row.total);
      };
      for (const auto& row : t.rows) line(row);
      line(t.all);
      break;
    }
    case ReportFormat::kJson: {
      // Starts as an array so that no rows give [] and not null; ordered_json keeps the members in
      // the order they are added.
      nlohmann::ordered_json rows = nlohmann::json::array();
      for (const auto& row : t.rows) {
        nlohmann::ordered_json item{{std::string{key}, row.key}};
        if (by_loan) item["empleado"] = row.employee;
        item["entries"] = row.entries;
        item["total"] = row.total;
        rows.push_back(std::move(item));
      }
      const nlohmann::ordered_json all{
          {"period", period},
          {"by", sqlhost::name(t.by)},
          {"rows", std::move(rows)},
          {"total", {{"entries", t.all.entries}, {"total", t.all.total}}}};
      text = all.dump(2) + "\n";
      break;
    }
  }
  return text;
}

int run_report(const ReportOptions& options, std::ostream& out, std::ostream& err) {
  if (!options.html.empty()) {
    // Checked before the page is started, so a refusal leaves standard output empty.
    if (options.html == "-" && options.totals_too) {
      fmt::print(err,
                 "tavek report: --html - and the totals would both go to standard output: "
                 "give the page a file\n");
      return exit_status::kInputRefused;
    }
    const PageOptions page{.db = options.db,
                           .period = options.period,
                           .html = options.html,
                           .details_limit = options.details,
                           .detail_threads = PageOptions::kDetailThreads};
    // The details get the database's name, not a connection: they open their own readers, which
    // the detail threads use beside the connection that lists the loans.
    const int status = run_page(page, out, err, stored_loan_details(options.db, options.period));
    if (status != exit_status::kOk || !options.totals_too) return status;
  }
  sqlhost::Totals totals;
  try {
    const auto db = sqlhost::open_database(options.db);
    totals = sqlhost::period_totals(*db, options.period, options.by);
    // A liquidation with nothing in it has totals of 0; a period never
    // liquidated has none to show.
    if (totals.all.entries == 0) sqlhost::require_liquidated(*db, options.period);
  } catch (const sqlhost::UnknownPeriod& e) {
    fmt::print(err, "tavek report: {}\n", e.what());
    return exit_status::kInputRefused;
  } catch (const sqlhost::PeriodNotLiquidated& e) {
    fmt::print(err, "tavek report: {}: it has no entries to total; liquidate it first\n", e.what());
    return exit_status::kPeriodState;
  } catch (const std::exception& e) {
    // Stands last, since the first handler that matches wins and the two above have their own
    // statuses.
    fmt::print(err, "tavek report: {}\n", e.what());
    return exit_status::kNothingWritten;
  }
  out << render_totals(totals, options.period, options.format, options.decimals);
  // A buffered write may fail only once it is flushed, so the stream is tested after this; tested
  // earlier, a full disk could pass for success.
  out.flush();
  if (!out) {
    fmt::print(err, "tavek report: the report could not be written\n");
    return exit_status::kNothingWritten;
  }
  return exit_status::kOk;
}

}  // namespace cli
