// Test benches for the database host: a fresh database on either engine, a
// dump of every table, the `tavek` program run as a child process, and the
// in-memory host's liquidation of the same records for comparison.
//
// PostgreSQL cases find their cluster through TAVEK_TEST_PG_URI (a URI of
// its maintenance database; scripts/pg_cluster.sh starts one) and are
// skipped when it is unset. Their suites are instantiated under the prefix
// Pg/, which CTest labels pg.
#pragma once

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

// Every table of the schema, rows in a fixed order, values exact.
std::string dump(Connection& connection);

// The schema with the demo payroll, in a transaction of its own.
void create_demo(Connection& connection);

struct RunResult {
  int status = -1;  // exit status; -1 when the program did not exit
  std::string out;
  std::string err;
};

// `tavek` running as a child process, standard input from /dev/null and
// its output kept in files of its own.
class Child {
 public:
  explicit Child(const std::vector<std::string>& args);
  ~Child();  // kills a child still running
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  void kill();
  // Waits for the child to end; the status as waitpid gives it.
  int wait();
  // Whether the child has ended, without waiting.
  bool ended();
  RunResult result();  // after wait()

 private:
  TempDir dir_;
  int pid_ = -1;
  std::optional<int> status_;
};

// Runs `tavek` with `args` and waits for it.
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

// The entries stored for a period, in loan and entry order.
std::vector<Entry> stored_entries(Connection& connection, std::string_view period);

// The loans of the database, by loan number.
std::map<std::string, host::MspRecord> loans(Connection& connection);

}  // namespace sqlhost::testing
