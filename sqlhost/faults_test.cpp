// Payroll runs that meet a fault, end to end through the `tavek` program on
// both engines: killed at a loan of the run, a ledger statement that fails
// midway, a lost connection, a ledger changed from another connection, a
// trace or an entries file that cannot be written, a full disk. Each test
// compares every table before and after: nothing lost, nothing half-written.
//
// The runs are stopped or killed at a loan of their choosing through the
// program's test hooks TAVEK_TEST_STOP_AFTER and TAVEK_TEST_KILL_AFTER (see
// cli/db_commands.cpp).
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <fstream>

#include "sqlhost/payroll_support.h"
#include "sqlhost/test_support.h"

namespace sqlhost {
namespace {

using testing::Ended;
using testing::Launch;
using testing::Process;

constexpr const char* kPeriod = "2024-02-MEN";
// Some blocks of loans, so that a run is stopped with blocks written and
// blocks to come.
constexpr std::size_t kLoans = 1500;

class FaultTest : public ::testing::TestWithParam<Engine> {
 protected:
  void SetUp() override {
    if (GetParam() == Engine::kPostgres && !testing::pg_cluster_uri())
      GTEST_SKIP() << "TAVEK_TEST_PG_URI is not set";
    database_ = payroll();
  }

  // The demo payroll and kLoans more monthly loans; tracing on for the
  // interest of housing and free-purpose loans.
  std::unique_ptr<testing::TestDatabase> payroll() const {
    auto database = std::make_unique<testing::TestDatabase>(GetParam());
    const auto db = database->open();
    testing::create_demo(*db);
    testing::add_loans(*db, kLoans);
    db->execute(
        "INSERT INTO variable_concepto (concepto, variable, valor) "
        "VALUES ('I100', 'MSP:TAVEK', '1'), ('I300', 'MSP:TAVEK', '1')");
    return database;
  }

  const std::string& db() const { return database_->db(); }
  std::unique_ptr<Connection> connect() const { return database_->open(); }
  std::filesystem::path file(std::string_view name) const { return database_->file(name); }
  std::string dump_now() const { return testing::dump(*connect()); }

  std::size_t loans_of_period() const {
    auto rows = connect()->query("SELECT count(*) FROM msp WHERE tipo_nomina = 'MEN'");
    rows->next();
    return static_cast<std::size_t>(rows->integer(0));
  }

  Launch liquidate(std::vector<std::string> more = {}) const {
    std::vector<std::string> args{"liquidate", "--db",     db(), "--period",
                                  kPeriod,     "--format", "csv"};
    args.insert(args.end(), more.begin(), more.end());
    return testing::tavek(std::move(args));
  }

  // The run as liquidate() launches it, stopped by the test hook once
  // `loans` loans are written into its transaction.
  static std::unique_ptr<Process> stopped_after(Launch launch, std::size_t loans) {
    launch.env.push_back(fmt::format("TAVEK_TEST_STOP_AFTER={}", loans));
    auto process = std::make_unique<Process>(launch);
    if (!process->wait_stopped()) {
      ADD_FAILURE() << "the run ended before it stopped: " << process->wait().err;
      return nullptr;
    }
    return process;
  }

  std::unique_ptr<testing::TestDatabase> database_;
};

INSTANTIATE_TEST_SUITE_P(Sqlite, FaultTest, ::testing::Values(Engine::kSqlite),
                         testing::EngineName{});
INSTANTIATE_TEST_SUITE_P(Pg, FaultTest, ::testing::Values(Engine::kPostgres),
                         testing::EngineName{});

// --- Killed -------------------------------------------------------------------

TEST_P(FaultTest, ARunKilledAtAnyLoanLeavesTheDatabaseAsItWas) {
  const auto reference = testing::memory_reference(*connect(), kPeriod);
  const auto before = dump_now();
  const auto loans = loans_of_period();
  const struct {
    const char* when;
    std::size_t after;
  } points[] = {
      {"early: the first block written", 1},
      {"midway", loans / 2},
      {"just before the commit: every block written", loans},
  };
  for (const auto& point : points) {
    SCOPED_TRACE(point.when);
    auto launch = liquidate({"--threads", "4", "--trace", file("trace.txt").string()});
    launch.env.push_back(fmt::format("TAVEK_TEST_KILL_AFTER={}", point.after));
    const auto run = Process{launch}.wait();
    ASSERT_EQ(run.signal, SIGKILL) << run.err;
    EXPECT_TRUE(testing::same_tables(before, dump_now()));
  }
  // Nothing of the killed runs is in the way of the next one.
  const auto run = Process{liquidate({"--threads", "4"})}.wait();
  ASSERT_EQ(run.exit_status, 0) << run.err;
  EXPECT_EQ(testing::stored_entries(*connect(), kPeriod), reference.entries);
}

// --- The ledger statement fails ----------------------------------------------

TEST_P(FaultTest, ALedgerStatementThatFailsMidwayStopsTheRunAndWritesNothing) {
  // The ledger becomes a view whose amounts cannot be worked out for one
  // housing loan (always liquidated, its ledger always read) in the third
  // block: its statement fails when it runs, after two blocks of loans are
  // written into the run's transaction.
  const auto c = connect();
  auto found = c->query(
      "SELECT n_prestamo, empleado FROM msp WHERE clase = 'VIV' AND n_prestamo > 'LM0001100' "
      "ORDER BY n_prestamo");
  ASSERT_TRUE(found->next());
  const auto failing = found->text(0);
  const auto loan = fmt::format("loan {}/{}:", found->text(1), failing);
  found.reset();
  c->execute(
      fmt::format("INSERT INTO lib (empleado, n_prestamo, fecha, codigo, valor, valor_menos, "
                  "referencia) SELECT empleado, n_prestamo, '2024-01-05', 'ABONO', 1000, 0, 'X' "
                  "FROM msp WHERE n_prestamo = '{}'",
                  failing));
  const auto before = dump_now();
  c->execute("ALTER TABLE lib RENAME TO lib_rows");
  // SQLite: abs() of the smallest integer overflows; PostgreSQL: a division by 0.
  const auto amount =
      GetParam() == Engine::kSqlite
          ? fmt::format(
                "valor + abs(CASE WHEN n_prestamo = '{}' THEN -9223372036854775807 - 1 "
                "ELSE 0 END)",
                failing)
          : fmt::format("valor / CASE WHEN n_prestamo = '{}' THEN 0 ELSE 1 END", failing);
  c->execute(fmt::format(
      "CREATE VIEW lib AS SELECT empleado, n_prestamo, fecha, codigo, {} AS valor, valor_menos, "
      "referencia FROM lib_rows",
      amount));

  // The default policy asks, and with no one to answer at a terminal it stops.
  const auto run = Process{liquidate({"--threads", "3"})}.wait();
  EXPECT_EQ(run.exit_status, 1);
  EXPECT_NE(run.err.find(loan), std::string::npos) << run.err;
  EXPECT_NE(run.err.find(GetParam() == Engine::kSqlite ? "integer overflow" : "division by zero"),
            std::string::npos)
      << run.err;
  EXPECT_NE(run.err.find("nothing of period 2024-02-MEN was written"), std::string::npos)
      << run.err;
  // The ledger as it was, to compare every table.
  c->execute("DROP VIEW lib");
  c->execute("ALTER TABLE lib_rows RENAME TO lib");
  EXPECT_TRUE(testing::same_tables(before, dump_now()));
}

TEST_P(FaultTest, LosingAConnectionMidwayStopsTheRunAndWritesNothing) {
  if (GetParam() != Engine::kPostgres) GTEST_SKIP() << "an embedded database has no connection";
  const auto reference = testing::memory_reference(*connect(), kPeriod);
  const auto before = dump_now();
  // The run's own connection holds its writes (and so a transaction id);
  // the liquidating threads' connections only read.
  const struct {
    const char* whose;
    const char* backends;
  } cases[] = {
      {"the run's own connection", "backend_xid IS NOT NULL"},
      {"the liquidating threads' connections", "backend_xid IS NULL"},
  };
  for (const auto& lost : cases) {
    SCOPED_TRACE(lost.whose);
    const auto run = stopped_after(liquidate({"--threads", "3"}), 600);
    ASSERT_NE(run, nullptr);
    auto terminated = connect()->query(
        fmt::format("SELECT count(*) FROM (SELECT pg_terminate_backend(pid) FROM pg_stat_activity "
                    "WHERE datname = current_database() AND pid <> pg_backend_pid() "
                    "AND backend_type = 'client backend' AND {}) AS lost",
                    lost.backends));
    ASSERT_TRUE(terminated->next());
    EXPECT_GE(terminated->integer(0), 1);
    run->resume();
    const auto ended = run->wait();
    // Threads that read a block ahead may have read all they need before
    // their connection is lost; then the run ends soundly, with every entry.
    if (lost.backends == std::string_view{"backend_xid IS NULL"} && ended.exit_status == 0) {
      EXPECT_EQ(testing::stored_entries(*connect(), kPeriod), reference.entries);
      continue;
    }
    EXPECT_EQ(ended.exit_status, 1);
    EXPECT_NE(ended.err.find("server closed the connection unexpectedly"), std::string::npos)
        << ended.err;
    EXPECT_NE(ended.err.find("nothing of period 2024-02-MEN was written"), std::string::npos)
        << ended.err;
    EXPECT_TRUE(testing::same_tables(before, dump_now()));
  }
  const auto run = Process{liquidate()}.wait();
  ASSERT_EQ(run.exit_status, 0) << run.err;
  EXPECT_EQ(testing::stored_entries(*connect(), kPeriod), reference.entries);
}

TEST_P(FaultTest, TheLedgerCannotBeChangedUnderARun) {
  const auto reference = testing::memory_reference(*connect(), kPeriod);
  const auto run = stopped_after(liquidate({"--threads", "3"}), 600);
  ASSERT_NE(run, nullptr);
  // Another connection, waiting a moment at most for the run's locks.
  const auto other = connect();
  other->execute(GetParam() == Engine::kSqlite ? "PRAGMA busy_timeout = 200"
                                               : "SET lock_timeout = '200ms'");
  for (const auto* change : {"ALTER TABLE lib RENAME TO lib_old", "DROP TABLE lib"}) {
    SCOPED_TRACE(change);
    EXPECT_THROW(other->execute(change), DbError);
  }
  run->resume();
  const auto ended = run->wait();
  ASSERT_EQ(ended.exit_status, 0) << ended.err;
  EXPECT_EQ(testing::stored_entries(*connect(), kPeriod), reference.entries);
}

// --- What the run writes besides the books -----------------------------------

TEST_P(FaultTest, ATraceThatCannotBeWrittenLeavesTheEntriesAsWithoutOne) {
  const auto untraced = Process{liquidate({"--threads", "2"})}.wait();
  ASSERT_EQ(untraced.exit_status, 0) << untraced.err;
  const auto books = dump_now();

  const testing::TempDir dir;
  const struct {
    const char* name;
    std::filesystem::path trace;
    const char* reason;
  } cases[] = {
      {"a full disk", "/dev/full", "No space left on device"},
      {"a directory that does not exist", dir.path() / "no-such-dir" / "trace.txt",
       "No such file or directory"},
      {"a directory", dir.path(), "Is a directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    database_ = payroll();
    const auto run = Process{liquidate({"--threads", "2", "--trace", c.trace.string()})}.wait();
    EXPECT_EQ(run.exit_status, 0) << run.err;
    EXPECT_NE(run.err.find(fmt::format("warning: cannot write the trace file {}: {}; the run "
                                       "goes on without it",
                                       c.trace.string(), c.reason)),
              std::string::npos)
        << run.err;
    EXPECT_NE(run.err.find("is incomplete or missing; the entries are not affected"),
              std::string::npos)
        << run.err;
    EXPECT_EQ(run.out, untraced.out);
    EXPECT_TRUE(testing::same_tables(books, dump_now()));
  }
}

TEST_P(FaultTest, EntriesThatCannotBeShownDoNotHideThatThePeriodWasWritten) {
  const auto shown = Process{liquidate()}.wait();
  ASSERT_EQ(shown.exit_status, 0) << shown.err;
  const auto books = dump_now();

  // Standard output on a full disk; an entries file whose name is taken by
  // a directory, found out only when the file is put in place.
  const testing::TempDir dir;
  const auto taken = dir.path() / "entries.csv";
  std::filesystem::create_directory(taken);
  const struct {
    const char* name;
    std::filesystem::path out;
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {"standard output", "/dev/full", {}, "cannot write the entries to standard output"},
      {"entries file", {}, {"--out", taken.string()}, "cannot rename"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    database_ = payroll();
    auto launch = liquidate(c.args);
    launch.out = c.out;
    const auto run = Process{launch}.wait();
    EXPECT_EQ(run.exit_status, 1);
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("period 2024-02-MEN was written to the database all the same"),
              std::string::npos)
        << run.err;
    EXPECT_EQ(run.err.find("nothing of period"), std::string::npos) << run.err;
    EXPECT_TRUE(testing::same_tables(books, dump_now()));
  }
}

TEST_P(FaultTest, AnEntriesFileThatIsADeviceIsWrittenNotReplaced) {
  // A link to /dev/null: should the run put a file in the link's place, the
  // device itself is left alone.
  const testing::TempDir dir;
  const auto device = dir.path() / "entries";
  std::filesystem::create_symlink("/dev/null", device);
  const auto run = Process{liquidate({"--out", device.string()})}.wait();
  EXPECT_EQ(run.exit_status, 0) << run.err;
  EXPECT_TRUE(std::filesystem::is_symlink(std::filesystem::symlink_status(device)));
  EXPECT_TRUE(std::filesystem::is_character_file(device));
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "entries.part"));
}

// --- A full disk ------------------------------------------------------------------

TEST(FullDisk, ARunThatCannotWriteTheDatabaseWritesNothing) {
  const testing::TestDatabase database{Engine::kSqlite};
  {
    const auto db = database.open();
    testing::create_demo(*db);
    testing::add_loans(*db, kLoans);
  }
  const auto before = testing::dump(*database.open());
  // The database's log may not grow past a few pages: the run's writes fail
  // as they would on a disk that is full.
  auto launch = testing::tavek({"liquidate", "--db", database.db(), "--period", kPeriod});
  launch.out = "/dev/null";
  launch.file_size_limit = 64 * 1024;
  const auto run = Process{launch}.wait();
  EXPECT_EQ(run.exit_status, 1);
  EXPECT_NE(run.err.find("nothing of period 2024-02-MEN was written"), std::string::npos)
      << run.err;
  EXPECT_TRUE(testing::same_tables(before, testing::dump(*database.open())));
  // With room again, the run goes through.
  launch.file_size_limit.reset();
  EXPECT_EQ(Process{launch}.wait().exit_status, 0);
}

}  // namespace
}  // namespace sqlhost
