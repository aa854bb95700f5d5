// SPDX-License-Identifier: Apache-2.0
// The commands that look at a payroll and at a liquidated period, end to end
// on both engines: `tavek check` and its exit statuses, the warnings
// `liquidate` gives before its run, `tavek entries` against the output of the
// run that wrote the period, and `tavek report` against the stored entries.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "sqlhost/stored_entries.h"
#include "sqlhost/test_support.h"

namespace sqlhost {
namespace {

using testing::run_tavek;
using testing::RunResult;
using testing::TestDatabase;

// The demo's monthly period, with 24 loans. A fresh demo has it open, so tests that need stored
// entries liquidate it first.
constexpr const char* kMonthly = "2024-02-MEN";

// Opened in binary mode so that line ends are compared as written. A file that cannot be opened
// reads as an empty string.
std::string read_file(const std::filesystem::path& path) {
  std::ifstream in{path, std::ios::binary};
  return {std::istreambuf_iterator<char>{in}, {}};
}

// The newline at the end of a text does not add an empty line: "a\nb\n" gives two lines, and an
// empty text gives none.
std::vector<std::string> lines_of(const std::string& text) {
  std::istringstream in{text};
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The search goes on one character after each match, so overlapping matches count too: "aa" occurs
// twice in "aaa".
std::size_t count_of(const std::string& text, std::string_view part) {
  std::size_t n = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

class ReviewTest : public testing::DemoPayrollTest {
 protected:
  RunResult tavek(std::vector<std::string> args) {
    // The database goes in right after the command, turning check --period X into check --db D
    // --period X. The list must therefore hold at least the command.
    args.insert(args.begin() + 1, {"--db", db()});
    return run_tavek(args);
  }
};

INSTANTIATE_TEST_SUITE_P(Sqlite, ReviewTest, ::testing::Values(Engine::kSqlite),
                         testing::EngineName{});
INSTANTIATE_TEST_SUITE_P(Pg, ReviewTest, ::testing::Values(Engine::kPostgres),
                         testing::EngineName{});

// --- tavek check -------------------------------------------------------------------

TEST_P(ReviewTest, CheckTellsErrorsFromWarningsInItsLinesAndItsStatus) {
  // The demo has one loan without a balance row: a warning.
  const auto warned = tavek({"check", "--period", kMonthly});
  // The statuses of a check step up with what it finds: 0 for nothing, 7 for warnings alone, 8 as
  // soon as there is an error. An unknown period gives 6.
  EXPECT_EQ(warned.status, 7) << warned.err;
  EXPECT_EQ(lines_of(warned.out),
            (std::vector<std::string>{
                "warning: saldo P24012/K300 saldo: the loan has no balance row on its capital "
                "concept K300: its balance reads 0, so it bears no interest and no capital is "
                "deducted"}));
  EXPECT_NE(warned.err.find("period 2024-02-MEN: 0 errors, 1 warning"), std::string::npos);

  // A balance of 1 on the capital concept K300 is enough to settle the only finding, so the output
  // must now be empty.
  connect()->execute(
      "INSERT INTO saldo (n_prestamo, concepto, saldo) VALUES ('P24012', 'K300', 1)");
  const auto clean = tavek({"check", "--period", kMonthly});
  EXPECT_EQ(clean.status, 0) << clean.out << clean.err;
  EXPECT_EQ(clean.out, "");

  // A warning and an error: the error first, whatever the order of the rules.
  connect()->execute("UPDATE msp SET calendar = 'x' WHERE n_prestamo = 'P24001'");
  // This is the error of the pair; the calendar set just before is only a warning, since an
  // unknown value is read as 30/360.
  connect()->execute("UPDATE variable_concepto SET valor = '12' WHERE variable = 'MSP:NPer'");
  const auto both = tavek({"check", "--period", kMonthly});
  EXPECT_EQ(both.status, 8) << both.err;
  const auto lines = lines_of(both.out);
  ASSERT_GE(lines.size(), 2U) << both.out;
  // rfind with position 0 can match only at the start of the line, which makes it a prefix test.
  // The wording after the colon is left open.
  EXPECT_EQ(lines.front().rfind("error: variable_concepto I100/MSP:NPer valor: ", 0), 0U)
      << both.out;
  EXPECT_EQ(lines.back(),
            "warning: msp P24001 calendar: \"x\" is not J, C or blank: it is read as 30/360");

  const auto json = tavek({"check", "--period", kMonthly, "--format", "json"});
  EXPECT_EQ(json.status, 8);
  EXPECT_NE(json.out.find("\"rule\": \"variable-cut\""), std::string::npos) << json.out;

  const auto unknown = tavek({"check", "--period", "1999-01-XX"});
  EXPECT_EQ(unknown.status, 6);
  EXPECT_NE(unknown.err.find("the period \"1999-01-XX\" does not exist"), std::string::npos);
}

// The loans' calls on the threads asked for, with what one thread finds; a
// count of threads that is none is refused before anything is read.
TEST_P(ReviewTest, CheckRunsTheCallsOnTheThreadsAskedFor) {
  connect()->execute("UPDATE variable_concepto SET valor = '12' WHERE variable = 'MSP:NPer'");
  const auto one = tavek({"check", "--period", kMonthly, "--threads", "1"});
  EXPECT_EQ(one.status, 8) << one.err;
  EXPECT_NE(one.out.find("error: "), std::string::npos) << one.out;
  for (const char* threads : {"3", "64"}) {
    const auto many = tavek({"check", "--period", kMonthly, "--threads", threads});
    EXPECT_EQ(many.status, one.status) << many.err;
    EXPECT_EQ(many.out, one.out);
  }
  const auto none = tavek({"check", "--period", kMonthly, "--threads", "0"});
  EXPECT_EQ(none.status, 2) << none.err;
  EXPECT_EQ(none.out, "");
}

// A check reads: it finds what it finds on a database it may not write, and
// beside a writer that holds the database, while a dry run still takes the
// locks of the run it rehearses. On SQLite the writer holds the write lock
// (a check that took it would wait the busy timeout out and fail); on
// PostgreSQL the check runs as a role granted nothing but SELECT.
TEST_P(ReviewTest, CheckOfAPeriodNeedsNoRightToWrite) {
  connect()->execute("UPDATE variable_concepto SET valor = '12' WHERE variable = 'MSP:NPer'");
  connect()->execute(
      "INSERT INTO prestamo_salto (n_prestamo, periodo, motivo, registrado) "
      "VALUES ('P24001', '2024-02-MEN', 'on leave', '2024-01-20T10:00:00Z')");
  const auto writable = tavek({"check", "--period", kMonthly, "--threads", "3"});
  ASSERT_EQ(writable.status, 8) << writable.err;
  ASSERT_NE(writable.out, "");

  const auto owner = connect();
  auto reader_db = db();
  std::optional<Transaction> held;
  std::optional<std::string> role;
  if (GetParam() == Engine::kSqlite) {
    owner->begin_write();
    held.emplace(*owner);
  } else {
    auto name = owner->query("SELECT current_database()");
    ASSERT_TRUE(name->next());
    role = fmt::format("reader_{}", name->text(0));
    name.reset();
    owner->execute(fmt::format("CREATE ROLE {} LOGIN", *role));
    owner->execute(fmt::format("GRANT SELECT ON ALL TABLES IN SCHEMA public TO {}", *role));
    const auto user = reader_db.find("user=postgres");
    ASSERT_NE(user, std::string::npos) << reader_db;
    reader_db.replace(user, 13, "user=" + *role);
  }
  struct Dropped {
    Connection& owner;
    const std::optional<std::string>& role;
    ~Dropped() {
      if (!role) return;
      try {
        owner.execute(fmt::format("DROP OWNED BY {}", *role));
        owner.execute(fmt::format("DROP ROLE {}", *role));
      } catch (const DbError& e) {
        ADD_FAILURE() << e.what();
      }
    }
  } dropped{*owner, role};

  for (const char* threads : {"1", "3"}) {
    SCOPED_TRACE(threads);
    const auto read_only =
        run_tavek({"check", "--db", reader_db, "--period", kMonthly, "--threads", threads});
    EXPECT_EQ(read_only.status, writable.status) << read_only.err;
    EXPECT_EQ(read_only.out, writable.out);
    EXPECT_EQ(read_only.err, writable.err);
  }
  const auto dry_run =
      run_tavek({"liquidate", "--db", reader_db, "--period", kMonthly, "--dry-run"});
  EXPECT_NE(dry_run.status, 0) << dry_run.out;
  EXPECT_NE(dry_run.err.find(GetParam() == Engine::kSqlite ? "locked" : "permission denied"),
            std::string::npos)
      << dry_run.err;
}

// --- liquidate's warnings -------------------------------------------------------------

TEST_P(ReviewTest, LiquidateGivesTheCheckWarningsOnceBeforeItsSummary) {
  // No balance for any loan of the month: 24 findings of one rule, of which
  // the first few are shown and the rest counted.
  connect()->execute(
      "DELETE FROM saldo WHERE n_prestamo IN (SELECT n_prestamo FROM msp WHERE tipo_nomina = "
      "'MEN')");
  const auto run = tavek({"liquidate", "--period", kMonthly, "--threads", "4", "--trace",
                          file("trace.txt").string(), "--out", file("entries.txt").string()});
  ASSERT_EQ(run.status, 0) << run.err;
  // Of the 24 findings, 5 are printed and the other 19 are summed up in one line, so no finding
  // goes uncounted.
  EXPECT_EQ(count_of(run.err, "warning: saldo "), 5U) << run.err;
  EXPECT_EQ(count_of(run.err, "saldo P24001/K100 saldo"), 1U) << run.err;
  EXPECT_EQ(count_of(run.err, "... and 19 more like it (no-balance"), 1U) << run.err;
  // Tracing is off for every interest concept of the demo.
  EXPECT_EQ(count_of(run.err, "a trace is asked for, but no interest concept"), 1U) << run.err;
  // All of them before the run's summary.
  EXPECT_LT(run.err.rfind("warning: "), run.err.find("period 2024-02-MEN: 24 loans")) << run.err;

  // Turning tracing on for the single concept I100 must silence the warning, as it is meant for
  // runs where no interest concept is traced.
  connect()->execute(
      "INSERT INTO variable_concepto (concepto, variable, valor) VALUES ('I100', 'MSP:TAVEK', "
      "'1')");
  const auto traced = tavek({"liquidate", "--period", kMonthly, "--trace",
                             file("trace.txt").string(), "--out", file("entries.txt").string()});
  ASSERT_EQ(traced.status, 0) << traced.err;
  EXPECT_EQ(count_of(traced.err, "a trace is asked for"), 0U) << traced.err;
}

// --- tavek entries ----------------------------------------------------------------------

TEST_P(ReviewTest, EntriesPrintAPeriodByteForByteAsItsRunDid) {
  for (const auto* format : {"table", "csv", "json", "jsonl"}) {
    SCOPED_TRACE(format);
    const auto ran = file(fmt::format("run.{}", format));
    // The period is liquidated anew for each format, on three threads, so the bytes compared also
    // show that the stored entries keep the order in which the run printed them.
    const auto run = tavek({"liquidate", "--period", kMonthly, "--threads", "3", "--format", format,
                            "--out", ran.string()});
    ASSERT_EQ(run.status, 0) << run.err;
    const auto again = file(fmt::format("again.{}", format));
    const auto entries =
        tavek({"entries", "--period", kMonthly, "--format", format, "--out", again.string()});
    ASSERT_EQ(entries.status, 0) << entries.err;
    EXPECT_EQ(read_file(again), read_file(ran));
    // And on standard output.
    const auto shown = tavek({"entries", "--period", kMonthly, "--format", format});
    ASSERT_EQ(shown.status, 0) << shown.err;
    EXPECT_EQ(shown.out, read_file(ran));
  }
}

TEST_P(ReviewTest, EntriesRefuseAnUnknownPeriodAndAnOutThatIsTheDatabase) {
  const auto unknown = tavek({"entries", "--period", "1999-01-XX"});
  EXPECT_EQ(unknown.status, 6);
  EXPECT_EQ(unknown.out, "");
  // A period not liquidated yet has no entries: the header alone.
  const auto none = tavek({"entries", "--period", kMonthly, "--format", "csv"});
  EXPECT_EQ(none.status, 0) << none.err;
  EXPECT_EQ(none.out, "empleado,n_prestamo,concepto,valor\n");
  // Only on SQLite does db() name a file that --out could overwrite. The bytes are read before and
  // after, since a status of 6 alone would not show that the file was left alone.
  if (GetParam() == Engine::kSqlite) {
    const auto before = read_file(db());
    const auto over = tavek({"entries", "--period", kMonthly, "--out", db()});
    EXPECT_EQ(over.status, 6) << over.err;
    EXPECT_EQ(read_file(db()), before);
  }
}

// --- tavek report -------------------------------------------------------------------------

TEST_P(ReviewTest, ReportTotalsAreTheSumsOfTheStoredEntries) {
  ASSERT_EQ(tavek({"liquidate", "--period", kMonthly}).status, 0);
  const auto stored = read_stored_entries(*connect(), kMonthly);
  for (const auto* by : {"concept", "class", "employee", "loan"}) {
    SCOPED_TRACE(by);
    const auto csv = tavek({"report", "--period", kMonthly, "--by", by, "--format", "csv"});
    ASSERT_EQ(csv.status, 0) << csv.err;
    const auto lines = lines_of(csv.out);
    ASSERT_GE(lines.size(), 2U);
    // Each row's key, count and total, against the entries summed here.
    const bool by_loan = std::string_view{by} == "loan";
    // An ordered map, because the report lists its rows by ascending key and the expected text is
    // built by walking the map.
    std::map<std::string, std::pair<std::size_t, double>> expected;
    double all = 0;
    for (const auto& e : stored) {
      const auto& key = std::string_view{by} == "concept"    ? e.concepto
                        : std::string_view{by} == "class"    ? e.clase
                        : std::string_view{by} == "employee" ? e.empleado
                                                             : e.n_prestamo;
      auto& [count, total] = expected[key];
      ++count;
      // The sums are added in the order of the stored entries and compared as text at full
      // precision. Adding doubles in another order can change the last digits, and the grand total
      // likewise adds single entries, not the subtotals.
      total += e.valor;
      all += e.valor;
    }
    std::string rows;
    for (const auto& [key, sums] : expected) {
      std::string employee;
      if (by_loan) {
        // The report by loan has an extra column for the employee. The lookup always finds an
        // entry, since each key was taken from the same list.
        const auto e = std::ranges::find(stored, key, &StoredEntry::n_prestamo);
        employee = "," + e->empleado;
      }
      rows += fmt::format("{}{},{},{}\n", key, employee, sums.first, sums.second);
    }
    // The closing row has an empty key. By loan the employee is empty too, so the row starts with
    // two commas instead of one.
    rows += fmt::format("{},{},{}\n", by_loan ? "," : "", stored.size(), all);
    // Everything after the header line must match, so a surplus or missing row fails as well.
    EXPECT_EQ(csv.out.substr(csv.out.find('\n') + 1), rows);
  }
  // The table rounds for reading, as asked; json carries the amounts exactly.
  const auto table = tavek({"report", "--period", kMonthly, "--decimals", "3"});
  ASSERT_EQ(table.status, 0) << table.err;
  EXPECT_NE(table.out.find("S500                        1             4994.444\n"),
            std::string::npos)
      << table.out;
  EXPECT_EQ(lines_of(table.out).back().rfind("TOTAL", 0), 0U);
  const auto json = tavek({"report", "--period", kMonthly, "--format", "json"});
  EXPECT_NE(json.out.find("\"total\": 4994.444444444444"), std::string::npos) << json.out;
  // Nine decimals are refused as a usage mistake, status 2, whereas an unknown period gives 6 as
  // in the other commands.
  EXPECT_EQ(tavek({"report", "--period", kMonthly, "--decimals", "9"}).status, 2);
  EXPECT_EQ(tavek({"report", "--period", "1999-01-XX"}).status, 6);
}

// A period never liquidated has no totals, not totals of 0; one liquidated
// with nothing in it (a payroll type with no loans) has totals of 0.
TEST_P(ReviewTest, ReportRefusesAPeriodNeverLiquidatedAndTotalsAnEmptyLiquidation) {
  const auto db = connect();
  db->execute("INSERT INTO tnm (tipo_nomina, div_adic, mult_adic, dias_p) VALUES ('SEM', 1, 1, 7)");
  db->execute(
      "INSERT INTO cpr (periodo, tipo_nomina, f_ini, f_fin) "
      "VALUES ('2024-W06', 'SEM', '2024-02-05', '2024-02-11')");
  const testing::TempDir dir;
  const auto page = (dir.path() / "period.html").string();
  const struct {
    const char* name;
    std::vector<std::string> args;
    int status;
    std::string err;
  } cases[] = {
      {"the totals",
       {"report", "--period", kMonthly},
       9,
       "tavek report: period 2024-02-MEN has not been liquidated: it has no entries to total; "
       "liquidate it first\n"},
      {"the page",
       {"report", "--period", kMonthly, "--html", page},
       9,
       "tavek report: period 2024-02-MEN has not been liquidated\nno page of period 2024-02-MEN "
       "was written\n"},
      {"a dry run writes no liquidation",
       {"report", "--period", "2024-W06"},
       9,
       "tavek report: period 2024-W06 has not been liquidated: it has no entries to total; "
       "liquidate it first\n"},
  };
  ASSERT_EQ(tavek({"liquidate", "--period", "2024-W06", "--dry-run"}).status, 0);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto run = tavek(c.args);
    EXPECT_EQ(run.status, c.status) << run.err;
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, c.err);
  }
  EXPECT_FALSE(std::filesystem::exists(page));

  ASSERT_EQ(tavek({"liquidate", "--period", "2024-W06"}).status, 0);
  const auto empty = tavek({"report", "--period", "2024-W06", "--format", "csv"});
  EXPECT_EQ(empty.status, 0) << empty.err;
  EXPECT_EQ(empty.out, "concepto,entries,total\n,0,0\n");
}

}  // namespace
}  // namespace sqlhost
