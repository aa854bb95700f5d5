// SPDX-License-Identifier: Apache-2.0
#include "commands_bench.h"

#include <fmt/format.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <stdexcept>

#include "payroll.h"
#include "payrolls/payroll_setup.h"
#include "sqlhost/database.h"
#include "sqlhost/schema.h"

namespace bench {

namespace {

namespace fs = std::filesystem;

// `tavek check`'s statuses for a payroll with warnings, and with errors:
// answers, as 0 is, not failures. The generated payroll has both (loans
// whose installment does not cover the interest, among others).
constexpr int kCheckWarnings = 7;
constexpr int kCheckErrors = 8;

const sqlhost::Table& table_named(std::string_view name) {
  for (const auto& t : sqlhost::tables())
    if (t.name == name) return t;
  throw std::logic_error(fmt::format("no table {}", name));
}

// The loans of `db` as a CSV file for `tavek import msp`: every column,
// named in the header, texts quoted, dates as stored (ISO), reals in their
// shortest exact form and no date as an empty field.
void write_loans_csv(const std::string& db, const fs::path& file) {
  const auto& msp = table_named("msp");
  std::string columns;
  // The same list serves as the header and as the SELECT below, so a field's place in the row
  // matches its column.
  for (const auto& c : msp.columns)
    columns += fmt::format("{}{}", columns.empty() ? "" : ",", c.name);
  // Binary, so that a line ends in a single newline on every platform.
  std::ofstream out{file, std::ios::binary};
  out << columns << '\n';
  const auto c = sqlhost::open_database(db);
  auto rows = c->scan(fmt::format("SELECT {} FROM msp ORDER BY n_prestamo", columns));
  std::string line;
  while (rows->next()) {
    line.clear();
    for (int i = 0; i < static_cast<int>(msp.columns.size()); ++i) {
      if (i > 0) line += ',';
      // The comma is already out, so a null leaves an empty field, while an empty text is written
      // as a pair of quotes.
      if (rows->is_null(i)) continue;
      switch (msp.columns[static_cast<std::size_t>(i)].kind) {
        case sqlhost::Kind::kText: {
          line += '"';
          // A quote inside a text is doubled: a"b is written as "a""b".
          for (const char ch : rows->text_view(i))
            line += ch == '"' ? std::string{"\"\""} : std::string{ch};
          line += '"';
          break;
        }
        case sqlhost::Kind::kDate:
          line += rows->text_view(i);
          break;
        case sqlhost::Kind::kInteger:
          line += fmt::format("{}", rows->integer(i));
          break;
        case sqlhost::Kind::kReal:
          // fmt gives the shortest digits that read back as the same double: 0.1 stays 0.1.
          line += fmt::format("{}", rows->real(i));
          break;
      }
    }
    out << line << '\n';
  }
  // Closing flushes what is still buffered, so a disk that fills up at the very end is caught by
  // the check below.
  out.close();
  if (!out) throw std::runtime_error(fmt::format("cannot write {}", file.string()));
}

// A single row in cuenta_concepto is enough for time_commands to run the journal.
bool has_account_map(const std::string& db) {
  auto rows = sqlhost::open_database(db)->query("SELECT count(*) FROM cuenta_concepto");
  return rows->next() && rows->integer(0) > 0;
}

}  // namespace

// The commands depend on their order: the loans are exported before any period is closed, since a
// close posts to them, and the entries, the reports and the close come after the `liquidate` whose
// results they use. An exception from one command ends the whole series, and the lines gathered so
// far are lost.
std::vector<CommandLine> time_commands(const std::string& tavek, const std::string& db,
                                       const std::string& empty, std::size_t loans,
                                       const fs::path& dir) {
  // Each child truncates this log as it starts, so after a failure it holds the output of the
  // command that failed.
  const auto log = (dir / "commands.log").string();
  const auto file = [&](std::string_view name) { return (dir / name).string(); };
  std::vector<CommandLine> lines;
  // The command's args for one period, run for each period of the payroll.
  const auto each_period =
      [&](std::string command,
          const std::function<std::vector<std::string>(const std::string&)>& args,
          const std::vector<int>& answers = {0}) {
        // Two periods of 1.5 s and 2 s with peaks of 40 and 50 MiB give one line of 3.5 s and 50
        // MiB. The line is added only after the last period has succeeded.
        ChildRun all;
        for (const auto& period : payroll_periods()) {
          auto argv = args(period);
          argv.insert(argv.begin(), tavek);
          const auto one = run_child(argv, log, answers);
          all.seconds += one.seconds;
          all.peak_kib = std::max(all.peak_kib, one.peak_kib);
        }
        lines.push_back({std::move(command), all, ""});
      };

  // Before the run: the payroll looked at, and its entries seen.
  each_period("check --period",
              [&](const std::string& p) {
                return std::vector<std::string>{"check", "--db", db, "--period", p};
              },
              {0, kCheckWarnings, kCheckErrors});
  each_period("liquidate --dry-run", [&](const std::string& p) {
    return std::vector<std::string>{
        "liquidate", "--db",     db,    "--period", p,
        "--dry-run", "--format", "csv", "--out",    file("dry_run.csv")};
  });
  // The loans as they were generated, loaded into a payroll that has none.
  const auto csv = dir / "msp.csv";
  write_loans_csv(db, csv);
  write_payroll_without_loans(*sqlhost::open_database(empty));
  lines.push_back({"import msp",
                   run_child({tavek, "import", "--db", empty, "msp", csv.string()}, log),
                   fmt::format("{} loans", loans)});

  each_period("liquidate", [&](const std::string& p) {
    return std::vector<std::string>{"liquidate", "--db", db,      "--period",         p,
                                    "--format",  "csv",  "--out", file("entries.csv")};
  });
  each_period("entries", [&](const std::string& p) {
    return std::vector<std::string>{"entries",  "--db", db,      "--period",        p,
                                    "--format", "csv",  "--out", file("stored.csv")};
  });
  each_period("report --by class", [&](const std::string& p) {
    return std::vector<std::string>{"report", "--db", db, "--period", p, "--by", "class"};
  });
  each_period("report --html", [&](const std::string& p) {
    return std::vector<std::string>{"report", "--db",           db, "--period", p,
                                    "--html", file("page.html")};
  });
  // Changes the line pushed last, so it must directly follow the report --html call.
  lines.back().note = "its default details";
  if (has_account_map(db)) {
    each_period("journal --draft", [&](const std::string& p) {
      return std::vector<std::string>{"journal", "--db",    db,      "--period",
                                      p,         "--draft", "--out", file("journal.csv")};
    });
  } else {
    // A line without a run: print_commands shows its note in place of the figures.
    lines.push_back({"journal --draft", std::nullopt,
                     "not run: the payroll has no account map (cuenta_concepto)"});
  }
  each_period("close", [&](const std::string& p) {
    return std::vector<std::string>{"close", "--db", db, "--period", p};
  });

  // After payday: the next periods open, a borrower's statement and what is
  // owed, which runs them dry.
  for (const auto& type : sqlhost::kPayrollTypes)
    run_child({tavek, "periods", "--db", db, "--add-next", std::string{type.tipo_nomina}}, log);
  // A loan from the middle of the payroll: 1000 loans give 1000 / 2 + 1 = 501, so P00000501. The
  // statement needs that loan in `db`, so `loans` has to be the number the payroll was generated
  // with.
  const auto loan = fmt::format("P{:08}", loans / 2 + 1);
  lines.push_back(
      {"statement --loan",
       run_child({tavek, "statement", "--db", db, "--loan", loan, "--format", "json"}, log),
       "one loan"});
  lines.push_back(
      {"report --outstanding",
       run_child({tavek, "report", "--db", db, "--outstanding", "--format", "csv"}, log), ""});
  return lines;
}

void print_commands(const std::vector<CommandLine>& lines) {
  // The whole name is compared, so liquidate --dry-run, which comes earlier in the list, is not
  // taken for the run.
  const auto run = std::ranges::find(lines, std::string{"liquidate"}, &CommandLine::command);
  // 0 stands for no run to compare with; the ratio is then printed as 0.00 and nothing is divided
  // by it.
  const double liquidate = run != lines.end() && run->run ? run->run->seconds : 0;
  fmt::print("  {:<24} {:>9} {:>9} {:>11}\n", "tavek", "seconds", "peak MiB", "/ liquidate");
  for (const auto& line : lines) {
    if (!line.run) {
      fmt::print("  {:<24} {}\n", line.command, line.note);
      continue;
    }
    // With a run of 2 s, a command of 3 s and 51200 KiB prints 3.00, 50.0 and 1.50; the liquidate
    // line itself prints 1.00.
    fmt::print("  {:<24} {:>9.2f} {:>9.1f} {:>11.2f}{}\n", line.command, line.run->seconds,
               static_cast<double>(line.run->peak_kib) / 1024,
               liquidate > 0 ? line.run->seconds / liquidate : 0.0,
               line.note.empty() ? "" : fmt::format("   ({})", line.note));
  }
}

}  // namespace bench
