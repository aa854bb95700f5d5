// SPDX-License-Identifier: Apache-2.0
#include "statement_command.h"

#include <fmt/format.h>
#include <fmt/ostream.h>

#include <nlohmann/json.hpp>
#include <ostream>

#include "cli/exit_status.h"
#include "host/text.h"
#include "output_files.h"
#include "quoting.h"
#include "sqlhost/database.h"

namespace cli {

namespace {

using sqlhost::LoanEvent;
using sqlhost::LoanStatement;
using sqlhost::StatementPeriod;

// Reads loan statements within one database snapshot and renders them as a fixed-width table, CSV,
// JSON or a single HTML page. run_statement first refuses an output that is the database or one of
// its side files, then reads all the loans, then has render_statements build the whole text in
// memory, and only then opens the output, so a failed read leaves an existing file as it was.
// Table and page show amounts with two decimals, while CSV and JSON carry the numbers unrounded. A
// new statement field has to be added to each renderer by hand.
std::string amount(double value) { return fmt::format("{:.2f}", value); }

// The name goes into the printed words, the CSV `line` column and the JSON `kind`, so changing it
// changes all of those outputs. Without a default label a compiler can warn about a Kind that was
// left out; such a value gives an empty view.
std::string_view kind_name(LoanEvent::Kind kind) {
  switch (kind) {
    case LoanEvent::Kind::kLedgerMovement:
      return "ledger";
  }
  return {};
}

// A movement as a line says it.
std::string event_words(const LoanEvent& e) {
  // Table and page share this sentence. It is plain text: html_loan escapes the finished string,
  // so markup added here would show up as literal characters.
  return fmt::format("{} {} movement {} {}: {} less {}, {}", host::iso_date_or_blank(e.date),
                     kind_name(e.kind), one_line(e.code), one_line(e.reference), amount(e.amount),
                     amount(e.amount_less),
                     e.counted ? "counted" : "not counted (no code and no reference)");
}

// Appends to `text` and never clears it, so that render_statements can put several loans one after
// another.
void table(std::string& text, const LoanStatement& s) {
  text += fmt::format("Loan {}, employee {}, class {} {}, payroll type {}\n", one_line(s.loan),
                      one_line(s.employee), one_line(s.loan_class), one_line(s.class_name),
                      one_line(s.payroll_type));
  text += fmt::format("Installment {}; capital concept {}{}\n", amount(s.installment),
                      s.capital_concept.empty() ? "(none)" : one_line(s.capital_concept),
                      s.balance_stored ? "" : " (no balance row: the run reads 0)");
  // Every cell arrives as text, which lets the headings, the blank cells and the amounts share one
  // format. The widths are minimums: a longer value is not cut but pushes the rest of its row to
  // the right.
  const auto line = [&](std::string_view period, std::string_view from, std::string_view to,
                        std::string_view opening, std::string_view capital,
                        std::string_view interest, std::string_view surcharge,
                        std::string_view closing) {
    text += fmt::format("{:<12} {:<10} {:<10} {:>16} {:>14} {:>14} {:>12} {:>16}\n", period, from,
                        to, opening, capital, interest, surcharge, closing);
  };
  line("PERIOD", "FROM", "TO", "OPENING", "CAPITAL", "INTEREST", "SURCHARGE", "CLOSING");
  line("OPENING", "", "", amount(s.opening), "", "", "", "");
  for (const auto& p : s.periods) {
    // The strings made here are temporaries that live until the call ends, long enough for the
    // views that `line` takes; `line` must not keep those views.
    line(one_line(p.period), host::iso_date_or_blank(p.from), host::iso_date_or_blank(p.to),
         amount(p.opening), amount(p.capital), amount(p.interest), amount(p.surcharge),
         amount(p.closing));
    for (const auto& e : p.events) text += "  " + event_words(e) + "\n";
  }
  line("TOTAL", "", "", amount(s.opening), amount(s.capital), amount(s.interest),
       amount(s.surcharge), amount(s.closing));
  // The table and the page leave this out when it is zero; CSV and JSON always carry it.
  if (s.adjustments != 0)
    text += fmt::format("Changed outside the closes: {}\n", amount(s.adjustments));
  // When the range stops before the last posted period, the closing above and the balance now
  // belong to different moments, and the suffix says so.
  text += fmt::format("Balance now {}{}\n", amount(s.balance_now),
                      s.to_last_posted ? "" : " (after later periods than those shown)");
  if (!s.other_events.empty()) {
    text += "Ledger movements outside the periods shown:\n";
    for (const auto& e : s.other_events) text += "  " + event_words(e) + "\n";
  }
}

// Nineteen columns shared by rows of different kinds; the `line` column tells which kind a row is.
// Each format string in csv has to yield nineteen fields too, so a new column means counting the
// commas in all of them again.
constexpr std::string_view kCsvHeader =
    "n_prestamo,empleado,clase,line,periodo,f_ini,f_fin,fecha,codigo,referencia,opening,capital,"
    "interest,surcharge,entries,closing,valor,valor_menos,counted\n";

void csv(std::string& text, const LoanStatement& s) {
  // Loan, employee and class are repeated on every row, so a row can be filtered or sorted without
  // losing track of its loan. They are quoted once, here.
  const auto head =
      fmt::format("{},{},{}", csv_field(s.loan), csv_field(s.employee), csv_field(s.loan_class));
  // Fills periodo, leaves f_ini and f_fin blank, fills fecha, codigo and referencia, then skips
  // the six columns from opening to closing so that the movement's own values land in valor,
  // valor_menos and counted.
  const auto event = [&](const LoanEvent& e, std::string_view period) {
    text += fmt::format("{},{},{},,,{},{},{},,,,,,,{},{},{}\n", head, kind_name(e.kind),
                        csv_field(period), host::iso_date_or_blank(e.date), csv_field(e.code),
                        csv_field(e.reference), e.amount, e.amount_less, e.counted ? 1 : 0);
  };
  // Six blanks after the word `opening` bring the value to the eleventh column, the one headed
  // opening.
  text += fmt::format("{},opening,,,,,,,{},,,,,,,,\n", head, s.opening);
  for (const auto& p : s.periods) {
    text += fmt::format("{},period,{},{},{},,,,{},{},{},{},{},{},,,\n", head, csv_field(p.period),
                        host::iso_date_or_blank(p.from), host::iso_date_or_blank(p.to), p.opening,
                        p.capital, p.interest, p.surcharge, p.entries, p.closing);
    for (const auto& e : p.events) event(e, p.period);
  }
  // An empty periodo marks a movement that lies outside the periods shown.
  for (const auto& e : s.other_events) event(e, "");
  text += fmt::format("{},total,,,,,,,{},{},{},{},{},{},,,\n", head, s.opening, s.capital,
                      s.interest, s.surcharge, s.entries, s.closing);
  // Adjustments and the balance now have no columns of their own: both stand in the closing
  // column, and the `line` word tells them apart from a period's closing.
  text += fmt::format("{},adjustments,,,,,,,,,,,,{},,,\n", head, s.adjustments);
  text += fmt::format("{},now,,,,,,,,,,,,{},,,\n", head, s.balance_now);
}

// A braced list of pairs that each begin with a string becomes a JSON object, and ordered_json
// keeps the keys in the order written here.
nlohmann::ordered_json event_json(const LoanEvent& e) {
  return {{"kind", kind_name(e.kind)}, {"fecha", host::iso_date_or_blank(e.date)},
          {"codigo", e.code},          {"referencia", e.reference},
          {"valor", e.amount},         {"valor_menos", e.amount_less},
          {"counted", e.counted}};
}

// Texts go in as stored, without one_line or csv_field: dump in render_statements does the
// escaping and deals with bytes that are not UTF-8.
nlohmann::ordered_json json(const LoanStatement& s) {
  auto periods = nlohmann::ordered_json::array();
  for (const auto& p : s.periods) {
    // Declared inside the loop, so each period starts with an array of its own; it is moved into
    // the period below and not used again.
    auto events = nlohmann::ordered_json::array();
    for (const auto& e : p.events) events.push_back(event_json(e));
    periods.push_back({{"periodo", p.period},
                       {"f_ini", host::iso_date_or_blank(p.from)},
                       {"f_fin", host::iso_date_or_blank(p.to)},
                       {"opening", p.opening},
                       {"capital", p.capital},
                       {"interest", p.interest},
                       {"surcharge", p.surcharge},
                       {"entries", p.entries},
                       {"closing", p.closing},
                       {"events", std::move(events)}});
  }
  // Always present, as an empty array when there are none, so a reader need not test for the key.
  auto other = nlohmann::ordered_json::array();
  for (const auto& e : s.other_events) other.push_back(event_json(e));
  return {{"n_prestamo", s.loan},
          {"empleado", s.employee},
          {"clase", s.loan_class},
          {"class_name", s.class_name},
          {"tipo_nomina", s.payroll_type},
          {"capital_concept", s.capital_concept},
          {"installment", s.installment},
          {"balance_stored", s.balance_stored},
          {"opening", s.opening},
          {"periods", std::move(periods)},
          {"other_events", std::move(other)},
          {"total",
           {{"capital", s.capital},
            {"interest", s.interest},
            {"surcharge", s.surcharge},
            {"entries", s.entries}}},
          {"closing", s.closing},
          {"adjustments", s.adjustments},
          {"to_last_posted", s.to_last_posted},
          {"balance_now", s.balance_now}};
}

// Amounts on the page: two decimals, digits grouped by a thin space that
// never breaks a number across lines.
std::string page_amount(double value) {
  auto digits = fmt::format("{:.2f}", value);
  const auto point = digits.find('.');
  // Skips a minus sign, so that no separator is put between it and the first digit.
  const std::size_t first = digits[0] == '-' ? 1 : 0;
  // Works leftwards from the point, so an insertion never shifts a position still to be visited.
  // 1234567.50 has its point at 7: separators go in at 4 and then at 1, giving 1 234 567.50. For
  // -123456.00 the only one goes in at 4, since 4 > 1 + 3 is false.
  for (auto at = point; at > first + 3; at -= 3) digits.insert(at - 3, "\u202f");
  return digits;
}

std::string esc(std::string_view text) { return host::markup_escaped(text); }

// Appends one section with the same content as table. Texts such as codes and names pass through
// esc before they enter the markup, and a text field added here needs the same.
void html_loan(std::string& text, const LoanStatement& s) {
  text += "<section class=\"loan\">\n";
  text += fmt::format(
      "<h1>Loan {}</h1>\n<p>Employee {} &middot; class {} {} &middot; payroll "
      "type {} &middot; installment {}</p>\n",
      esc(s.loan), esc(s.employee), esc(s.loan_class), esc(s.class_name), esc(s.payroll_type),
      page_amount(s.installment));
  if (!s.balance_stored)
    text += "<p class=\"note\">No balance row on the capital concept: the run reads 0.</p>\n";
  text +=
      "<table>\n<thead><tr><th>Period</th><th>From</th><th>To</th><th>Opening</th>"
      "<th>Capital</th><th>Interest</th><th>Surcharge</th><th>Closing</th></tr></thead>\n<tbody>\n";
  // The label spans the three columns Period, From and To, so with five more cells the row fills
  // the eight of the heading.
  text += fmt::format(
      "<tr class=\"sum\"><td colspan=\"3\">Opening balance</td><td>{}</td><td></td><td></td>"
      "<td></td><td></td></tr>\n",
      page_amount(s.opening));
  // A movement takes one cell across all eight columns; a change in the number of columns has to
  // change this colspan as well.
  const auto event_row = [&](const LoanEvent& e) {
    text +=
        fmt::format("<tr class=\"event\"><td colspan=\"8\">{}</td></tr>\n", esc(event_words(e)));
  };
  for (const auto& p : s.periods) {
    text += fmt::format(
        "<tr><td>{}</td><td>{}</td><td>{}</td><td>{}</td><td>{}</td><td>{}</td><td>{}</td>"
        "<td>{}</td></tr>\n",
        esc(p.period), host::iso_date_or_blank(p.from), host::iso_date_or_blank(p.to),
        page_amount(p.opening), page_amount(p.capital), page_amount(p.interest),
        page_amount(p.surcharge), page_amount(p.closing));
    for (const auto& e : p.events) event_row(e);
  }
  // Also closes the table body and the table, so what follows stands below the table as paragraphs
  // and a list.
  text += fmt::format(
      "<tr class=\"sum\"><td colspan=\"3\">Total</td><td>{}</td><td>{}</td><td>{}</td><td>{}</td>"
      "<td>{}</td></tr>\n</tbody>\n</table>\n",
      page_amount(s.opening), page_amount(s.capital), page_amount(s.interest),
      page_amount(s.surcharge), page_amount(s.closing));
  if (s.adjustments != 0)
    text += fmt::format("<p>Changed outside the closes: {}</p>\n", page_amount(s.adjustments));
  text += fmt::format("<p class=\"now\">Balance now: {}{}</p>\n", page_amount(s.balance_now),
                      s.to_last_posted ? "" : " (after later periods than those shown)");
  if (!s.other_events.empty()) {
    text += "<p>Ledger movements outside the periods shown:</p>\n<ul>\n";
    for (const auto& e : s.other_events) text += "<li>" + esc(event_words(e)) + "</li>\n";
    text += "</ul>\n";
  }
  text += "</section>\n";
}

// One file, nothing fetched: its style is inside it, and its content
// security policy lets it load nothing. Printed on A4, each loan begins a
// page of its own and stays on one where it fits.
constexpr std::string_view kPageHead = R"(<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta http-equiv="Content-Security-Policy" content="default-src 'none'; style-src 'unsafe-inline'">
<title>Loan statement</title>
<style>
@page { size: A4; margin: 15mm; }
body { font-family: sans-serif; font-size: 10pt; color: #000; margin: 0 auto; max-width: 180mm; }
h1 { font-size: 14pt; margin: 0 0 4pt; }
table { border-collapse: collapse; width: 100%; }
th, td { padding: 2pt 4pt; border-bottom: 0.5pt solid #999; text-align: right; white-space: nowrap; }
th:nth-child(-n+3), td:nth-child(-n+3) { text-align: left; }
tr.event td { text-align: left; font-size: 9pt; color: #333; white-space: normal; }
tr.sum td { font-weight: bold; }
.note { color: #a00; }
section.loan { break-inside: avoid; page-break-inside: avoid; margin-bottom: 12mm; }
section.loan + section.loan { break-before: page; page-break-before: always; }
</style>
</head>
<body>
)";

}  // namespace

// An empty vector still gives a well-formed result: no text for the table, the header line alone
// for CSV, an empty `loans` array for JSON and a page without sections for HTML.
std::string render_statements(const std::vector<LoanStatement>& statements,
                              StatementFormat format) {
  std::string text;
  switch (format) {
    case StatementFormat::kTable:
      for (std::size_t i = 0; i < statements.size(); ++i) {
        // The blank line goes between loans only, not before the first or after the last.
        if (i > 0) text += "\n";
        table(text, statements[i]);
      }
      break;
    case StatementFormat::kCsv:
      // Written once for the whole output, not per loan, so the rows of all the loans form one CSV
      // table.
      text += kCsvHeader;
      for (const auto& s : statements) csv(text, s);
      break;
    case StatementFormat::kJson: {
      // The loans stand in an array even when there is one, so the shape of the output does not
      // depend on how many were asked for.
      auto loans = nlohmann::ordered_json::array();
      for (const auto& s : statements) loans.push_back(json(s));
      // A text that is not UTF-8 (SQLite keeps any bytes) shows U+FFFD.
      text = nlohmann::ordered_json{{"loans", std::move(loans)}}.dump(
                 2, ' ', false, nlohmann::json::error_handler_t::replace) +
             "\n";
      break;
    }
    case StatementFormat::kHtml:
      text += kPageHead;
      for (const auto& s : statements) html_loan(text, s);
      text += "</body>\n</html>\n";
      break;
  }
  return text;
}

int run_statement(const StatementOptions& options, std::ostream& out, std::ostream& err) {
  // Prints the message and hands the status back, so that a failure can be reported and returned
  // in one statement.
  const auto report = [&](std::string_view message, int status) {
    fmt::print(err, "tavek statement: {}\n", message);
    return status;
  };
  const bool to_file = !options.out.empty() && options.out != "-";
  // A PostgreSQL URI names no local file that --out could overwrite, so the check is for SQLite
  // paths only.
  if (to_file && !sqlhost::is_postgres_uri(options.db)) {
    // SQLite keeps its write-ahead log, shared memory and rollback journal beside the database
    // under these suffixes; the empty suffix is the database itself. With `--db pay.db`, an --out
    // of pay.db-wal is refused.
    for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
      const auto file = options.db + suffix;
      if (same_file(options.out, file))
        return report(
            fmt::format("--out {} is {}, the database or one of its files", options.out, file),
            exit_status::kInputRefused);
    }
  }
  // Declared outside the try block, since the statements are rendered after the connection is
  // gone.
  std::vector<LoanStatement> statements;
  try {
    const auto db = sqlhost::open_database(options.db);
    // One state of the database for every loan shown.
    db->begin_snapshot({});
    // Declared after `db` and so destroyed before it, while the connection still exists. It lasts
    // until the end of the try block and covers every read below.
    const sqlhost::Transaction read_only{*db};
    // An empty code becomes nullopt, which leaves that end of the range open.
    const sqlhost::StatementRange range{
        .from = options.from.empty() ? std::nullopt : std::optional{options.from},
        .to = options.to.empty() ? std::nullopt : std::optional{options.to}};
    // A given employee takes precedence, and options.loan is then not looked at.
    const auto loans = options.employee.empty() ? std::vector<std::string>{options.loan}
                                                : sqlhost::loans_of_employee(*db, options.employee);
    // Loans are gathered one by one, but a refusal or error on any of them leaves the try block,
    // so a partial set is never rendered.
    for (const auto& loan : loans) statements.push_back(sqlhost::read_statement(*db, loan, range));
  } catch (const sqlhost::StatementRefused& e) {
    // Handlers are tried in order: a refused request is caught here with its own status, and the
    // handler below takes the remaining exceptions.
    return report(e.what(), exit_status::kInputRefused);
  } catch (const std::exception& e) {
    return report(fmt::format("{}: {}", sqlhost::display_name(options.db), e.what()),
                  exit_status::kNothingWritten);
  }
  const auto text = render_statements(statements, options.format);
  try {
    if (to_file) {
      // It names the employee and what is owed: a new file is its owner's
      // alone; one written again keeps its permissions.
      OutputFile file{options.out, out, regular_file_mode(options.out).value_or(0600)};
      file.stream() << text;
      // Success is returned only after finish; an OutputError from it, or from opening the file,
      // ends in the handler below.
      file.finish();
      return exit_status::kOk;
    }
  } catch (const OutputError& e) {
    return report(fmt::format("the statement cannot be written: {}", e.what()),
                  exit_status::kNothingWritten);
  }
  // Reached only for standard output, since the file branch has returned by now. An empty string
  // means the text was written.
  if (const auto failure =
          write_to_output(out, "the statement", [&](std::ostream& o) { o << text; });
      !failure.empty())
    return report(failure, exit_status::kNothingWritten);
  return exit_status::kOk;
}

}  // namespace cli
