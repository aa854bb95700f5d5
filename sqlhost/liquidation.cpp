#include "sqlhost/liquidation.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <exception>
#include <map>
#include <mutex>
#include <span>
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

std::string describe(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "an unknown error";
  }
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
      : connection_{open_database(options.db)},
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

// Runs the block's jobs on the workers; returns when all that were started
// are done. Jobs are handed out in order, so once a job fails every job
// before it has run and none after it is started.
void run_block(std::vector<std::unique_ptr<Worker>>& workers, std::vector<Job>& jobs,
               Shared& shared) {
  std::atomic<std::size_t> next{0};
  const auto work = [&](Worker& worker) {
    while (!shared.aborting) {
      const auto i = next++;
      if (i >= jobs.size()) return;
      worker.run(jobs[i]);
      if (jobs[i].failure || jobs[i].ended) shared.aborting = true;
    }
  };
  const auto used = std::min(workers.size(), jobs.size());
  if (used == 1) return work(*workers.front());
  std::vector<std::jthread> threads;
  threads.reserve(used);
  for (std::size_t k = 0; k < used; ++k) threads.emplace_back(work, std::ref(*workers[k]));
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
    throw LiquidationError(
        fmt::format("loan {}: the procedure failed: {}", loan_name(loan), describe(job.failure)));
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

// The results of a block, written as the block is done: loan records at
// once, entries gathered and sent a batch at a time.
class ResultWriter {
 public:
  ResultWriter(Connection& db, const Period& period) : db_{db}, period_{period} {}

  void add(const LoanResult& result) {
    try {
      for (const auto& store : result.call.stores) {
        const auto code =
            store.Empleado == result.loan.Empleado ? EmployeeCode::kKept : EmployeeCode::kWritten;
        db_.execute(msp_store_sql(code), msp_store_values(store, code));
      }
    } catch (const DbError& e) {
      throw LiquidationError(
          fmt::format("loan {}: storing its record failed: {}", loan_name(result.loan), e.what()));
    }
    std::int64_t orden = 0;
    for (const auto& entry : result.entries) {
      if (values_.empty()) first_loan_ = loan_name(result.loan);
      last_loan_ = loan_name(result.loan);
      values_.insert(values_.end(), {period_.id, std::string{result.loan.N_Prestamo.view()},
                                     ++orden, std::string{result.loan.Empleado.view()},
                                     std::string{entry.concept_code()}, entry.value()});
    }
  }

  // Sends the entries gathered: batches of kBatch, then halves, so that a
  // few statement texts serve every block and each stays prepared.
  void flush() {
    std::span<const Value> left{values_};
    try {
      for (std::size_t rows = kBatch; rows > 0; rows /= 2) {
        while (left.size() >= rows * kColumns) {
          db_.execute(insert_sql(rows), left.first(rows * kColumns));
          left = left.subspan(rows * kColumns);
        }
      }
    } catch (const DbError& e) {
      throw LiquidationError(fmt::format("loans {} to {}: writing their entries failed: {}",
                                         first_loan_, last_loan_, e.what()));
    }
    values_.clear();
  }

 private:
  static constexpr std::size_t kColumns = 6;
  static constexpr std::size_t kBatch = 64;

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
  std::string first_loan_, last_loan_;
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
  const auto main = open_database(options.db);
  require_schema(*main);
  main->begin_run();
  Transaction run{*main};
  const auto period = read_period(*main, options.period);
  const auto snapshot = main->share_snapshot();
  const auto total = count_loans(*main, period);
  observer.started(total);

  Shared shared{options};
  host::ResultQueue queue;  // GLO:TAB_N of the run
  std::vector<std::unique_ptr<Worker>> workers;
  const auto threads = std::min<std::size_t>(std::max(options.threads, 1U), total);
  for (std::size_t k = 0; k < threads; ++k)
    workers.push_back(std::make_unique<Worker>(options, snapshot, period, queue, shared));

  const std::array<Value, 1> period_param{period.id};
  if (!options.dry_run) main->execute("DELETE FROM liquidacion WHERE periodo = $1", period_param);

  LiquidationSummary summary{.period = period.id};
  std::map<std::string, ConceptTotal> concepts;
  ResultWriter writer{*main, period};
  std::string after;
  for (;;) {
    auto jobs = read_block(*main, period, after);
    if (jobs.empty()) break;
    const auto block_after = std::exchange(after, jobs.back().result.loan.N_Prestamo.view());
    // The run has written none of the ledger and balances it reads here, so
    // the run's own connection sees them as the workers' snapshot does.
    const auto block = LoanBlock::read(*main, period.payroll_type, block_after, after);
    for (auto& worker : workers) worker->use_block(block ? &*block : nullptr);
    run_block(workers, jobs, shared);
    for (auto& worker : workers) worker->use_block(nullptr);
    for (const auto& job : jobs) {
      check(job);
      if (!options.dry_run) writer.add(job.result);
    }
    writer.flush();
    for (const auto& job : jobs) {
      tally(summary, concepts, job.result);
      observer.loan_done(job.result);
    }
    observer.progress(summary.loans, total);
  }
  if (!options.dry_run) run.commit();
  for (auto& [code, total_of_concept] : concepts) summary.concepts.push_back(total_of_concept);
  return summary;
}

}  // namespace sqlhost
