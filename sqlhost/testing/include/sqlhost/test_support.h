// SPDX-License-Identifier: Apache-2.0
// Test benches for the database host: a fresh database on either engine, a
// dump of every table, a program run as a child process under the control
// the fault and load tests need (its environment, its standard output, a
// limit on the files it writes, a pause at a loan of the run, and the memory
// it used), and the in-memory host's liquidation of the same records for
// comparison.
//
// PostgreSQL cases find their cluster through TAVEK_TEST_PG_URI (a URI of
// its maintenance database; scripts/pg_cluster.sh starts one) and are
// skipped when it is unset. Their suites are instantiated under the prefix
// Pg/, which CTest labels pg.
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "host/records.h"
#include "sqlhost/database.h"

namespace sqlhost {

// An engine as test names show it.
inline void PrintTo(Engine engine, std::ostream* out) {
  *out << (engine == Engine::kSqlite ? "sqlite" : "pg");
}

}  // namespace sqlhost

namespace sqlhost::testing {

// Names the cases of a suite by their engine: Sqlite/Suite.Case/sqlite.
struct EngineName {
  template <class Info>
  std::string operator()(const Info& info) const {
    return info.param == Engine::kSqlite ? "sqlite" : "pg";
  }
};

// The cluster of the PostgreSQL cases, or nullopt.
std::optional<std::string> pg_cluster_uri();

// A directory of its own, removed with everything in it.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// An empty database: an SQLite file, or a database of its own in the test
// cluster, dropped at the end.
class TestDatabase {
 public:
  // Requires pg_cluster_uri() for kPostgres.
  explicit TestDatabase(Engine engine);
  ~TestDatabase();
  TestDatabase(const TestDatabase&) = delete;
  TestDatabase& operator=(const TestDatabase&) = delete;

  // What --db takes.
  const std::string& db() const { return db_; }
  std::unique_ptr<Connection> open() const { return open_database(db_, OpenMode::kCreate); }
  // A file path of the test's own.
  std::filesystem::path file(std::string_view name) const { return dir_.path() / name; }

 private:
  Engine engine_;
  TempDir dir_;
  std::string name_;  // the PostgreSQL database
  std::string db_;
};

// Whether a dump shows when periods were liquidated and closed, and when
// and by whom operations and audit records were made, and with which
// options: left out (the default) to compare databases that ran the same
// commands at different times.
enum class Times { kKept, kLeftOut };

// Whether a dump shows the record of who did what, which every command
// that writes adds to and nothing takes back: left out (the default) to
// compare a database put back as it was with what it was.
enum class Audit { kKept, kLeftOut };

// Every table of the schema, the run tables included, rows in a fixed
// order, values exact.
std::string dump(Connection& connection, Times times = Times::kLeftOut,
                 Audit audit = Audit::kLeftOut);

// The schema with the demo payroll, in a transaction of its own.
void create_demo(Connection& connection);

// Takes the tables kept by period (Table::by_period) back to plain tables
// with the same rows and key, as they were before they were partitioned
// (schema version 8), but for their guards, which the upgrade makes anew;
// nothing where the engine keeps no partitions.
void unpartition_period_tables(Connection& connection);

// Takes from the postings the digests of their loans' entries, which the
// tables keep from version 10: the postings as an older version keeps them.
void drop_entry_digests(Connection& connection);

// How to start a program.
struct Launch {
  std::filesystem::path binary;
  std::vector<std::string> args;
  std::vector<std::string> env = {};  // NAME=value, added to the test's own
  // Standard output; empty for a file of the process's own.
  std::filesystem::path out = {};
  // Standard output a pipe whose reader is gone, as `| head` leaves it once
  // it has its lines: a write there fails (SIGPIPE, or EPIPE where the
  // program ignores that signal).
  bool out_to_gone_reader = false;
  // The size no file the process writes may grow past (RLIMIT_FSIZE); a
  // write beyond it fails as on a full disk.
  std::optional<std::uintmax_t> file_size_limit = {};
};

struct Ended {
  int exit_status = -1;  // -1 when a signal ended it
  int signal = 0;        // the signal that ended it, or 0
  std::string out;       // standard output, unless Launch::out named a file
  std::string err;
  long max_rss_kb = 0;  // its peak resident memory, as last seen while it ran
};

// A program running as a child process, standard input from /dev/null and
// its standard error kept in a file of its own.
class Process {
 public:
  explicit Process(const Launch& launch);
  ~Process();  // kills a process still running
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  // Waits until the process stops itself (SIGSTOP) or ends; true when it
  // stopped.
  bool wait_stopped();
  // Lets a stopped process go on.
  void resume();
  // Sends it `number` (SIGINT, SIGTERM, SIGKILL, ...).
  void send(int number);
  // Whether the process has ended, without waiting.
  bool ended();
  Ended wait();

 private:
  long high_water_kb() const;
  void finish(int status);

  TempDir dir_;
  std::filesystem::path binary_;
  std::filesystem::path out_file_;  // standard output, when the process has its own
  pid_t pid_ = -1;
  long max_rss_kb_ = 0;
  std::optional<Ended> ended_;
};

// `tavek` of this build with `args`, as a Launch.
Launch tavek(std::vector<std::string> args);

struct RunResult {
  int status = -1;  // exit status; -1 when the program did not exit
  std::string out;
  std::string err;
};

// Runs `tavek` with `args` as a Process and waits for it.
RunResult run_tavek(const std::vector<std::string>& args);

// One entry of a liquidation.
struct Entry {
  std::string n_prestamo;
  std::string concept_code;
  double valor;
  friend bool operator==(const Entry&, const Entry&) = default;
};

// What the in-memory host gives for a period, loan by loan in loan order:
// what a run on the database must match.
struct MemoryRun {
  std::vector<Entry> entries;
  std::map<std::string, host::MspRecord> stored;  // by loan number: the last record stored
  std::vector<std::string> trace;                 // trailing blanks removed
};

// Reads the period's records from the database and runs the procedure on
// each of its loans on a MemoryHost holding the same parameters, concept
// variables, balances and ledger.
MemoryRun liquidate_in_memory(Connection& connection, std::string_view period);
// The old names, until the last tests move.
using Reference = MemoryRun;
inline MemoryRun memory_reference(Connection& connection, std::string_view period) {
  return liquidate_in_memory(connection, period);
}

// A test of the program on the demo payroll, in a database of its own on
// each engine; a PostgreSQL case is skipped where no test cluster is given.
class DemoPayrollTest : public ::testing::TestWithParam<Engine> {
 protected:
  void SetUp() override;

  const std::string& db() const { return database_->db(); }
  std::unique_ptr<Connection> connect() const { return database_->open(); }
  std::filesystem::path file(std::string_view name) const { return database_->file(name); }

  std::unique_ptr<TestDatabase> database_;
};

// The entries stored for a period, in loan and entry order.
std::vector<Entry> stored_entries(Connection& connection, std::string_view period);

// The loans of the database, by loan number.
std::map<std::string, host::MspRecord> loans(Connection& connection);

}  // namespace sqlhost::testing
