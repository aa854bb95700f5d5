// SPDX-License-Identifier: Apache-2.0
// A payroll of 100 000 loans through the `tavek` program, on one thread and
// on every core: the same entries, each loan's entries whole and in order,
// and memory that does not grow with the number of loans. And the program
// that runs payrolls has no test hooks.
//
// The program under load is an optimised build, named by TAVEK_LOAD_BINARY
// (scripts/test.sh gives build/release-tests'): a sanitizer's own bookkeeping
// would hide the program's memory and take minutes. Without it, a
// sanitized build skips the test and any other build runs its own program.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <sstream>

#include "sqlhost/payroll_support.h"
#include "sqlhost/schema.h"
#include "sqlhost/test_support.h"

namespace sqlhost {
namespace {

constexpr const char* kPeriod = "2024-02-MEN";

std::optional<std::filesystem::path> program_under_load() {
  if (const char* binary = std::getenv("TAVEK_LOAD_BINARY"); binary != nullptr && *binary != '\0')
    return std::filesystem::path{binary};
  if (TAVEK_SANITIZED) return std::nullopt;
  return std::filesystem::path{TAVEK_BINARY};
}

// Whether every table of two SQLite databases holds the same rows, compared
// by the database itself; the first table that differs otherwise.
::testing::AssertionResult same_tables(const std::string& a, const std::string& b) {
  const auto db = open_database(a);
  db->execute("ATTACH DATABASE $1 AS other", std::array<Value, 1>{b});
  for (const auto& table : tables()) {
    for (const auto& [from, to] : {std::pair{"main", "other"}, std::pair{"other", "main"}}) {
      auto rows =
          db->query(fmt::format("SELECT count(*) FROM (SELECT * FROM {0}.{2} EXCEPT "
                                "SELECT * FROM {1}.{2})",
                                from, to, table.name));
      rows->next();
      if (rows->integer(0) != 0)
        return ::testing::AssertionFailure()
               << table.name << ": " << rows->integer(0) << " rows of "
               << (std::string_view{from} == "main" ? a : b) << " are not in the other";
    }
  }
  return ::testing::AssertionSuccess();
}

testing::Ended liquidate(const std::filesystem::path& binary, const std::string& db,
                         std::vector<std::string> more = {}) {
  std::vector<std::string> args{"liquidate", "--db", db, "--period", kPeriod, "--format", "csv"};
  args.insert(args.end(), more.begin(), more.end());
  return testing::Process{{.binary = binary, .args = std::move(args)}}.wait();
}

TEST(Load, AHundredThousandLoansGiveTheSameEntriesOnOneCoreAndOnEvery) {
  const auto binary = program_under_load();
  if (!binary) GTEST_SKIP() << "set TAVEK_LOAD_BINARY to an optimised tavek (scripts/test.sh does)";
  // The demo payroll with 20 000 more monthly loans, and with 100 000: the
  // same loans and 80 000 more. The one on every core gets a copy of the
  // large one, since a run stores installments.
  const testing::TempDir dir;
  const auto small = (dir.path() / "small.sqlite").string();
  const auto one = (dir.path() / "one.sqlite").string();
  const auto every = (dir.path() / "every.sqlite").string();
  {
    const auto db = open_database(small, OpenMode::kCreate);
    testing::create_demo(*db);
    testing::add_loans(*db, 20'000);
  }
  std::filesystem::copy_file(small, one);
  testing::add_loans(*open_database(one), 80'000, "MEN", 20'001);
  std::filesystem::copy_file(one, every);

  const auto on_small = liquidate(*binary, small);
  ASSERT_EQ(on_small.exit_status, 0) << on_small.err;
  const auto on_one = liquidate(*binary, one, {"--threads", "1"});
  ASSERT_EQ(on_one.exit_status, 0) << on_one.err;
  const auto on_every = liquidate(*binary, every);  // one thread per core
  ASSERT_EQ(on_every.exit_status, 0) << on_every.err;

  // The same entries, written in the same order, and the same database.
  EXPECT_TRUE(on_one.out == on_every.out) << "the entries differ";
  EXPECT_TRUE(same_tables(one, every));

  // Each loan's entries whole and in order: numbered from 1 without a gap,
  // in the class's order of interest, capital and surcharge, each at most
  // once; and as many as the program showed.
  auto rows = open_database(every)->query(
      "SELECT l.n_prestamo, l.orden, l.concepto, c.cpto_i, c.cpto_k, c.cpto_adic "
      "FROM liquidacion l JOIN msp m ON m.n_prestamo = l.n_prestamo "
      "JOIN cmp c ON c.clase = m.clase WHERE l.periodo = '2024-02-MEN' "
      "ORDER BY l.n_prestamo, l.orden");
  std::size_t entries = 0, loans = 0, faults = 0;
  std::string loan;
  std::int64_t expected_orden = 0;
  int next_kind = 0;  // 0 interest, 1 capital, 2 surcharge
  while (rows->next()) {
    ++entries;
    if (rows->text(0) != loan) {
      loan = rows->text(0);
      ++loans;
      expected_orden = 1;
      next_kind = 0;
    } else {
      ++expected_orden;
    }
    int kind = next_kind;
    while (kind < 3 && rows->text(3 + kind) != rows->text(2)) ++kind;
    if (rows->integer(1) != expected_orden || kind == 3) {
      if (++faults <= 5)
        ADD_FAILURE() << "loan " << loan << ": entry " << rows->integer(1) << " " << rows->text(2)
                      << " out of place";
    }
    next_kind = kind + 1;
  }
  EXPECT_EQ(faults, 0U);
  EXPECT_GT(loans, 50'000U);
  std::size_t lines = 0;
  for (const char c : on_every.out) lines += c == '\n' ? 1 : 0;
  EXPECT_EQ(lines, entries + 1);  // and the header

  // Memory: five times the loans in at most half as much again.
  const auto [low, high] = std::minmax(on_small.max_rss_kb, on_every.max_rss_kb);
  EXPECT_LE(static_cast<double>(high), 1.5 * static_cast<double>(low))
      << "20 000 loans: " << on_small.max_rss_kb << " kB, 100 000 loans: " << on_every.max_rss_kb
      << " kB";
  RecordProperty("max_rss_kb_20000", std::to_string(on_small.max_rss_kb));
  RecordProperty("max_rss_kb_100000", std::to_string(on_every.max_rss_kb));
}

// The fault tests' hooks exist in test builds only: in the program that runs
// payrolls, a stray TAVEK_TEST_STOP_AFTER or TAVEK_TEST_KILL_AFTER in the
// environment neither freezes a run holding the write lock nor kills it
// before its commit.
TEST(Load, TheProgramThatRunsPayrollsHasNoTestHooks) {
  const auto binary = program_under_load();
  if (!binary) GTEST_SKIP() << "set TAVEK_LOAD_BINARY to an optimised tavek (scripts/test.sh does)";
  if (std::getenv("TAVEK_LOAD_BINARY") == nullptr && TAVEK_TEST_HOOKS)
    GTEST_SKIP() << "this build's own program has the test hooks";
  const testing::TempDir dir;
  const auto db = (dir.path() / "payroll.sqlite").string();
  testing::create_demo(*open_database(db, OpenMode::kCreate));
  for (const auto* hook : {"TAVEK_TEST_STOP_AFTER=1", "TAVEK_TEST_KILL_AFTER=1"}) {
    SCOPED_TRACE(hook);
    testing::Process run{
        {.binary = *binary, .args = {"liquidate", "--db", db, "--period", kPeriod}, .env = {hook}}};
    // A stopped run would be seen stopped here, a killed one ended by SIGKILL.
    ASSERT_FALSE(run.wait_stopped()) << "the run stopped itself";
    const auto ended = run.wait();
    EXPECT_EQ(ended.signal, 0);
    EXPECT_EQ(ended.exit_status, 0) << ended.err;
  }
}

}  // namespace
}  // namespace sqlhost
