// SPDX-License-Identifier: Apache-2.0
// A session with the payroll database, over either engine's own client
// library: an embedded SQLite file, or a PostgreSQL server named by a
// connection URI. Statements are plain SQL text with parameters written
// $1, $2, ... (both engines accept that form).
//
// Thread-safety: a Connection, and the Rows it returns, belong to one thread
// at a time; each thread that works on the database opens its own.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

namespace sqlhost {

// The page cache of an SQLite connection that begins a run, in KiB: the run's
// writer keeps the pages of the entries and loans it writes there; with
// SQLite's default of 2 MiB it would spill them to the log and read them
// back over and over. Readers keep the default.
inline constexpr int kRunCacheKiB = 16 * 1024;

// How long an SQLite statement waits for another connection's lock before
// it fails.
inline constexpr int kBusyTimeoutMs = 10'000;

// A failure reported by the database or its client library, with the
// driver's own message.
class DbError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The connection was lost after COMMIT went out, and no one could find out
// whether the server took it: what the transaction wrote may be in the
// database or not. The server's txid_status(transaction()) tells, once it
// can be asked.
class CommitOutcomeUnknown : public std::runtime_error {
 public:
  CommitOutcomeUnknown(const std::string& message, std::string transaction)
      : std::runtime_error{message}, transaction_{std::move(transaction)} {}
  const std::string& transaction() const { return transaction_; }

 private:
  std::string transaction_;
};

enum class Engine { kSqlite, kPostgres };

class Dialect;

// A parameter of a statement. Dates travel as ISO texts ("2024-02-29"), which
// both engines take for a DATE column.
using Value = std::variant<std::monostate, std::int64_t, double, std::string>;

// The rows of a query, read one at a time. Columns are numbered from 0.
class Rows {
 public:
  virtual ~Rows() = default;

  // Moves to the next row; false when none is left. Throws DbError.
  virtual bool next() = 0;

  virtual int column_count() const = 0;
  virtual std::string column_name(int column) const = 0;
  // The column of that name, compared without regard to case; -1 if none.
  int find_column(std::string_view name) const;

  virtual bool is_null(int column) const = 0;
  // The column's text, valid until next() or until the column is read again
  // as another type.
  virtual std::string_view text_view(int column) const = 0;
  std::string text(int column) const { return std::string{text_view(column)}; }
  virtual double real(int column) const = 0;
  virtual std::int64_t integer(int column) const = 0;

  // Goes back to before the first row, where the rows are held whole
  // (PostgreSQL's, but a cursor's); throws DbError elsewhere.
  virtual void rewind() { throw DbError("these rows cannot be read again"); }
};

enum class OpenMode {
  kExisting,  // the database must exist
  kCreate,    // an SQLite file is created when missing
};

class Connection {
 public:
  virtual ~Connection() = default;

  // Which engine this is: for tests. What differs between the engines'
  // SQL is the dialect's.
  virtual Engine engine() const = 0;
  virtual const Dialect& dialect() const = 0;
  // Whether a failed statement spoils the open transaction, so that nothing
  // more can run in it (PostgreSQL).
  virtual bool failure_spoils_transaction() const { return false; }
  // Runs `statements` so that a failure undoes only what they did and the
  // transaction goes on: under SAVEPOINT `name` where a failure would spoil
  // it, as they are elsewhere. Rethrows the failure.
  template <class Statements>
  auto guarded(std::string_view name, Statements&& statements);

  // Runs one statement that returns no rows.
  virtual void execute(std::string_view sql, std::span<const Value> params = {}) = 0;
  // Runs one statement and returns its rows.
  virtual std::unique_ptr<Rows> query(std::string_view sql, std::span<const Value> params = {}) = 0;
  // Statements sent one after another in one trip to the server, where the
  // engine can (PostgreSQL's pipeline; sends_together()), and otherwise run
  // one by one: `rows` holds the rows of each that ran, in order, up to the
  // first that failed, whose failure is `failure`; the ones after it did
  // not run. Only the statements' own failures come back so: a lost
  // connection throws.
  struct Request {
    std::string_view sql;
    std::span<const Value> params = {};
  };
  struct Together {
    std::vector<std::unique_ptr<Rows>> rows;
    std::optional<DbError> failure;
  };
  virtual Together query_together(std::span<const Request> statements);
  virtual bool sends_together() const { return false; }
  // The same, for a query whose rows may be as many as the payroll's loans
  // or its ledger: read a batch at a time where the engine would otherwise
  // hold them all in memory at once (PostgreSQL, inside a transaction), so
  // that memory stays flat whatever the payroll's size. Other statements
  // may run on the connection while its rows are read.
  virtual std::unique_ptr<Rows> scan(std::string_view sql, std::span<const Value> params = {}) {
    return query(sql, params);
  }

  // The run's transaction: it reads one consistent state of the database and
  // holds the right to write, so that no other writer changes the data under
  // it and nothing it writes is seen before commit.
  virtual void begin_write() = 0;
  // An id under which other connections read the same state as this one's
  // run; empty where the engine needs none (see begin_snapshot).
  virtual std::string share_snapshot() = 0;
  // A read-only transaction on the state that `snapshot` names. On SQLite,
  // begun while another connection holds a run, it reads the state that run
  // started from, since no one can commit meanwhile.
  virtual void begin_snapshot(std::string_view snapshot) = 0;
  // As begin_write, for a run whose rows name only rows it has read under its
  // own lock, as a liquidation's entries name its period and its loans. The
  // references of the run's rows are not checked as they are written (an
  // entry's check costs more than its insert). On SQLite verify_references()
  // checks every row, and the end of the transaction restores the checks.
  // On PostgreSQL nothing is switched off: the run writes its entries into
  // tables of its own that no check watches until they are attached, and
  // check_entry_references (schema.h) checks them where the run's stores
  // may have rekeyed a loan.
  virtual void begin_vouched_write() { begin_write(); }
  // Throws DbError naming a table with a row whose reference names no row.
  virtual void verify_references() {}
  // Runs `copy`, a COPY ... FROM STDIN statement, with `data` as the whole
  // of its input, in the format the statement names (PostgreSQL). Throws
  // DbError, and then nothing of `data` was written; an engine without COPY
  // throws at once.
  virtual void copy_from(std::string_view copy, std::string_view data);
  // Whether a transaction is open on the connection.
  virtual bool in_transaction() const = 0;
  // Throws DbError when the transaction was not committed, and
  // CommitOutcomeUnknown when that cannot be told.
  virtual void commit() { execute("COMMIT"); }
  virtual void rollback() { execute("ROLLBACK"); }
};

template <class Statements>
auto Connection::guarded(std::string_view name, Statements&& statements) {
  if (!failure_spoils_transaction() || !in_transaction()) return statements();
  const std::string savepoint{name};
  execute("SAVEPOINT " + savepoint);
  try {
    if constexpr (std::is_void_v<decltype(statements())>) {
      statements();
      execute("RELEASE SAVEPOINT " + savepoint);
    } else {
      auto result = statements();
      execute("RELEASE SAVEPOINT " + savepoint);
      return result;
    }
  } catch (const DbError&) {
    execute("ROLLBACK TO SAVEPOINT " + savepoint);
    throw;
  }
}

// Whether `db` names a PostgreSQL server (postgresql://... or postgres://...)
// rather than an SQLite file.
bool is_postgres_uri(std::string_view db);

// `db` as it may be shown to the user: the password of a URI is masked.
std::string display_name(std::string_view db);

// How a connection treats the statements it runs.
enum class Statements {
  kKeptPrepared,      // the host's own and the texts of a known shape stay prepared
  kPreparedEachTime,  // every text prepared afresh: the plain driver, for measuring
};

// Opens `db`: a PostgreSQL connection URI, or else the path of an SQLite file.
// Throws DbError naming the database when it cannot be reached or opened.
std::unique_ptr<Connection> open_database(std::string_view db, OpenMode mode = OpenMode::kExisting,
                                          Statements statements = Statements::kKeptPrepared);

// An empty SQLite database in memory, gone with its connection: for checks
// that keep nothing. open_database refuses such a database by name.
std::unique_ptr<Connection> open_memory_database();

// Guards a transaction begun on a connection: rolls it back unless committed.
class Transaction {
 public:
  explicit Transaction(Connection& connection) : connection_{connection} {}
  ~Transaction();
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;

  void commit();

 private:
  Connection& connection_;
  bool open_ = true;
};

}  // namespace sqlhost
