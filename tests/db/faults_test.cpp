// SPDX-License-Identifier: Apache-2.0
// Payroll runs that meet a fault, end to end through the `tavek` program on
// both engines: killed at a loan of the run, a ledger statement that fails
// midway, a lost connection, a ledger changed from another connection, a
// trace or an entries file that cannot be written, a full disk, outputs that
// name the database, a reader that goes away, an interrupt. Each test
// compares every table before and after: nothing lost, nothing half-written.
//
// The runs are stopped or killed at a loan of their choosing through the
// program's test hooks TAVEK_TEST_STOP_AFTER and TAVEK_TEST_KILL_AFTER (see
// cli/db_commands.cpp), built in with the CMake option TAVEK_TEST_HOOKS, as
// scripts/build.sh does for its test builds; without them those cases are
// skipped.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "cli/exit_status.h"
#include "sqlhost/payroll_support.h"
#include "sqlhost/periods.h"
#include "sqlhost/test_support.h"

namespace sqlhost {
namespace {

namespace fs = std::filesystem;
namespace exit_status = cli::exit_status;
using testing::Ended;
using testing::Launch;
using testing::Process;

#define SKIP_WITHOUT_TEST_HOOKS()                                       \
  if (!TAVEK_TEST_HOOKS)                                                \
  GTEST_SKIP() << "the program of this build has no test hooks (CMake " \
                  "option TAVEK_TEST_HOOKS)"

std::string text_of(const fs::path& path) {
  std::ifstream in{path, std::ios::binary};
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

void write_text(const fs::path& path, std::string_view text) {
  std::ofstream{path, std::ios::binary} << text;
}

// The names in a directory, sorted.
std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator{dir}) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

mode_t permissions_of(const fs::path& path) {
  struct stat status {};
  ::stat(path.c_str(), &status);
  return status.st_mode & 07777;
}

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
  SKIP_WITHOUT_TEST_HOOKS();
  const auto reference = testing::liquidate_in_memory(*connect(), kPeriod);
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
  // The entries go out once the period is committed: none of a run that failed.
  EXPECT_EQ(run.out, "");
  // The ledger as it was, to compare every table.
  c->execute("DROP VIEW lib");
  c->execute("ALTER TABLE lib_rows RENAME TO lib");
  EXPECT_TRUE(testing::same_tables(before, dump_now()));
}

TEST_P(FaultTest, LosingAConnectionMidwayStopsTheRunAndWritesNothing) {
  if (GetParam() != Engine::kPostgres) GTEST_SKIP() << "an embedded database has no connection";
  SKIP_WITHOUT_TEST_HOOKS();
  const auto reference = testing::liquidate_in_memory(*connect(), kPeriod);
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
    // The driver words a lost connection by when it notices: at the read
    // that finds it closed, or at the next statement, once it knows.
    EXPECT_TRUE(ended.err.find("server closed the connection unexpectedly") != std::string::npos ||
                ended.err.find("no connection to the server") != std::string::npos)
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
  SKIP_WITHOUT_TEST_HOOKS();
  const auto reference = testing::liquidate_in_memory(*connect(), kPeriod);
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

// The trace on standard output waits for the commit, as the entries do:
// standard output shows nothing of a run that fails, even once trace lines
// were kept, and a reader that goes away costs the trace only.
TEST_P(FaultTest, ATraceOnStandardOutputGoesOutOnceThePeriodIsCommitted) {
  const testing::TempDir dir;
  const auto entries = dir.path() / "entries.csv";
  const auto trace = dir.path() / "trace.txt";
  const auto in_file =
      Process{liquidate({"--out", entries.string(), "--trace", trace.string()})}.wait();
  ASSERT_EQ(in_file.exit_status, 0) << in_file.err;
  const auto expected_entries = text_of(entries);
  const auto expected_trace = text_of(trace);
  ASSERT_NE(expected_trace, "");
  const std::vector<std::string> to_output{"--out", entries.string(), "--trace", "-"};

  database_ = payroll();
  fs::remove(entries);
  const auto shown = Process{liquidate(to_output)}.wait();
  EXPECT_EQ(shown.exit_status, 0) << shown.err;
  EXPECT_EQ(shown.out, expected_trace);
  EXPECT_EQ(text_of(entries), expected_entries);

  // Failed runs: one refused before any loan, one interrupted with blocks
  // (and their trace lines) written.
  database_ = payroll();
  const auto before = dump_now();
  std::vector<std::string> missing{"liquidate", "--db", db(), "--period", "2099-01"};
  missing.insert(missing.end(), to_output.begin(), to_output.end());
  const auto refused = Process{testing::tavek(missing)}.wait();
  EXPECT_EQ(refused.exit_status, exit_status::kInputRefused) << refused.err;
  EXPECT_EQ(refused.out, "");
  if (TAVEK_TEST_HOOKS) {
    const auto run = stopped_after(liquidate(to_output), 600);
    ASSERT_NE(run, nullptr);
    run->send(SIGTERM);
    run->resume();
    const auto ended = run->wait();
    EXPECT_EQ(ended.signal, SIGTERM);
    EXPECT_EQ(ended.out, "");
  }
  EXPECT_TRUE(testing::same_tables(before, dump_now()));

  fs::remove(entries);
  auto launch = liquidate(to_output);
  launch.out_to_gone_reader = true;
  const auto gone = Process{launch}.wait();
  EXPECT_EQ(gone.signal, 0);
  EXPECT_EQ(gone.exit_status, 0) << gone.err;
  EXPECT_NE(gone.err.find("warning: cannot write the trace to standard output: Broken pipe"),
            std::string::npos)
      << gone.err;
  EXPECT_NE(gone.err.find("the trace in standard output is incomplete or missing"),
            std::string::npos)
      << gone.err;
  EXPECT_EQ(text_of(entries), expected_entries);
}

TEST_P(FaultTest, EntriesThatCannotBeShownDoNotHideThatThePeriodWasWritten) {
  const auto shown = Process{liquidate()}.wait();
  ASSERT_EQ(shown.exit_status, 0) << shown.err;
  const auto books = dump_now();

  // Standard output on a full disk; a pipe whose reader has gone, as
  // `tavek liquidate ... | head` leaves it; an entries device that is full.
  const struct {
    const char* name;
    fs::path out;
    bool gone_reader;
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {"standard output on a full disk",
       "/dev/full",
       false,
       {},
       "cannot write the entries to standard output: No space left on device"},
      {"a reader that has gone",
       {},
       true,
       {},
       "cannot write the entries to standard output: Broken pipe"},
      {"an entries device that is full",
       {},
       false,
       {"--out", "/dev/full"},
       "cannot write the entries to /dev/full: No space left on device"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    database_ = payroll();
    auto launch = liquidate(c.args);
    launch.out = c.out;
    launch.out_to_gone_reader = c.gone_reader;
    const auto run = Process{launch}.wait();
    EXPECT_EQ(run.signal, 0);
    EXPECT_EQ(run.exit_status, exit_status::kOutputFailed);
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
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"entries"});
}

// --- Where the outputs go ------------------------------------------------------

TEST_P(FaultTest, AnOutputThatWouldDestroyAFileIsRefusedBeforeTheRun) {
  const auto before = dump_now();
  const testing::TempDir dir;
  const auto taken = dir.path() / "taken";
  fs::create_directory(taken);
  const auto entries = dir.path() / "entries.csv";
  const struct {
    const char* name;
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {"--out a directory",
       {"--out", taken.string()},
       fmt::format("--out {} is a directory", taken.string())},
      {"--out and --trace one file",
       {"--out", entries.string(), "--trace", entries.string()},
       "are the same file"},
      // The trace and the entries would be mixed on standard output.
      {"--trace - with the entries on standard output",
       {"--trace", "-"},
       "--trace - and the entries would both go to standard output"},
      {"--trace - with --out -",
       {"--trace", "-", "--out", "-"},
       "--trace - and the entries would both go to standard output"},
      // Found out as the run begins, before it writes.
      {"--out in a directory that does not exist",
       {"--out", (dir.path() / "none" / "entries.csv").string()},
       "entries.csv: No such file or directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto run = Process{liquidate(c.args)}.wait();
    EXPECT_EQ(run.exit_status, exit_status::kInputRefused);
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("nothing of period 2024-02-MEN was written"), std::string::npos)
        << run.err;
    EXPECT_TRUE(testing::same_tables(before, dump_now()));
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"taken"});
  }
}

TEST(OutputNamesTheDatabase, TheRunIsRefusedAndTheDatabaseKept) {
  const testing::TestDatabase database{Engine::kSqlite};
  testing::create_demo(*database.open());
  const fs::path db = database.db();
  const auto before = testing::dump(*database.open());
  const auto dir = db.parent_path();
  fs::create_symlink(db, dir / "link-to-db");
  fs::create_hard_link(db, dir / "hard-link-to-db");
  const auto db_text = db.string();
  const struct {
    const char* name;
    const char* option;
    fs::path path;
    std::string message;
  } cases[] = {
      {"the trace", "--trace", db, fmt::format("--trace {} is the database", db_text)},
      {"the entries", "--out", db, fmt::format("--out {} is the database", db_text)},
      {"by another path", "--out", dir / "." / db.filename(), "is the database"},
      {"through a link", "--trace", dir / "link-to-db", "is the database"},
      {"a hard link", "--out", dir / "hard-link-to-db", "is the database"},
      {"its log", "--out", db_text + "-wal", "-wal, a file of the database"},
      {"its shared memory", "--trace", db_text + "-shm", "-shm, a file of the database"},
      {"its rollback journal", "--out", db_text + "-journal", "-journal, a file of the database"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto run = Process{testing::tavek({"liquidate", "--db", db_text, "--period", kPeriod,
                                             c.option, c.path.string()})}
                         .wait();
    EXPECT_EQ(run.exit_status, exit_status::kInputRefused);
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("nothing of period 2024-02-MEN was written"), std::string::npos)
        << run.err;
    EXPECT_TRUE(testing::same_tables(before, testing::dump(*database.open())));
  }
}

TEST_P(FaultTest, ARunThatFailsOrIsInterruptedLeavesTheFilesAsTheyWere) {
  const auto before = dump_now();
  const testing::TempDir dir;
  const auto entries = dir.path() / "entries.csv";
  const auto trace = dir.path() / "trace.txt";
  write_text(entries, "the entries of an earlier run\n");
  write_text(trace, "the trace of an earlier run\n");
  const std::vector<std::string> outputs{"--out", entries.string(), "--trace", trace.string()};
  const struct {
    const char* name;
    const char* period;
    int interrupt;  // sent once the run has written some blocks; 0 for none
  } cases[] = {
      {"a period that does not exist", "2099-01", 0},
      {"SIGINT", kPeriod, SIGINT},
      {"SIGTERM", kPeriod, SIGTERM},
      {"SIGHUP", kPeriod, SIGHUP},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.interrupt != 0 && !TAVEK_TEST_HOOKS) continue;
    std::vector<std::string> args{"liquidate", "--db",      db(), "--period",
                                  c.period,    "--threads", "3"};
    args.insert(args.end(), outputs.begin(), outputs.end());
    auto launch = testing::tavek(args);
    if (c.interrupt == 0) {
      const auto run = Process{launch}.wait();
      EXPECT_EQ(run.exit_status, exit_status::kInputRefused) << run.err;
    } else {
      const auto run = stopped_after(launch, 600);
      ASSERT_NE(run, nullptr);
      run->send(c.interrupt);
      run->resume();
      EXPECT_EQ(run->wait().signal, c.interrupt);
    }
    EXPECT_EQ(text_of(entries), "the entries of an earlier run\n");
    EXPECT_EQ(text_of(trace), "the trace of an earlier run\n");
    EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"entries.csv", "trace.txt"}));
    EXPECT_TRUE(testing::same_tables(before, dump_now()));
  }
}

TEST_P(FaultTest, AnInterruptAtTheCommitWaitsUntilTheOutputsAreInPlace) {
  SKIP_WITHOUT_TEST_HOOKS();
  const auto reference = testing::liquidate_in_memory(*connect(), kPeriod);
  const auto expected = Process{liquidate()}.wait().out;
  database_ = payroll();
  const testing::TempDir dir;
  const auto entries = dir.path() / "entries.csv";
  const auto trace = dir.path() / "trace.txt";
  write_text(entries, "the entries of an earlier run\n");
  auto launch = liquidate({"--out", entries.string(), "--trace", trace.string()});
  launch.env.push_back("TAVEK_TEST_STOP_AT_COMMIT=1");
  Process run{launch};
  ASSERT_TRUE(run.wait_stopped()) << run.wait().err;
  run.send(SIGINT);
  run.resume();
  const auto ended = run.wait();
  // The interrupt ends the program once the period is committed, its
  // entries and trace are in place and the summary is shown.
  EXPECT_EQ(ended.signal, SIGINT) << ended.err;
  EXPECT_NE(ended.err.find("period 2024-02-MEN: "), std::string::npos) << ended.err;
  EXPECT_EQ(testing::stored_entries(*connect(), kPeriod), reference.entries);
  EXPECT_EQ(text_of(entries), expected);
  EXPECT_NE(text_of(trace), "");
  EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"entries.csv", "trace.txt"}));
}

TEST_P(FaultTest, AnInterruptAfterTheCommitEndsAWaitForAReader) {
  SKIP_WITHOUT_TEST_HOOKS();
  const auto reference = testing::liquidate_in_memory(*connect(), kPeriod);
  const testing::TempDir dir;
  const auto fifo = dir.path() / "entries";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // A FIFO that no one opens: interrupted as the run commits, and as it
  // waits for a reader once committed.
  for (const bool waiting : {false, true}) {
    SCOPED_TRACE(waiting ? "waiting for a reader" : "at the commit");
    database_ = payroll();
    auto launch = liquidate({"--out", fifo.string()});
    launch.env.push_back("TAVEK_TEST_STOP_AT_COMMIT=1");
    Process run{launch};
    ASSERT_TRUE(run.wait_stopped()) << run.wait().err;
    if (!waiting) run.send(SIGINT);
    run.resume();
    if (waiting) {
      std::this_thread::sleep_for(std::chrono::milliseconds{500});
      run.send(SIGINT);
    }
    const auto ended = run.wait();
    EXPECT_EQ(ended.signal, SIGINT) << ended.err;
    EXPECT_NE(ended.err.find(fmt::format("cannot write the entries to {}: Interrupted system call",
                                         fifo.string())),
              std::string::npos)
        << ended.err;
    EXPECT_NE(ended.err.find("period 2024-02-MEN was written to the database all the same"),
              std::string::npos)
        << ended.err;
    EXPECT_EQ(testing::stored_entries(*connect(), kPeriod), reference.entries);
  }
}

TEST_P(FaultTest, TheEntriesFileIsWrittenUnderANameOfItsOwn) {
  const testing::TempDir dir;
  const auto entries = dir.path() / "entries.csv";
  const auto expected = Process{liquidate()}.wait().out;
  // A link planted where a fixed staging name would be, to a file of
  // someone else's.
  const auto victim = dir.path() / "victim";
  write_text(victim, "not the run's\n");
  fs::create_symlink(victim, dir.path() / "entries.csv.part");
  const std::vector<std::string> names{"entries.csv", "entries.csv.part", "victim"};

  const auto done = Process{liquidate({"--out", entries.string()})}.wait();
  EXPECT_EQ(done.exit_status, exit_status::kOk) << done.err;
  EXPECT_EQ(text_of(entries), expected);
  EXPECT_FALSE(fs::is_symlink(fs::symlink_status(entries)));
  const auto failed = Process{testing::tavek({"liquidate", "--db", db(), "--period", "2099-01",
                                              "--out", entries.string()})}
                          .wait();
  EXPECT_EQ(failed.exit_status, exit_status::kInputRefused);
  EXPECT_EQ(text_of(entries), expected);
  EXPECT_EQ(text_of(victim), "not the run's\n");
  EXPECT_EQ(names_in(dir.path()), names);
}

TEST_P(FaultTest, OutputsAreTheOwnersAloneUnlessTheFileSaysOtherwise) {
  const auto umask_was = ::umask(022);
  const testing::TempDir dir;
  const auto existing = [&](const char* name, mode_t mode) {
    const auto path = dir.path() / name;
    write_text(path, "earlier\n");
    fs::permissions(path, static_cast<fs::perms>(mode));
    return path;
  };
  // The trace names employees and their amounts: the owner's alone,
  // whatever it was. An existing entries file keeps its permissions.
  const struct {
    const char* name;
    fs::path entries, trace;
    mode_t entries_mode, trace_mode;
  } cases[] = {
      {"new files", dir.path() / "new.csv", dir.path() / "new-trace.txt", 0600, 0600},
      {"the owner's", existing("own.csv", 0600), existing("own-trace.txt", 0600), 0600, 0600},
      {"shared with the group", existing("group.csv", 0640), existing("group-trace.txt", 0644),
       0640, 0600},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto run =
        Process{liquidate({"--out", c.entries.string(), "--trace", c.trace.string()})}.wait();
    EXPECT_EQ(run.exit_status, exit_status::kOk) << run.err;
    EXPECT_NE(text_of(c.entries), "earlier\n");
    EXPECT_EQ(permissions_of(c.entries), c.entries_mode);
    EXPECT_EQ(permissions_of(c.trace), c.trace_mode);
  }
  ::umask(umask_was);
}

TEST_P(FaultTest, TwoRunsOntoOneEntriesFileLeaveOneWholeFile) {
  SKIP_WITHOUT_TEST_HOOKS();
  const testing::TempDir dir;
  const auto entries = dir.path() / "entries.csv";
  const auto expected_of = [&](const char* period) {
    const auto run =
        Process{testing::tavek({"liquidate", "--db", db(), "--period", period, "--format", "csv"})}
            .wait();
    EXPECT_EQ(run.exit_status, 0) << run.err;
    return run.out;
  };
  const auto monthly = expected_of(kPeriod);
  const auto fortnightly = expected_of("2024-02-Q2");
  // The monthly run stops midway; the fortnightly one starts onto the same
  // file (on SQLite it waits for the first one's lock), then both go on.
  const auto first = stopped_after(liquidate({"--threads", "2", "--out", entries.string()}), 600);
  ASSERT_NE(first, nullptr);
  Process second{testing::tavek({"liquidate", "--db", db(), "--period", "2024-02-Q2", "--format",
                                 "csv", "--out", entries.string()})};
  std::this_thread::sleep_for(std::chrono::milliseconds{300});
  first->resume();
  const auto first_ended = first->wait();
  const auto second_ended = second.wait();
  EXPECT_EQ(first_ended.exit_status, exit_status::kOk) << first_ended.err;
  EXPECT_EQ(second_ended.exit_status, exit_status::kOk) << second_ended.err;
  const auto kept = text_of(entries);
  EXPECT_TRUE(kept == monthly || kept == fortnightly) << kept.substr(0, 200);
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"entries.csv"});
}

TEST_P(FaultTest, ThreadsBeyondWhatCanRunAtOnceAreNotStarted) {
  const auto reference = testing::liquidate_in_memory(*connect(), kPeriod);
  const auto run = Process{liquidate({"--threads", "100000"})}.wait();
  ASSERT_EQ(run.exit_status, exit_status::kOk) << run.err;
  EXPECT_NE(run.err.find("note: --threads 100000: this machine runs"), std::string::npos)
      << run.err;
  EXPECT_EQ(testing::stored_entries(*connect(), kPeriod), reference.entries);
}

// --- Commands that write, interrupted ---------------------------------------------

// The command `launch` starts, stopped by the test hook `hook`
// (TAVEK_TEST_STOP_BEFORE_COMMIT or TAVEK_TEST_STOP_AT_COMMIT) and sent
// `signal` there.
Ended interrupted_at(Launch launch, const char* hook, int signal) {
  launch.env.push_back(fmt::format("{}=1", hook));
  Process run{launch};
  if (!run.wait_stopped()) {
    ADD_FAILURE() << "the command ended before its commit: " << run.wait().err;
    return {};
  }
  run.send(signal);
  run.resume();
  return run.wait();
}

constexpr const char* kBeforeCommit = "TAVEK_TEST_STOP_BEFORE_COMMIT";
constexpr const char* kAtCommit = "TAVEK_TEST_STOP_AT_COMMIT";

// Interrupted before the commit, the command ends by the signal with
// nothing written and says so; interrupted once the commit has begun, it
// commits, says what it wrote, and only then ends by the signal.
TEST_P(FaultTest, ACloseOrReopenInterruptedBeforeItsCommitWritesNothingAndAtItIsDoneAndTold) {
  SKIP_WITHOUT_TEST_HOOKS();
  ASSERT_EQ(Process{liquidate()}.wait().exit_status, 0);
  const auto liquidated = dump_now();
  const auto period = [&](const char* command) {
    return testing::tavek({command, "--db", db(), "--period", kPeriod});
  };

  auto ended = interrupted_at(period("close"), kBeforeCommit, SIGTERM);
  EXPECT_EQ(ended.signal, SIGTERM) << ended.err;
  EXPECT_EQ(ended.out, "");
  EXPECT_EQ(ended.err, "tavek close: interrupted; nothing was written\n");
  EXPECT_TRUE(testing::same_tables(liquidated, dump_now()));

  ended = interrupted_at(period("close"), kAtCommit, SIGINT);
  EXPECT_EQ(ended.signal, SIGINT) << ended.err;
  EXPECT_NE(ended.out.find("Closed period 2024-02-MEN at "), std::string::npos) << ended.err;
  EXPECT_EQ(ended.err, "");
  const auto closed = dump_now();
  EXPECT_FALSE(testing::same_tables(liquidated, closed));

  ended = interrupted_at(period("reopen"), kBeforeCommit, SIGHUP);
  EXPECT_EQ(ended.signal, SIGHUP) << ended.err;
  EXPECT_EQ(ended.err, "tavek reopen: interrupted; nothing was written\n");
  EXPECT_TRUE(testing::same_tables(closed, dump_now()));

  ended = interrupted_at(period("reopen"), kAtCommit, SIGTERM);
  EXPECT_EQ(ended.signal, SIGTERM) << ended.err;
  EXPECT_NE(ended.out.find("Reopened period 2024-02-MEN: "), std::string::npos) << ended.err;
  // Close, then reopen, leaves every table as it was.
  EXPECT_TRUE(testing::same_tables(liquidated, dump_now()));

  // The interrupted close wrote what a close does.
  ASSERT_EQ(Process{period("close")}.wait().exit_status, 0);
  EXPECT_TRUE(testing::same_tables(closed, dump_now()));
}

TEST_P(FaultTest, InitImportAndAddNextInterruptedBeforeTheirCommitWriteNothingAndAtItAreTold) {
  SKIP_WITHOUT_TEST_HOOKS();
  const auto classes = file("classes.csv");
  write_text(classes, "clase,nombre\nZZ1,one\nZZ2,two\nZZ3,three\n");
  const struct {
    const char* name;
    bool new_database;  // an empty one, else the payroll's
    std::vector<std::string> args;
    std::string nothing_written;
    std::string done;
  } cases[] = {
      {"init --demo",
       true,
       {"init", "--demo"},
       "tavek init: interrupted; nothing was changed\n",
       "Loaded the demo payroll"},
      {"import",
       false,
       {"import", "cmp", classes.string()},
       "tavek import: interrupted; nothing was written\n",
       "Imported 3 rows into cmp.\n"},
      {"periods --add-next",
       false,
       {"periods", "--add-next", "MEN"},
       "tavek periods: interrupted; nothing was written\n",
       "Added period 2024-03-MEN of payroll type MEN"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto fresh = [&] {
      auto database = std::make_unique<testing::TestDatabase>(GetParam());
      if (!c.new_database) testing::create_demo(*database->open());
      return database;
    };
    const auto command = [&](const testing::TestDatabase& database) {
      auto args = c.args;
      args.insert(args.begin() + 1, {"--db", database.db()});
      return testing::tavek(args);
    };
    const auto done = fresh();
    ASSERT_EQ(Process{command(*done)}.wait().exit_status, 0);
    const auto after = testing::dump(*done->open());

    const auto database = fresh();
    const auto before = c.new_database ? std::string{} : testing::dump(*database->open());
    auto ended = interrupted_at(command(*database), kBeforeCommit, SIGTERM);
    EXPECT_EQ(ended.signal, SIGTERM) << ended.err;
    EXPECT_EQ(ended.out, "");
    EXPECT_EQ(ended.err, c.nothing_written);
    if (!c.new_database) {
      EXPECT_TRUE(testing::same_tables(before, testing::dump(*database->open())));
    }

    // A new database is still new: the demo goes in (it goes only into one
    // with no schema).
    const auto again = fresh();
    const auto& target = c.new_database ? *database : *again;
    ended = interrupted_at(command(target), kAtCommit, SIGINT);
    EXPECT_EQ(ended.signal, SIGINT) << ended.err;
    EXPECT_NE(ended.out.find(c.done), std::string::npos) << ended.out << ended.err;
    EXPECT_TRUE(testing::same_tables(after, testing::dump(*target.open())));
  }
}

// SIGTERM at many moments of a command, from its start to past its end:
// the database is as before, the program ended by the signal with no word
// of a commit, or as after, with the commit told.
TEST_P(FaultTest, ACommandInterruptedAtAnyMomentWritesAllAndSaysSoOrWritesNothing) {
  ASSERT_EQ(Process{liquidate()}.wait().exit_status, 0);
  const auto classes = file("classes.csv");
  {
    std::ofstream csv{classes};
    csv << "clase,nombre\n";
    for (int i = 0; i < 3000; ++i) csv << fmt::format("Z{:05},class {}\n", i, i);
  }
  const struct {
    const char* name;
    std::vector<std::string> args;
    std::string done;
    // Back to before, once done; none: each moment runs on a new database.
    std::function<void()> undo;
  } cases[] = {
      {"close",
       {"close", "--period", kPeriod},
       "Closed period 2024-02-MEN",
       [this] { reopen_period(db(), kPeriod); }},
      {"import",
       {"import", "cmp", classes.string()},
       "Imported 3000 rows into cmp.",
       [this] { connect()->execute("DELETE FROM cmp WHERE clase LIKE 'Z%'"); }},
      {"init --demo", {"init", "--demo"}, "Loaded the demo payroll", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<testing::TestDatabase> own;
    const auto target = [&]() -> const testing::TestDatabase& {
      if (c.undo) return *database_;
      own = std::make_unique<testing::TestDatabase>(GetParam());
      return *own;
    };
    const auto command = [&](const testing::TestDatabase& database) {
      auto args = c.args;
      args.insert(args.begin() + 1, {"--db", database.db()});
      return testing::tavek(args);
    };
    const auto before = c.undo ? dump_now() : std::string{};
    const auto started = std::chrono::steady_clock::now();
    const auto& first = target();
    const auto whole = Process{command(first)}.wait();
    const auto took = std::chrono::steady_clock::now() - started;
    ASSERT_EQ(whole.exit_status, 0) << whole.err;
    const auto after = testing::dump(*first.open());
    if (c.undo) {
      c.undo();
      ASSERT_TRUE(testing::same_tables(before, dump_now()));
    }
    constexpr int kMoments = 12;
    for (int moment = 0; moment <= kMoments; ++moment) {
      SCOPED_TRACE(fmt::format("at {}/{} of its time", moment, kMoments - 2));
      const auto& database = target();
      Process run{command(database)};
      std::this_thread::sleep_for(took * moment / (kMoments - 2));
      run.send(SIGTERM);
      const auto ended = run.wait();
      if (ended.out.find(c.done) != std::string::npos) {
        EXPECT_TRUE(ended.exit_status == 0 || ended.signal == SIGTERM) << ended.err;
        EXPECT_TRUE(testing::same_tables(after, testing::dump(*database.open())));
        if (c.undo) c.undo();
        continue;
      }
      // Ended before its handler was set, silently, or by it, saying so.
      EXPECT_EQ(ended.signal, SIGTERM) << ended.out << ended.err;
      EXPECT_TRUE(ended.err.empty() || ended.err.ends_with("nothing was written\n") ||
                  ended.err.ends_with("nothing was changed\n"))
          << ended.err;
      if (c.undo) {
        const auto now = dump_now();
        EXPECT_TRUE(testing::same_tables(before, now));
        if (now != before) c.undo();  // the next moment starts as before
      } else {
        // A new database is still new: the demo goes only into one with no schema.
        EXPECT_EQ(Process{command(database)}.wait().exit_status, 0);
        EXPECT_TRUE(testing::same_tables(after, testing::dump(*database.open())));
      }
    }
  }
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
  launch.file_size_limit = 64 * 1024;
  const auto run = Process{launch}.wait();
  EXPECT_EQ(run.exit_status, exit_status::kNothingWritten);
  EXPECT_NE(run.err.find("nothing of period 2024-02-MEN was written"), std::string::npos)
      << run.err;
  EXPECT_EQ(run.out, "");  // nothing shown of a run that wrote nothing
  EXPECT_TRUE(testing::same_tables(before, testing::dump(*database.open())));
  // With room again, the run goes through.
  launch.file_size_limit.reset();
  EXPECT_EQ(Process{launch}.wait().exit_status, 0);
}

}  // namespace
}  // namespace sqlhost
