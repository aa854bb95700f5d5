// SPDX-License-Identifier: Apache-2.0
#include "history_command.h"

#include <fmt/format.h>
#include <fmt/ostream.h>

#include <nlohmann/json.hpp>
#include <ostream>
#include <vector>

#include "cli/exit_status.h"
#include "output_files.h"
#include "sqlhost/audit.h"
#include "sqlhost/database.h"
#include "sqlhost/schema.h"

namespace cli {

namespace {

// A JSON text as stored, parsed; a text that is not JSON stays a text.
nlohmann::json parsed(const std::string& text) {
  // With exceptions switched off (the last argument), text that does not parse comes back as a
  // discarded value instead of a throw, so one odd row cannot stop the listing. `{"rows":3}`
  // becomes an object, while `abc` becomes the JSON string "abc".
  auto value = nlohmann::json::parse(text, nullptr, false);
  return value.is_discarded() ? nlohmann::json(text) : value;
}

// Gives `ana as payroll` when the row has a database user, and plain `ana` when that is empty.
// Only the table and CSV join the two; JSON keeps them as separate members.
std::string who(const sqlhost::AuditRow& row) {
  if (row.db_user.empty()) return row.user;
  return fmt::format("{} as {}", row.user, row.db_user);
}

void print_history(std::ostream& out, ListFormat format,
                   const std::vector<sqlhost::AuditRow>& rows) {
  // JSON is built whole and printed once, so a history without rows still prints a valid document,
  // `[]`.
  if (format == ListFormat::kJson) {
    auto all = nlohmann::json::array();
    for (const auto& row : rows)
      all.push_back({{"id", row.id},
                     {"at", row.at},
                     {"user", row.user},
                     {"db_user", row.db_user},
                     {"command", row.command},
                     {"loan", row.loan},
                     {"period", row.period},
                     {"options", parsed(row.options)},
                     {"changes", parsed(row.changes)}});
    fmt::print(out, "{}\n", all.dump(2));
    return;
  }
  std::vector<std::vector<std::string>> lines;
  for (const auto& row : rows) {
    std::vector<std::string> line{
        fmt::format("{}", row.id), row.at, who(row), row.command, row.loan, row.period};
    if (format == ListFormat::kCsv) line.push_back(row.options);
    line.push_back(row.changes);
    lines.push_back(std::move(line));
  }
  // The header repeats the condition used for the rows above: CSV has eight columns, with the
  // options between period and changes, and the table has seven. Change both places together or
  // the columns shift.
  std::vector<std::string> header{"id", "at", "who", "command", "loan", "period"};
  if (format == ListFormat::kCsv) header.emplace_back("options");
  header.emplace_back("changes");
  print_rows(out, format, header, lines);
}

}  // namespace

int run_history(const HistoryOptions& options, std::ostream& out, std::ostream& err) {
  std::vector<sqlhost::AuditRow> rows;
  try {
    const auto db = sqlhost::open_database(options.db);
    sqlhost::require_schema(*db);
    rows = sqlhost::read_audit(*db, {.loan = options.loan, .period = options.period});
  } catch (const sqlhost::DbError& e) {
    fmt::print(err, "tavek history: {}\n", e.what());
    return exit_status::kNothingWritten;
  }
  // The connection is closed by now, since it lived in the try block. Nothing was written to the
  // database, so failed output gives kNothingWritten rather than kOutputFailed.
  const auto failure = write_to_output(
      out, "the history", [&](std::ostream& to) { print_history(to, options.format, rows); });
  if (failure.empty()) return exit_status::kOk;
  fmt::print(err, "tavek history: {}\n", failure);
  return exit_status::kNothingWritten;
}

}  // namespace cli
