// SPDX-License-Identifier: Apache-2.0
// Any bytes as a CSV file that `tavek import` loads into a table of the
// payroll schema.
//
// The first byte chooses the table (its low seven bits, modulo the number of
// tables); when its high bit is set, the file starts with a header naming
// every column of that table in order, so that mutations spend their time on
// the rows. The rest is the file. The database is an in-memory SQLite one with
// the schema and the demo payroll, so that keys and references meet rows.
// Each input is imported twice: as it stands, and with its commas and
// semicolons swapped, read with `;` as the delimiter (as spreadsheets write
// CSV where the decimal mark is a comma).
//
// The import either writes rows or is refused; nothing else may escape it.
// - Refused: every problem reads "input.csv:LINE:COLUMN: reason" on one
//   line, LINE within the file and COLUMN from 1, and the database is as it
//   was: its table row for row, every other table as large.
// - Imported: the table holds exactly the rows it held and one new row per
//   record of the file after the header; no other table changed.
// After an import the new rows are taken out again, so every input starts
// from the same database.
#include <fmt/format.h>
#include <fmt/ranges.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "import/csv.h"
#include "sqlhost/database.h"
#include "sqlhost/demo.h"
#include "sqlhost/import.h"
#include "sqlhost/schema.h"

namespace {

using namespace sqlhost;

constexpr std::string_view kFile = "input.csv";

[[noreturn]] void fault(std::string_view what, std::string_view detail = {}) {
  std::fprintf(stderr, "csv import fault: %.*s\n%.*s\n", static_cast<int>(what.size()), what.data(),
               static_cast<int>(detail.size()), detail.data());
  std::abort();
}

Connection& database() {
  static const auto db = [] {
    auto connection = open_memory_database();
    connection->begin_write();
    Transaction transaction{*connection};
    init_schema(*connection);
    load_demo(*connection);
    transaction.commit();
    return connection;
  }();
  return *db;
}

// Every row of a table, in the order it was written (a table stored by its
// key has its rows in key order).
std::string dump(Connection& db, const Table& table) {
  std::string text;
  auto rows = db.query(fmt::format(
      "SELECT * FROM {} ORDER BY {}", table.name,
      table.stored_by_key ? fmt::format("{}", fmt::join(table.key, ", ")) : std::string{"rowid"}));
  while (rows->next()) {
    for (int c = 0; c < rows->column_count(); ++c) {
      text += rows->is_null(c) ? std::string{"NULL"} : fmt::format("{:?}", rows->text(c));
      text += c + 1 < rows->column_count() ? '|' : '\n';
    }
  }
  return text;
}

std::int64_t scalar(Connection& db, const std::string& sql) {
  auto rows = db.query(sql);
  rows->next();
  return rows->is_null(0) ? 0 : rows->integer(0);
}

// What the database holds: the rows of one table, and how many every table
// holds. An import writes to its own table only, so the rows of that table
// and the counts of the others tell whether anything else changed.
struct State {
  std::string rows;
  std::vector<std::int64_t> counts;
  friend bool operator==(const State&, const State&) = default;
};

State state_of(Connection& db, const Table& table) {
  State state{.rows = dump(db, table), .counts = {}};
  for (const auto& t : tables())
    state.counts.push_back(scalar(db, fmt::format("SELECT count(*) FROM {}", t.name)));
  return state;
}

// The demo payroll as every input finds it, table by table.
const std::vector<State>& baseline() {
  static const auto states = [] {
    std::vector<State> all;
    for (const auto& table : tables()) all.push_back(state_of(database(), table));
    return all;
  }();
  return states;
}

std::size_t line_count(std::string_view csv) {
  std::size_t lines = 1;
  for (std::size_t i = 0; i < csv.size(); ++i) {
    if (csv[i] == '\n' || (csv[i] == '\r' && (i + 1 == csv.size() || csv[i + 1] != '\n'))) ++lines;
  }
  return lines;
}

// "input.csv:LINE:COLUMN: reason", one line, LINE and COLUMN in range.
void check_problem(const std::string& problem, std::size_t lines) {
  if (problem.find_first_of("\r\n") != std::string::npos)
    fault("a problem spans more than one line", problem);
  if (!std::string_view{problem}.starts_with(fmt::format("{}:", kFile)))
    fault("a problem does not name the file", problem);
  std::size_t at = kFile.size() + 1;
  const auto number = [&] {
    std::size_t value = 0, digits = 0;
    while (at < problem.size() && problem[at] >= '0' && problem[at] <= '9') {
      value = value * 10 + static_cast<std::size_t>(problem[at++] - '0');
      ++digits;
    }
    if (digits == 0 || at >= problem.size() || problem[at] != ':')
      fault("a problem does not say line:column", problem);
    ++at;
    return value;
  };
  const auto line = number();
  const auto column = number();
  if (line < 1 || line > lines) fault("a problem's line is outside the file", problem);
  if (column < 1) fault("a problem's column is not counted from 1", problem);
  if (problem.size() < at + 2 || problem[at] != ' ') fault("a problem gives no reason", problem);
}

// Records of the file after its header, as the reader sees them.
std::size_t data_records(const std::string& csv, char delimiter) {
  std::istringstream in{csv};
  CsvReader reader{in, {}, delimiter};
  std::size_t records = 0;
  while (reader.next()) ++records;
  return records == 0 ? 0 : records - 1;
}

// Imports `csv` into `table` and checks what the import left.
void check_import(const Table& table, const std::string& csv, char delimiter) {
  const auto all = tables();
  auto& db = database();
  const auto& before = baseline()[static_cast<std::size_t>(&table - all.data())];
  // The rows an import adds are taken away again after it: those after the
  // last row before it, or, in a table stored by its key, those whose key
  // was not there.
  const auto key = fmt::format("{}", fmt::join(table.key, ", "));
  if (table.stored_by_key)
    db.execute(fmt::format("CREATE TEMP TABLE keys_before AS SELECT {} FROM {}", key, table.name));
  const auto last_row =
      table.stored_by_key ? 0 : scalar(db, fmt::format("SELECT max(rowid) FROM {}", table.name));
  const auto rows_before = scalar(db, fmt::format("SELECT count(*) FROM {}", table.name));

  std::istringstream in{csv};
  try {
    const auto written = import_csv(db, table, in, kFile, delimiter);
    const auto rows_after = scalar(db, fmt::format("SELECT count(*) FROM {}", table.name));
    if (rows_after != rows_before + static_cast<std::int64_t>(written))
      fault("the rows written are not the rows reported", csv);
    if (written != data_records(csv, delimiter))
      fault("a record of the file was not imported", csv);
    db.execute(table.stored_by_key
                   ? fmt::format("DELETE FROM {0} WHERE ({1}) NOT IN (SELECT {1} FROM keys_before)",
                                 table.name, key)
                   : fmt::format("DELETE FROM {} WHERE rowid > {}", table.name, last_row));
    if (state_of(db, table) != before) fault("the import changed rows it did not write", csv);
  } catch (const ImportError& e) {
    if (e.problems().empty() || e.problems().size() > kProblemsShown)
      fault("a refused import lists no problem, or too many", csv);
    const auto lines = line_count(csv);
    for (const auto& problem : e.problems()) check_problem(problem, lines);
    if (db.in_transaction()) fault("a refused import left its transaction open", csv);
    if (state_of(db, table) != before) fault("a refused import wrote to the database", e.what());
  } catch (const std::exception& e) {
    // The database is sound and at hand: every refusal names a row.
    fault("the import failed without naming a row", e.what());
  }
  if (table.stored_by_key) db.execute("DROP TABLE keys_before");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const auto all = tables();
  const auto& table = all[(data[0] & 0x7f) % all.size()];
  std::string csv;
  if ((data[0] & 0x80) != 0) {
    for (const auto& column : table.columns)
      csv += fmt::format("{}{}", csv.empty() ? "" : ",", column.name);
    csv += '\n';
  }
  csv.append(reinterpret_cast<const char*>(data) + 1, size - 1);
  check_import(table, csv, ',');

  for (auto& c : csv) {
    if (c == ',' || c == ';') c = c == ',' ? ';' : ',';
  }
  check_import(table, csv, ';');
  return 0;
}
