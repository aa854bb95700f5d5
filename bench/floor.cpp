// SPDX-License-Identifier: Apache-2.0
#include "floor.h"

#include <fmt/format.h>
#include <libpq-fe.h>
#include <sqlite3.h>

#include <atomic>
#include <barrier>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>

#include "deduction/ledger_statement.h"
#include "host/sql_literal.h"
#include "run/run_shape.h"
#include "sqlhost/database.h"

namespace bench {

namespace {

// The run's own texts, so that the floor reads and writes what a run does.
const std::string kBlockSql{sqlhost::block_sql()};
const std::string kInsertSql = sqlhost::entry_insert_sql(1);
// The ledger statement as the procedure builds it, its two literals as parameters.
const std::string kLedgerSql = deduction::ledger_statement("$1", "$2");
const std::string kBlockLoansText = std::to_string(sqlhost::kBlockLoans);

// The ledger statement with the loan's two keys written in as SQL literals, so its text differs
// from loan to loan and the database has to parse it each time. The other modes bind the keys to
// kLedgerSql.
std::string ledger_text(const std::string& empleado, const std::string& n_prestamo) {
  return deduction::ledger_statement(host::sql_literal(empleado), host::sql_literal(n_prestamo));
}

struct Loan {
  std::string empleado, n_prestamo;
};

// Counts of one thread, added up at the end.
struct Tally {
  // Each thread writes only its own Tally, so no lock is needed. A loan adds two statements: 100
  // loans come to 200.
  std::size_t statements = 0, rows = 0;
  std::size_t bytes = 0;    // of the values read, so that reading them is not optimised away
  std::size_t pending = 0;  // loans whose statements wait in the pipeline
};

// Threads that each work through a block's loans, taken one at a time.
class Crew {
 public:
  using Work = std::function<void(unsigned thread, const Loan& loan)>;

  // The caller of run() is the extra party of both barriers: with 4 threads, each barrier waits
  // for 5 arrivals.
  Crew(unsigned threads, Work work)
      : work_{std::move(work)}, start_{threads + 1}, done_{threads + 1} {
    for (unsigned k = 0; k < threads; ++k) threads_.emplace_back([this, k] { loop(k); });
  }
  ~Crew() {
    // Set before the arrival that releases the workers, who read it as soon as they pass the
    // barrier. The jthreads are joined afterwards, as the members are destroyed.
    stop_ = true;
    start_.arrive_and_drop();
  }
  Crew(const Crew&) = delete;
  Crew& operator=(const Crew&) = delete;

  void run(const std::vector<Loan>& loans) {
    // loans_ and next_ change only between blocks, when no worker reads them; the start barrier
    // makes the new values visible to the workers.
    loans_ = &loans;
    next_ = 0;
    start_.arrive_and_wait();
    done_.arrive_and_wait();
    // Every worker has arrived at done_ by now, so failure_ is read without its mutex. It is not
    // cleared: a crew that has failed throws again on its next run.
    if (failure_) std::rethrow_exception(failure_);
  }

 private:
  void loop(unsigned k) {
    for (;;) {
      start_.arrive_and_wait();
      if (stop_) return;
      try {
        // Each worker claims the next index until they run out, so a slow loan does not hold up
        // the others. Each also takes one index past the end: 3 loans and 2 threads leave next_ at
        // 5.
        for (auto i = next_++; i < loans_->size(); i = next_++) work_(k, (*loans_)[i]);
      } catch (...) {
        // A failed worker leaves the rest of the block to the others but still arrives at done_
        // below; otherwise run() would wait forever. If several fail, the last exception stored is
        // rethrown.
        const std::lock_guard lock{failure_mutex_};
        failure_ = std::current_exception();
      }
      done_.arrive_and_wait();
    }
  }

  Work work_;
  std::barrier<> start_, done_;
  std::atomic<bool> stop_{false};
  const std::vector<Loan>* loans_ = nullptr;
  std::atomic<std::size_t> next_{0};
  std::mutex failure_mutex_;
  std::exception_ptr failure_;
  // Declared last so that it is destroyed first: the threads are joined while the barriers and the
  // other members they use still exist.
  std::vector<std::jthread> threads_;
};

// Walks the periods block by block: `ledger` for every loan (on the crew, or
// on this thread when there is one thread), `write` after each block.
template <class ReadBlock, class Write>
FloorResult walk(const FloorOptions& options, const std::vector<StoredEntry>& entries,
                 ReadBlock read_block, const Crew::Work& ledger, Write write,
                 std::vector<Tally>& tallies) {
  FloorResult result;
  std::optional<Crew> crew;
  // With one thread there is no crew and the loans run under index 0, so options.threads must be
  // at least 1 for the per-thread vectors to have that element.
  if (options.threads > 1) crew.emplace(options.threads, ledger);
  // One position over all periods, never moved back, so `entries` must follow the order of
  // options.periods and then of n_prestamo. An entry of a period that is not walked would hold the
  // position there, and none after it would be written.
  std::size_t written = 0;
  for (const auto& period : options.periods) {
    std::string after;
    for (;;) {
      const auto loans = read_block(period, after);
      if (loans.empty()) break;
      // The next block continues after this key, so read_block must return the loans in ascending
      // n_prestamo.
      after = loans.back().n_prestamo;
      if (crew) {
        crew->run(loans);
      } else {
        for (const auto& loan : loans) ledger(0, loan);
      }
      result.loans += loans.size();
      // The entries of this block's loans: those of the period up to its last loan.
      std::vector<const StoredEntry*> block;
      // With entries for loans P1, P1 and P2 and a block that ends at P1, the position goes from 0
      // to 2 and P2 waits for its own block. Strings compare by bytes here, so the database must
      // order the loans the same way.
      for (; written < entries.size() && entries[written].periodo == period &&
             entries[written].n_prestamo <= after;
           ++written)
        block.push_back(&entries[written]);
      // Called for a block without entries too, as the pipelined writer also reads the outstanding
      // ledger results here.
      write(block);
      result.entries += block.size();
    }
  }
  for (const auto& t : tallies) {
    result.statements += t.statements;
    result.ledger_rows += t.rows;
  }
  return result;
}

// --- SQLite ---------------------------------------------------------------

struct CloseDb {
  void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
struct Finalize {
  void operator()(sqlite3_stmt* s) const { sqlite3_finalize(s); }
};
using Db = std::unique_ptr<sqlite3, CloseDb>;
using Stmt = std::unique_ptr<sqlite3_stmt, Finalize>;

void ok(sqlite3* db, int rc) {
  if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW)
    throw std::runtime_error(sqlite3_errmsg(db));
}

// Opened as the host opens its connections.
Db open_sqlite(const std::string& path) {
  // NOMUTEX turns off SQLite's locking of the connection, so only one thread at a time may use it:
  // a reader belongs to its worker, the writer to the thread that calls walk.
  sqlite3* raw = nullptr;
  const int rc =
      sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
  // A failed open can still give a handle, which carries the message and must be closed, so it
  // gets its owner before the result is checked.
  Db db{raw};
  ok(db.get(), rc);
  sqlite3_busy_timeout(db.get(), sqlhost::kBusyTimeoutMs);
  ok(db.get(), sqlite3_exec(db.get(), "PRAGMA foreign_keys = ON", nullptr, nullptr, nullptr));
  return db;
}

Stmt prepare(sqlite3* db, std::string_view sql) {
  sqlite3_stmt* raw = nullptr;
  ok(db, sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &raw, nullptr));
  return Stmt{raw};
}

void exec(sqlite3* db, const char* sql) {
  ok(db, sqlite3_exec(db, sql, nullptr, nullptr, nullptr));
}

// SQLITE_STATIC keeps the pointer and makes no copy, so `text` must outlive the steps that use it.
// To SQLite $1 is a name, numbered by where it first appears, so index 1 means $1 only while $1
// comes first in the statement.
void bind_text(sqlite3_stmt* s, int i, std::string_view text) {
  sqlite3_bind_text(s, i, text.data(), static_cast<int>(text.size()), SQLITE_STATIC);
}

// Steps through a ledger statement, reading what the host reads of each row.
void read_ledger(sqlite3* db, sqlite3_stmt* s, Tally& tally) {
  ++tally.statements;
  for (int rc; (rc = sqlite3_step(s)) != SQLITE_DONE;) {
    if (rc != SQLITE_ROW) throw std::runtime_error(sqlite3_errmsg(db));
    ++tally.rows;
    for (const int c : {2, 3, 6})
      tally.bytes += static_cast<std::size_t>(sqlite3_column_bytes(s, c));
    tally.bytes += static_cast<std::size_t>(sqlite3_column_double(s, 4) != 0) +
                   static_cast<std::size_t>(sqlite3_column_double(s, 5) != 0);
  }
}

FloorResult sqlite_floor(const FloorOptions& options, const std::vector<StoredEntry>& entries) {
  auto main = open_sqlite(options.db);
  // The writer as a run's: its cache, and the entries' references vouched
  // for by the run rather than checked row by row.
  exec(main.get(), fmt::format("PRAGMA cache_size = -{}", sqlhost::kRunCacheKiB).c_str());
  exec(main.get(), "PRAGMA foreign_keys = OFF");
  exec(main.get(), "BEGIN IMMEDIATE");
  std::vector<Db> readers;
  std::vector<Stmt> ledger_statements;
  for (unsigned k = 0; k < options.threads; ++k) {
    readers.push_back(open_sqlite(options.db));
    exec(readers.back().get(), "BEGIN");
    // BEGIN alone does not start reading; this SELECT opens the read transaction before the writer
    // deletes any entries.
    exec(readers.back().get(), "SELECT count(*) FROM sqlite_schema");
    ledger_statements.push_back(prepare(readers.back().get(), kLedgerSql));
  }
  std::vector<Tally> tallies(options.threads);
  auto block_statement = prepare(main.get(), kBlockSql);
  auto insert = prepare(main.get(), kInsertSql);
  auto remove = prepare(main.get(), "DELETE FROM liquidacion WHERE periodo = $1");
  for (const auto& period : options.periods) {
    bind_text(remove.get(), 1, period);
    ok(main.get(), sqlite3_step(remove.get()));
    sqlite3_reset(remove.get());
  }
  std::string tipo;
  const auto read_block = [&](const std::string& period, const std::string& after) {
    auto type = prepare(main.get(), "SELECT tipo_nomina FROM cpr WHERE periodo = $1");
    bind_text(type.get(), 1, period);
    ok(main.get(), sqlite3_step(type.get()));
    tipo = reinterpret_cast<const char*>(sqlite3_column_text(type.get(), 0));
    auto* s = block_statement.get();
    bind_text(s, 1, tipo);
    bind_text(s, 2, after);
    sqlite3_bind_int64(s, 3, static_cast<std::int64_t>(sqlhost::kBlockLoans));
    std::vector<Loan> loans;
    for (int rc; (rc = sqlite3_step(s)) == SQLITE_ROW;) {
      for (int c = 0; c < sqlite3_column_count(s); ++c) sqlite3_column_text(s, c);
      loans.push_back({reinterpret_cast<const char*>(sqlite3_column_text(s, 0)),
                       reinterpret_cast<const char*>(sqlite3_column_text(s, 1))});
    }
    sqlite3_reset(s);
    return loans;
  };
  const bool reprepare = options.mode == FloorMode::kReprepare;
  // A worker uses the connection, statement and tally of its own index, so nothing it changes is
  // shared with another thread.
  const Crew::Work ledger = [&](unsigned k, const Loan& loan) {
    sqlite3* db = readers[k].get();
    for (int twice = 0; twice < 2; ++twice) {
      if (reprepare) {
        const auto stmt = prepare(db, ledger_text(loan.empleado, loan.n_prestamo));
        read_ledger(db, stmt.get(), tallies[k]);
      } else {
        auto* s = ledger_statements[k].get();
        bind_text(s, 1, loan.empleado);
        bind_text(s, 2, loan.n_prestamo);
        read_ledger(db, s, tallies[k]);
        sqlite3_reset(s);
      }
    }
  };
  const auto write = [&](const std::vector<const StoredEntry*>& block) {
    auto* s = insert.get();
    for (const auto* e : block) {
      bind_text(s, 1, e->periodo);
      bind_text(s, 2, e->n_prestamo);
      sqlite3_bind_int64(s, 3, e->orden);
      bind_text(s, 4, e->empleado);
      bind_text(s, 5, e->concepto);
      sqlite3_bind_double(s, 6, e->valor);
      ok(main.get(), sqlite3_step(s));
      sqlite3_reset(s);
    }
  };
  auto result = walk(options, entries, read_block, ledger, write, tallies);
  // The readers finish first, so that no open read stands in the way of the writer's commit. An
  // exception before that commit closes the connections instead, which rolls back the deletes and
  // inserts.
  for (auto& r : readers) exec(r.get(), "COMMIT");
  exec(main.get(), "COMMIT");
  return result;
}

// --- PostgreSQL -----------------------------------------------------------

struct Finish {
  void operator()(PGconn* c) const { PQfinish(c); }
};
struct Clear {
  void operator()(PGresult* r) const { PQclear(r); }
};
using Conn = std::unique_ptr<PGconn, Finish>;
using Result = std::unique_ptr<PGresult, Clear>;

// Takes ownership before looking at the status, so the result is freed on a throw as well. A null
// result has no message, so the connection's is used. A statement skipped after an earlier error
// in the pipeline has a status not accepted here and throws too.
Result check(PGconn* c, PGresult* raw) {
  Result r{raw};
  const auto status = r ? PQresultStatus(r.get()) : PGRES_FATAL_ERROR;
  if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK && status != PGRES_PIPELINE_SYNC)
    throw std::runtime_error(r ? PQresultErrorMessage(r.get()) : PQerrorMessage(c));
  return r;
}

Conn connect_pg(const std::string& uri) {
  Conn c{PQconnectdb(uri.c_str())};
  if (PQstatus(c.get()) != CONNECTION_OK) throw std::runtime_error(PQerrorMessage(c.get()));
  // Results are read as text: dates come in ISO form and floats with enough digits to read back
  // exactly.
  check(c.get(), PQexec(c.get(), "SET datestyle = 'ISO'; SET extra_float_digits = 3"));
  return c;
}

Result exec_params(PGconn* c, const char* sql, std::initializer_list<const char*> values) {
  const std::vector<const char*> v{values};
  return check(
      c, PQexecParams(c, sql, static_cast<int>(v.size()), nullptr, v.data(), nullptr, nullptr, 0));
}

void read_result(PGresult* r, Tally& tally) {
  ++tally.statements;
  const int rows = PQntuples(r);
  tally.rows += static_cast<std::size_t>(rows);
  for (int i = 0; i < rows; ++i)
    for (const int c : {2, 3, 4, 5, 6})
      tally.bytes += static_cast<std::size_t>(PQgetlength(r, i, c));
}

FloorResult pg_floor(const FloorOptions& options, const std::vector<StoredEntry>& entries) {
  auto main = connect_pg(options.db);
  check(main.get(), PQexec(main.get(), "BEGIN ISOLATION LEVEL REPEATABLE READ"));
  // Exported before the deletes, and open to import only while this transaction lasts. Every
  // reader thus sees the data as it stood before the writer changed anything, whatever has been
  // inserted since.
  const auto snapshot_result = check(main.get(), PQexec(main.get(), "SELECT pg_export_snapshot()"));
  const std::string snapshot = PQgetvalue(snapshot_result.get(), 0, 0);
  std::vector<Conn> readers;
  for (unsigned k = 0; k < options.threads; ++k) {
    readers.push_back(connect_pg(options.db));
    auto* c = readers.back().get();
    check(c, PQexec(c, "BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY"));
    // Must come before the transaction's first query, hence before the prepare below.
    check(c, PQexec(c, fmt::format("SET TRANSACTION SNAPSHOT '{}'", snapshot).c_str()));
    // PQprepare waits for its answer and is refused in pipeline mode, so it comes before that mode
    // is entered.
    check(c, PQprepare(c, "ledger", kLedgerSql.c_str(), 0, nullptr));
    if (options.mode == FloorMode::kPipelined && PQenterPipelineMode(c) != 1)
      throw std::runtime_error("cannot enter pipeline mode");
  }
  std::vector<Tally> tallies(options.threads);
  check(main.get(), PQprepare(main.get(), "insert", kInsertSql.c_str(), 0, nullptr));
  for (const auto& period : options.periods)
    exec_params(main.get(), "DELETE FROM liquidacion WHERE periodo = $1", {period.c_str()});
  const auto read_block = [&](const std::string& period, const std::string& after) {
    const auto type =
        exec_params(main.get(), "SELECT tipo_nomina FROM cpr WHERE periodo = $1", {period.c_str()});
    const auto r =
        exec_params(main.get(), kBlockSql.c_str(),
                    {PQgetvalue(type.get(), 0, 0), after.c_str(), kBlockLoansText.c_str()});
    std::vector<Loan> loans;
    for (int i = 0; i < PQntuples(r.get()); ++i)
      loans.push_back({PQgetvalue(r.get(), i, 0), PQgetvalue(r.get(), i, 1)});
    return loans;
  };
  const Crew::Work ledger = [&](unsigned k, const Loan& loan) {
    auto* c = readers[k].get();
    const char* values[] = {loan.empleado.c_str(), loan.n_prestamo.c_str()};
    for (int twice = 0; twice < 2; ++twice) {
      switch (options.mode) {
        case FloorMode::kText:
        case FloorMode::kReprepare:
          read_result(
              check(c, PQexec(c, ledger_text(loan.empleado, loan.n_prestamo).c_str())).get(),
              tallies[k]);
          break;
        case FloorMode::kPrepared:
          read_result(check(c, PQexecPrepared(c, "ledger", 2, values, nullptr, nullptr, 0)).get(),
                      tallies[k]);
          break;
        case FloorMode::kPipelined:
          // Only queued: drain reads the result later. libpq copies the values into its send
          // buffer, so `loan` need not live until then.
          if (PQsendQueryPrepared(c, "ledger", 2, values, nullptr, nullptr, 0) != 1)
            throw std::runtime_error(PQerrorMessage(c));
          break;
      }
    }
  };
  // In pipeline mode a thread's statements of a block are sent as it takes
  // its loans and their results read at the end of the block.
  const auto drain = [&](unsigned k) {
    auto* c = readers[k].get();
    // The sync marks the end of what was sent, so the loop below has a result to stop at even when
    // no statement is pending.
    if (PQpipelineSync(c) != 1) throw std::runtime_error(PQerrorMessage(c));
    // pending counts loans, each with two statements: a drain at 32 loans reads 64 results.
    tallies[k].pending = 0;
    for (;;) {
      PGresult* raw = PQgetResult(c);
      if (raw == nullptr) continue;  // the end of one statement's results
      auto r = check(c, raw);
      if (PQresultStatus(r.get()) == PGRES_PIPELINE_SYNC) return;
      read_result(r.get(), tallies[k]);
    }
  };
  const bool pipelined = options.mode == FloorMode::kPipelined;
  const Crew::Work work = !pipelined ? ledger : Crew::Work{[&](unsigned k, const Loan& loan) {
    ledger(k, loan);
    // A bounded pipeline: the results of every 32 loans are read in turn.
    if (++tallies[k].pending == 32) drain(k);
  }};
  const auto write = [&](const std::vector<const StoredEntry*>& block) {
    if (pipelined) {
      // The workers are idle between blocks, so this thread may use their connections. A worker
      // that took 70 loans has drained twice and has 6 left to read here.
      for (unsigned k = 0; k < options.threads; ++k) drain(k);
      // Pipeline mode lasts only for the inserts: read_block uses this connection with
      // PQexecParams, which that mode refuses.
      PQenterPipelineMode(main.get());
    }
    for (const auto* e : block) {
      const auto orden = std::to_string(e->orden);
      const auto valor = fmt::format("{}", e->valor);
      const char* values[] = {e->periodo.c_str(),  e->n_prestamo.c_str(), orden.c_str(),
                              e->empleado.c_str(), e->concepto.c_str(),   valor.c_str()};
      if (pipelined) {
        if (PQsendQueryPrepared(main.get(), "insert", 6, values, nullptr, nullptr, 0) != 1)
          throw std::runtime_error(PQerrorMessage(main.get()));
      } else {
        check(main.get(), PQexecPrepared(main.get(), "insert", 6, values, nullptr, nullptr, 0));
      }
    }
    if (pipelined) {
      // A failed insert shows up here and not at its send: the replies are read up to the sync,
      // and check throws on the first bad one.
      PQpipelineSync(main.get());
      for (;;) {
        PGresult* raw = PQgetResult(main.get());
        if (raw == nullptr) continue;
        if (PQresultStatus(check(main.get(), raw).get()) == PGRES_PIPELINE_SYNC) break;
      }
      PQexitPipelineMode(main.get());
    }
  };
  auto result = walk(options, entries, read_block, work, write, tallies);
  for (auto& r : readers) {
    // PQexec is refused in pipeline mode. The last block's write has read all results, so the mode
    // can be left.
    if (pipelined) PQexitPipelineMode(r.get());
    check(r.get(), PQexec(r.get(), "COMMIT"));
  }
  check(main.get(), PQexec(main.get(), "COMMIT"));
  return result;
}

}  // namespace

FloorResult run_floor(const FloorOptions& options, const std::vector<StoredEntry>& entries) {
  return sqlhost::is_postgres_uri(options.db) ? pg_floor(options, entries)
                                              : sqlite_floor(options, entries);
}

}  // namespace bench
