#include "sqlhost/liquidation.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <exception>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <stop_token>
#include <thread>
#include <utility>

#include "deduction/procedure.h"
#include "host/result_queue.h"
#include "sqlhost/loan_block.h"
#include "sqlhost/schema.h"

namespace sqlhost {

namespace {

// Loans read, liquidated and written at a time.
constexpr std::size_t kBlockLoans = 512;

struct Period {
  std::string id;
  std::string payroll_type;
  host::CprRecord cpr;
  host::TnmRecord tnm;
};

std::string loan_name(const host::MspRecord& loan) {
  return fmt::format("{}/{}", host::trim_right(loan.Empleado), host::trim_right(loan.N_Prestamo));
}

// One loan of a block, with what the run needs to position the buffers and
// what the call left.
struct Job {
  LoanResult result;
  host::CmpRecord cmp;
  std::exception_ptr failure;
  bool ended = false;  // the user ended the run at a stop message
};

// State of the run that the workers share.
class Shared {
 public:
  explicit Shared(const LiquidationOptions& options) : options_{options} {}

  // The answer to a stop message on `loan`, by the run's policy.
  host::StopAnswer answer(const host::MspRecord& loan, const LedgerStop& stop) {
    switch (options_.on_ledger_error) {
      case LedgerErrorPolicy::kStop:
        return host::StopAnswer::kEnd;
      case LedgerErrorPolicy::kContinue:
        return host::StopAnswer::kContinue;
      case LedgerErrorPolicy::kAsk: {
        // One question at a time; none once the run is ending anyway.
        const std::lock_guard lock{ask_mutex_};
        if (aborting || !options_.ask) return host::StopAnswer::kEnd;
        const auto answer = options_.ask(loan, stop);
        // The run ends now: the other threads ask no more.
        if (answer == host::StopAnswer::kEnd) aborting = true;
        return answer;
      }
    }
    return host::StopAnswer::kEnd;
  }

  std::atomic<bool> aborting{false};

 private:
  const LiquidationOptions& options_;
  std::mutex ask_mutex_;
};

// One thread's connection, host and buffers; they live for the whole run.
class Worker {
 public:
  Worker(const LiquidationOptions& options, std::string_view snapshot, const Period& period,
         host::ResultQueue& queue, Shared& shared)
      : connection_{open_database(options.db, OpenMode::kExisting, options.statements)},
        host_{*connection_, period.payroll_type,
              [this, &shared](const LedgerStop& stop) { return shared.answer(*current_, stop); },
              options.keep_trace} {
    connection_->begin_snapshot(snapshot);
    host_.attach(thread_, queue);
    thread_.CPR = period.cpr;
    thread_.TNM = period.tnm;
  }

  // The block being liquidated, or nullptr between blocks.
  void use_block(const LoanBlock* block) { host_.use_block(block); }

  // Liquidates one loan: positions the buffers, calls the procedure and
  // takes back the entries it queued.
  void run(Job& job) noexcept {
    try {
      current_ = &job.result.loan;
      thread_.MSP = job.result.loan;
      thread_.CMP = job.cmp;
      thread_.LIB = {};
      host_.begin_call();
      {
        const host::ThreadBinding binding{thread_};
        TAVEK();
      }
      job.result.entries = thread_.queue->take(&thread_);
      job.result.call = host_.take_call();
      job.failure = thread_.failure;
      job.ended = thread_.ended_by_user;
    } catch (...) {
      job.failure = std::current_exception();
    }
  }

 private:
  std::unique_ptr<Connection> connection_;
  SqlHost host_;
  host::ThreadHost thread_;
  const host::MspRecord* current_ = nullptr;
};

// On PostgreSQL, waits until no other run of the period is under way. The
// lock is the session's and is taken before the run's transaction begins, so
// that the run's snapshot is taken after the other run committed: taken
// inside it, the snapshot would predate the other run's entries, and the run
// would fail at the first row both touch. It goes with the session, at the
// end of the run; its wait is bounded by the lock timeout.
void wait_for_other_runs(Connection& db, const std::string& period) {
  if (db.engine() != Engine::kPostgres) return;
  const std::array<Value, 1> params{period};
  db.query("SELECT pg_advisory_lock(hashtext('tavek liquidacion'), hashtext($1))", params)->next();
}

// The concept codes of the classes of the payroll's loans, by the entry code
// each is booked under.
std::map<std::string, std::set<std::string>> concepts_of(Connection& db, const Period& period) {
  const std::array<Value, 1> params{period.payroll_type};
  auto rows = db.query(
      "SELECT DISTINCT cpto_k, cpto_i, cpto_adic FROM cmp "
      "WHERE clase IN (SELECT clase FROM msp WHERE tipo_nomina = $1)",
      params);
  std::map<std::string, std::set<std::string>> concepts;
  while (rows->next()) {
    for (int c = 0; c < 3; ++c) {
      const auto code = host::trim_right(rows->text_view(c));
      if (!code.empty()) concepts[std::string{entry_code(code)}].emplace(code);
    }
  }
  return concepts;
}

Period read_period(Connection& db, const std::string& id) {
  // On PostgreSQL the period's row is locked for the run, so that two runs
  // of one period wait for each other; on SQLite the run's write lock does it.
  const auto sql = fmt::format(
      "SELECT cpr.tipo_nomina, cpr.f_ini, cpr.f_fin, tnm.div_adic, tnm.mult_adic, tnm.dias_p "
      "FROM cpr JOIN tnm ON tnm.tipo_nomina = cpr.tipo_nomina WHERE cpr.periodo = $1{}",
      db.engine() == Engine::kPostgres ? " FOR UPDATE OF cpr" : "");
  const std::array<Value, 1> params{id};
  auto rows = db.query(sql, params);
  if (!rows->next()) throw LiquidationError(fmt::format("the period {:?} does not exist", id));
  const ColumnIndex at{*rows};
  return {.id = id,
          .payroll_type = rows->text(at["tipo_nomina"]),
          .cpr = read_cpr(*rows, at),
          .tnm = read_tnm(*rows, at)};
}

std::size_t count_loans(Connection& db, const Period& period) {
  const std::array<Value, 1> params{period.payroll_type};
  auto rows = db.query("SELECT count(*) FROM msp WHERE tipo_nomina = $1", params);
  rows->next();
  return static_cast<std::size_t>(rows->integer(0));
}

// The next block of the payroll's loans, with their classes, after loan
// number `after` (the empty text before the first: loan numbers are never
// blank).
std::vector<Job> read_block(Connection& db, const Period& period, const std::string& after) {
  const std::array<Value, 3> params{period.payroll_type, after,
                                    static_cast<std::int64_t>(kBlockLoans)};
  auto rows = db.query(
      "SELECT msp.*, cmp.cpto_k, cmp.cpto_i, cmp.vlr_i_exc, cmp.cpto_adic, cmp.vlr_min_adic "
      "FROM msp JOIN cmp ON cmp.clase = msp.clase "
      "WHERE msp.tipo_nomina = $1 AND msp.n_prestamo > $2 "
      "ORDER BY msp.n_prestamo LIMIT $3",
      params);
  const ColumnIndex at{*rows};
  std::vector<Job> jobs;
  jobs.reserve(kBlockLoans);
  while (rows->next()) {
    Job job;
    job.result.loan = read_msp(*rows, at);
    job.cmp = read_cmp(*rows, at);
    jobs.push_back(std::move(job));
  }
  return jobs;
}

// Stops the run at the first loan that could not be liquidated.
void check(const Job& job) {
  const auto& loan = job.result.loan;
  if (job.failure)
    throw LiquidationError(fmt::format("loan {}: the procedure failed: {}", loan_name(loan),
                                       host::describe_failure(job.failure)));
  if (job.ended) {
    const auto& stops = job.result.call.ledger_stops;
    throw LiquidationError(
        stops.empty() ? fmt::format("loan {}: the run was ended at a stop message", loan_name(loan))
                      : fmt::format("loan {}: {}\n  statement: {}", loan_name(loan),
                                    stops.back().message, stops.back().statement));
  }
  for (const auto& entry : job.result.entries) {
    if (!std::isfinite(entry.value()))
      throw LiquidationError(fmt::format("loan {}: the procedure gave concept {} no finite amount",
                                         loan_name(loan), entry.concept_code()));
  }
  for (const auto& store : job.result.call.stores) {
    if (!std::isfinite(store.Cuota))
      throw LiquidationError(
          fmt::format("loan {}: the procedure stored no finite installment", loan_name(loan)));
  }
}

// A block of loans with what the run read once for all of them.
struct Block {
  std::vector<Job> jobs;
  std::optional<LoanBlock> reads;  // none when the database would not give them
};

// The block after loan number `after`; no jobs when none is left. The plain
// driver reads no ledger nor balance ahead.
Block read_next(Connection& db, const Period& period, const std::string& after,
                Statements statements) {
  Block block{.jobs = read_block(db, period, after), .reads = std::nullopt};
  if (!block.jobs.empty() && statements == Statements::kKeptPrepared)
    block.reads = LoanBlock::read(db, after, block.jobs.back().result.loan.N_Prestamo.view());
  return block;
}

// The workers of a run with more than one thread, each on a thread of its
// own for the whole run. A block's jobs are handed out in order, one at a
// time, so once a job fails every job before it has run and none after it
// is started. The lock is taken once per block, never per loan.
class Crew {
 public:
  Crew(std::vector<std::unique_ptr<Worker>>& workers, Shared& shared) : shared_{shared} {
    for (auto& worker : workers) threads_.emplace_back([this, &w = *worker] { loop(w); });
  }
  ~Crew() {
    shared_.aborting = true;
    wait();
    {
      const std::lock_guard lock{mutex_};
      stopping_ = true;
    }
    start_.notify_all();
  }
  Crew(const Crew&) = delete;
  Crew& operator=(const Crew&) = delete;

  // Hands out the block's jobs; the block must stay put until wait() returns.
  void start(Block& block) {
    {
      const std::lock_guard lock{mutex_};
      block_ = &block;
      next_ = 0;
      busy_ = threads_.size();
      ++generation_;
    }
    start_.notify_all();
  }

  // Returns when every job started is done.
  void wait() {
    std::unique_lock lock{mutex_};
    done_.wait(lock, [this] { return busy_ == 0; });
  }

 private:
  void loop(Worker& worker) {
    std::uint64_t seen = 0;
    for (;;) {
      Block* block = nullptr;
      {
        std::unique_lock lock{mutex_};
        start_.wait(lock, [&] { return stopping_ || generation_ != seen; });
        if (stopping_) return;
        seen = generation_;
        block = block_;
      }
      worker.use_block(block->reads ? &*block->reads : nullptr);
      while (!shared_.aborting) {
        const auto i = next_++;
        if (i >= block->jobs.size()) break;
        auto& job = block->jobs[i];
        worker.run(job);
        if (job.failure || job.ended) shared_.aborting = true;
      }
      worker.use_block(nullptr);
      const std::lock_guard lock{mutex_};
      if (--busy_ == 0) done_.notify_all();
    }
  }

  Shared& shared_;
  std::mutex mutex_;
  std::condition_variable start_, done_;
  Block* block_ = nullptr;        // guarded by mutex_
  std::uint64_t generation_ = 0;  // blocks started; guarded by mutex_
  std::size_t busy_ = 0;          // workers not done with the block; guarded by mutex_
  bool stopping_ = false;         // guarded by mutex_
  std::atomic<std::size_t> next_{0};
  std::vector<std::jthread> threads_;  // last: they stop before the rest goes
};

// Reads blocks ahead on a connection of its own in the run's snapshot, while
// the workers liquidate and the run writes. A few blocks at most wait, so
// memory stays bounded whatever the payroll's size.
class ReadAhead {
 public:
  ReadAhead(std::unique_ptr<Connection> db, const Period& period, Statements statements)
      : db_{std::move(db)},
        period_{period},
        statements_{statements},
        thread_{[this](std::stop_token stop) { loop(stop); }} {}
  ~ReadAhead() {
    thread_.request_stop();
    thread_.join();
  }
  ReadAhead(const ReadAhead&) = delete;
  ReadAhead& operator=(const ReadAhead&) = delete;

  // The next block; one with no jobs once every loan has been read. Throws
  // what reading failed with.
  Block next() {
    std::unique_lock lock{mutex_};
    changed_.wait(lock, [this] { return !ready_.empty() || failure_; });
    if (ready_.empty()) std::rethrow_exception(failure_);
    auto block = std::move(ready_.front());
    ready_.pop_front();
    changed_.notify_all();
    return block;
  }

 private:
  static constexpr std::size_t kAhead = 2;

  void loop(const std::stop_token& stop) {
    try {
      std::string after;
      for (bool last = false; !last;) {
        auto block = read_next(*db_, period_, after, statements_);
        last = block.jobs.empty();
        if (!last) after = block.jobs.back().result.loan.N_Prestamo.view();
        std::unique_lock lock{mutex_};
        if (!changed_.wait(lock, stop, [this] { return ready_.size() < kAhead; })) return;
        ready_.push_back(std::move(block));
        changed_.notify_all();
      }
    } catch (...) {
      const std::lock_guard lock{mutex_};
      failure_ = std::current_exception();
      changed_.notify_all();
    }
  }

  std::unique_ptr<Connection> db_;
  const Period& period_;
  const Statements statements_;
  std::mutex mutex_;
  std::condition_variable_any changed_;
  std::deque<Block> ready_;     // guarded by mutex_
  std::exception_ptr failure_;  // guarded by mutex_
  std::jthread thread_;         // last: it stops before the rest goes
};

// Sends `values`, rows of `columns` values each, in multi-row statements of
// `most` rows and then of halves, so that a few statement texts serve every
// batch and each stays prepared; `sql(n)` is the statement for n rows.
template <class Sql>
void send_in_batches(Connection& db, std::span<const Value> values, std::size_t columns,
                     std::size_t most, Sql sql) {
  for (std::size_t rows = most; rows > 0; rows /= 2) {
    while (values.size() >= rows * columns) {
      db.execute(sql(rows), values.first(rows * columns));
      values = values.subspan(rows * columns);
    }
  }
}

// The results of a block, written as the block is done: entries gathered
// and sent a batch at a time; loan records at once on SQLite, where each is
// cheap, and gathered too on PostgreSQL, where each would be a round trip.
class ResultWriter {
 public:
  ResultWriter(Connection& db, const Period& period)
      : db_{db}, period_{period}, gather_stores_{db.engine() == Engine::kPostgres} {}

  void add(const LoanResult& result) {
    try {
      for (const auto& store : result.call.stores) {
        const auto code =
            store.Empleado == result.loan.Empleado ? EmployeeCode::kKept : EmployeeCode::kWritten;
        if (gather_stores_ && code == EmployeeCode::kKept) {
          // A loan's later store replaces its earlier one.
          stores_.insert_or_assign(std::string{store.N_Prestamo.view()}, store);
          last_stored_ = loan_name(result.loan);
          if (first_stored_.empty()) first_stored_ = last_stored_;
        } else {
          db_.execute(msp_store_sql(code), msp_store_values(store, code));
          if (code == EmployeeCode::kWritten) rewrote_employee_codes_ = true;
        }
      }
    } catch (const DbError& e) {
      throw LiquidationError(
          fmt::format("loan {}: storing its record failed: {}", loan_name(result.loan), e.what()));
    }
    std::int64_t orden = 0;
    for (const auto& entry : result.entries) {
      if (values_.empty()) first_loan_ = &result.loan;
      last_loan_ = &result.loan;
      values_.insert(values_.end(), {period_.id, std::string{result.loan.N_Prestamo.view()},
                                     ++orden, std::string{result.loan.Empleado.view()},
                                     std::string{entry.concept_code()}, entry.value()});
    }
  }

  bool rewrote_employee_codes() const { return rewrote_employee_codes_; }

  // Sends the entries gathered.
  void flush() {
    flush_stores();
    try {
      send_in_batches(db_, values_, kColumns, kBatch, insert_sql);
    } catch (const DbError& e) {
      throw LiquidationError(fmt::format("loans {} to {}: writing their entries failed: {}",
                                         loan_name(*first_loan_), loan_name(*last_loan_),
                                         e.what()));
    }
    values_.clear();
  }

 private:
  static constexpr std::size_t kColumns = 6;
  static constexpr std::size_t kBatch = 64;
  static constexpr std::size_t kStoreBatch = 32;

  void flush_stores() {
    if (stores_.empty()) return;
    std::vector<Value> values;
    for (const auto& [n_prestamo, store] : stores_) {
      auto one = msp_store_values(store, EmployeeCode::kKept);
      values.insert(values.end(), std::make_move_iterator(one.begin()),
                    std::make_move_iterator(one.end()));
    }
    try {
      send_in_batches(db_, values, values.size() / stores_.size(), kStoreBatch, store_sql);
    } catch (const DbError& e) {
      throw LiquidationError(fmt::format("loans {} to {}: storing their records failed: {}",
                                         first_stored_, last_stored_, e.what()));
    }
    stores_.clear();
    first_stored_.clear();
  }

  static const std::string& store_sql(std::size_t rows) {
    static const auto texts = [] {
      std::vector<std::string> all(kStoreBatch + 1);
      for (std::size_t n = 1; n <= kStoreBatch; n *= 2) all[n] = msp_store_batch_sql(n);
      return all;
    }();
    return texts[rows];
  }

  static const std::string& insert_sql(std::size_t rows) {
    static const auto texts = [] {
      std::vector<std::string> all(kBatch + 1);
      for (std::size_t n = 1; n <= kBatch; n *= 2) {
        std::string sql =
            "INSERT INTO liquidacion (periodo, n_prestamo, orden, empleado, concepto, valor) "
            "VALUES ";
        for (std::size_t r = 0; r < n; ++r) {
          const auto p = r * kColumns;
          sql += fmt::format("{}(${}, ${}, ${}, ${}, ${}, ${})", r == 0 ? "" : ", ", p + 1, p + 2,
                             p + 3, p + 4, p + 5, p + 6);
        }
        all[n] = std::move(sql);
      }
      return all;
    }();
    return texts[rows];
  }

  Connection& db_;
  const Period& period_;
  std::vector<Value> values_;
  // The loans of the entries gathered; their block stays put until flush().
  const host::MspRecord* first_loan_ = nullptr;
  const host::MspRecord* last_loan_ = nullptr;
  const bool gather_stores_;
  std::map<std::string, host::MspRecord> stores_;  // by loan number
  std::string first_stored_, last_stored_;
  bool rewrote_employee_codes_ = false;
};

void tally(LiquidationSummary& summary, std::map<std::string, ConceptTotal>& concepts,
           const LoanResult& result) {
  ++summary.loans;
  if (result.not_due()) ++summary.not_due;
  summary.entries += result.entries.size();
  summary.stored += result.call.stores.size();
  summary.trace_lines += result.call.trace_lines;
  for (const auto& stop : result.call.ledger_stops) summary.ledger_errors += stop.went_on ? 1 : 0;
  for (const auto& entry : result.entries) {
    auto& total = concepts[std::string{entry.concept_code()}];
    total.concept_code = entry.concept_code();
    ++total.entries;
    total.total += entry.value();
  }
}

}  // namespace

LiquidationSummary liquidate(const LiquidationOptions& options, LiquidationObserver& observer) {
  const auto main = open_database(options.db, OpenMode::kExisting, options.statements);
  require_schema(*main);
  wait_for_other_runs(*main, options.period);
  // The entries name the period and the loans the run reads under its lock.
  main->begin_vouched_run();
  Transaction run{*main};
  const auto period = read_period(*main, options.period);
  const auto snapshot = main->share_snapshot();
  const auto total = count_loans(*main, period);
  const auto concepts_by_entry_code = concepts_of(*main, period);
  observer.started(total);

  Shared shared{options};
  host::ResultQueue queue;  // GLO:TAB_N of the run
  std::vector<std::unique_ptr<Worker>> workers;
  // The workers share out one block at a time: more than a block's loans
  // would find nothing to do.
  const auto threads =
      std::min<std::size_t>({std::max<std::size_t>(options.threads, 1), total, kBlockLoans});
  for (std::size_t k = 0; k < threads; ++k)
    workers.push_back(std::make_unique<Worker>(options, snapshot, period, queue, shared));

  const std::array<Value, 1> period_param{period.id};
  if (!options.dry_run) main->execute("DELETE FROM liquidacion WHERE periodo = $1", period_param);

  LiquidationSummary summary{.period = period.id};
  std::map<std::string, ConceptTotal> concepts;
  // With one thread the run reads, liquidates and writes each block in turn
  // on this thread. With more, a reader reads ahead and the workers
  // liquidate the next block while this thread writes the last one.

  // The block being written and the one being liquidated: declared before
  // the threads, which stop before the blocks go.
  Block current, next;
  std::optional<ReadAhead> reader;
  std::optional<Crew> crew;
  if (threads > 1) {
    auto db = open_database(options.db, OpenMode::kExisting, options.statements);
    db->begin_snapshot(snapshot);
    reader.emplace(std::move(db), period, options.statements);
    crew.emplace(workers, shared);
  }
  std::string after;
  const auto next_block = [&] {
    auto block = reader ? reader->next() : read_next(*main, period, after, options.statements);
    if (!block.jobs.empty()) after = block.jobs.back().result.loan.N_Prestamo.view();
    return block;
  };
  const auto start = [&](Block& block) {
    if (crew) return crew->start(block);
    auto& worker = *workers.front();
    worker.use_block(block.reads ? &*block.reads : nullptr);
    for (auto& job : block.jobs) {
      worker.run(job);
      if (job.failure || job.ended) break;
    }
    worker.use_block(nullptr);
  };

  ResultWriter writer{*main, period};
  current = next_block();
  if (!current.jobs.empty()) start(current);
  while (!current.jobs.empty()) {
    if (crew) crew->wait();  // the first block; later ones are done below
    for (const auto& job : current.jobs) check(job);
    next = next_block();
    if (!next.jobs.empty()) start(next);
    for (const auto& job : current.jobs) {
      if (!options.dry_run) writer.add(job.result);
    }
    writer.flush();
    for (const auto& job : current.jobs) {
      tally(summary, concepts, job.result);
      observer.loan_done(job.result);
    }
    observer.progress(summary.loans, total);
    if (crew) crew->wait();  // before the block the workers hold moves
    current = std::exchange(next, {});
  }
  if (!options.dry_run) {
    // A store that rewrote an employee code may have left ledger movements
    // or entries naming a code the loan no longer has.
    if (writer.rewrote_employee_codes()) {
      try {
        main->verify_references();
      } catch (const DbError& e) {
        throw LiquidationError(fmt::format(
            "storing loan records changed employee codes that other rows name: {}", e.what()));
      }
    }
    observer.committing();
    run.commit();
  }
  for (auto& [code, total_of_concept] : concepts) {
    // Classes that the import did not check may book two concepts as one.
    if (const auto found = concepts_by_entry_code.find(std::string{host::trim_right(code)});
        found != concepts_by_entry_code.end() && found->second.size() > 1)
      total_of_concept.concept_codes.assign(found->second.begin(), found->second.end());
    summary.concepts.push_back(total_of_concept);
  }
  return summary;
}

}  // namespace sqlhost
