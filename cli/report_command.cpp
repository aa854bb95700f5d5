#include "report_command.h"

#include <fmt/format.h>
#include <fmt/ostream.h>

#include <CLI/CLI.hpp>
#include <iostream>
#include <memory>
#include <nlohmann/json.hpp>

#include "commands.h"
#include "exit_status.h"
#include "host/text.h"
#include "quoting.h"
#include "sqlhost/database.h"
#include "usage.h"

namespace cli {

namespace {

std::string upper(std::string_view text) { return host::upper_trimmed(text); }

}  // namespace

std::string render_totals(const sqlhost::Totals& t, std::string_view period, ReportFormat format,
                          int decimals) {
  const bool by_loan = t.by == sqlhost::TotalsBy::kLoan;
  const auto key = sqlhost::key_column(t.by);
  std::string text;
  switch (format) {
    case ReportFormat::kTable: {
      // As the entries' table: codes to the left, amounts to the right.
      const auto line = [&](std::string_view k, std::string_view employee, std::string_view entries,
                            std::string_view total) {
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
        text += by_loan ? fmt::format("{},{},{},{}\n", csv_field(row.key), csv_field(row.employee),
                                      row.entries, row.total)
                        : fmt::format("{},{},{}\n", csv_field(row.key), row.entries, row.total);
      };
      for (const auto& row : t.rows) line(row);
      line(t.all);
      break;
    }
    case ReportFormat::kJson: {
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
    fmt::print(err, "tavek report: {}\n", e.what());
    return exit_status::kNothingWritten;
  }
  out << render_totals(totals, options.period, options.format, options.decimals);
  out.flush();
  if (!out) {
    fmt::print(err, "tavek report: the report could not be written\n");
    return exit_status::kNothingWritten;
  }
  return exit_status::kOk;
}

void add_report(CLI::App& app, Runner& run) {
  auto o = std::make_shared<ReportOptions>();
  auto* command = app.add_subcommand(
      "report",
      "Totals of a liquidated period's entries, from what was stored, and its page for a browser");
  command->add_option("--db", o->db, "SQLite file or PostgreSQL URI")->required();
  command->add_option("--period", o->period, "the period (CPR) to report")->required();
  auto* by = add_choice(*command, "--by", o->by,
                        {{"concept", sqlhost::TotalsBy::kConcept},
                         {"class", sqlhost::TotalsBy::kClass},
                         {"employee", sqlhost::TotalsBy::kEmployee},
                         {"loan", sqlhost::TotalsBy::kLoan}},
                        "a total for each concept (the default), loan class, employee or loan");
  auto* format = add_choice(
      *command, "--format", o->format,
      {{"table", ReportFormat::kTable}, {"csv", ReportFormat::kCsv}, {"json", ReportFormat::kJson}},
      "totals as table (the default), csv or json");
  auto* decimals =
      command->add_option("--decimals", o->decimals, "decimals of the table's amounts (default 2)")
          ->check(CLI::Range(0, 8));
  auto* html =
      command
          ->add_option(
              "--html", o->html,
              "write the period's page, to look at in a browser, to this file (-: standard output)")
          ->check(output_name());
  command
      ->add_option("--details", o->details,
                   fmt::format("with --html: the first this many loans get their explanation and "
                               "schedule chart (default {}; 0: none)",
                               PageOptions::kDetailsLimit))
      ->check(CLI::Range(0, 1000000))
      ->needs(html);
  command->footer(fmt::format(
      "Each row counts the stored entries of its key and sums their amounts as stored; the last "
      "row (TOTAL in the table, an empty key in csv, \"total\" in json) is every entry of the "
      "period. A loan's class is its class in table msp. --decimals rounds the table's amounts "
      "for reading; csv and json carry them exactly.\n"
      "With --html the period's page is written to its file (mode 0600: it names employees and "
      "what they owe), and the totals are not written unless --by, --format or --decimals is "
      "given too. On the page, the first --details loans in loan order get the explanation of "
      "their amounts, as `tavek explain --db` tells it, and a chart of their schedule from the "
      "period on, until paid and at most {} periods, as `tavek schedule --db` projects it; "
      "nothing is written to the database. A loan whose explanation or schedule cannot be made "
      "gets a note saying why. A page that would replace the database or is a directory, and "
      "--html - with the totals (both on standard output), are refused (status {}); a page that "
      "cannot be written leaves the file that was there.\n"
      "{}\n",
      kChartPeriods, exit_status::kInputRefused, exit_status::kHelp));
  command->callback([&run, o, by, format, decimals] {
    o->totals_too = by->count() + format->count() + decimals->count() > 0;
    run = [o] { return run_report(*o, std::cout, std::cerr); };
  });
}

}  // namespace cli
