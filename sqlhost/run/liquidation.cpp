// SPDX-License-Identifier: Apache-2.0
#include "sqlhost/liquidation.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <future>
#include <memory>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "block_reader.h"
#include "blocks.h"
#include "engine/dialect.h"
#include "host/result_queue.h"
#include "period/period.h"
#include "period/period_rules.h"
#include "period/period_tables.h"
#include "posting_writer.h"
#include "result_writer.h"
#include "sqlhost/schema.h"
#include "stop_policy.h"
#include "tally.h"
#include "worker.h"
#include "worker_pool.h"
#include "write_lane.h"

namespace sqlhost {

namespace {

// The rows handed to the write lane and not yet written, at most: two loads'
// worth, so that the database is never kept waiting for rows. A payroll
// whose writes are slower than its reads fills it, and the reader's blocks
// ahead, for the whole run: more would only hold a big payroll's memory
// above a small one's.
constexpr std::size_t kMostPendingWrites = std::size_t{2} << 20;

// SQLite's count of the commits of other connections that `db` has seen:
// the same at two reads when no other connection committed between them.
std::int64_t data_version(Connection& db) {
  auto rows = db.query("PRAGMA data_version");
  rows->next();
  return rows->integer(0);
}

}  // namespace

// A reader reads blocks ahead on a connection of its own, the workers
// liquidate a block while this thread gathers the rows of the one before,
// tallies it and tells the observer, and the write lane writes them on the
// run's connection. One thread is a pool of one worker: the same path.
unsigned liquidation_threads(unsigned asked) {
  const unsigned most =
      std::min<unsigned>(std::max(1U, std::thread::hardware_concurrency()), kBlockLoans);
  return asked == 0 ? most : std::min(asked, most);
}

LiquidationSummary liquidate(const LiquidationOptions& options, LiquidationObserver& observer) {
  const auto main = open_database(options.db, OpenMode::kExisting, options.statements);
  require_schema(*main);
  const bool look_only = options.dry_run && options.look_only;
  // A look reads what is committed, as any reader does, and needs no right
  // but to read: no run lock, no write lock, no lock on msp and cpr, and a
  // run or a writer beside it goes on. On SQLite, where connections share
  // no snapshot, each reads the state of its first read: a connection kept
  // apart tells whether a writer committed while they opened.
  std::unique_ptr<Connection> witness;
  std::int64_t witness_version = 0;
  if (look_only) {
    if (main->engine() == Engine::kSqlite) {
      witness = open_database(options.db, OpenMode::kExisting, options.statements);
      witness_version = data_version(*witness);
    }
    main->begin_snapshot({});
  } else {
    wait_for_other_runs(*main, options.period);
    // The entries name the period and the loans the run reads under its lock.
    main->begin_vouched_write();
  }
  Transaction run{*main};
  if (const auto lock = main->dialect().run_tables_lock_sql(); !lock.empty() && !look_only)
    main->execute(lock);
  const auto period =
      read_period(*main, options.period, look_only ? PeriodLock::kNone : PeriodLock::kForTheRun);
  // A look changes nothing, so any state of the period may be looked at.
  if (!look_only) check_can_liquidate(*main, period);
  const auto snapshot = main->share_snapshot();

  StopPolicy stop_policy{options};
  host::ResultQueue queue;  // GLO:TAB_N of the run
  // Each worker, and the reader, read on a connection of their own: opened
  // side by side, each waiting on the server at once, while this connection
  // readies the period's tables. The payroll's loans are counted on one more,
  // for the observer alone: the reading does not wait for the count, which
  // on a big payroll whose loans were just stored (their pages not yet
  // vacuumed) can take longer than reading the first blocks.
  const auto most_threads =
      std::min<std::size_t>(std::max<std::size_t>(options.threads, 1), kBlockLoans);
  std::vector<std::future<std::unique_ptr<Worker>>> opening;
  for (std::size_t k = 0; k < most_threads; ++k)
    opening.push_back(std::async(std::launch::async, [&] {
      return std::make_unique<Worker>(options, snapshot, period, queue, stop_policy);
    }));
  const auto open_in_snapshot = [&] {
    auto db = open_database(options.db, OpenMode::kExisting, options.statements);
    db->begin_snapshot(snapshot);
    return db;
  };
  auto opening_reader = std::async(std::launch::async, open_in_snapshot);
  auto counting =
      std::async(std::launch::async, [&] { return count_loans(*open_in_snapshot(), period); });
  BlockReader reader{opening_reader.get(), period, options.read_blocks};

  // The period's entries and postings, in tables of the run's own where the
  // engine keeps one per period, put in place of the old ones just before
  // the commit.
  std::optional<PeriodTables> period_tables;
  if (!options.dry_run) period_tables.emplace(*main, period.id);
  const auto written = period_tables ? period_tables->rows() : PeriodRows{};

  RunTally tally{period};
  // The block being written and the one being liquidated, taking turns:
  // declared before the workers, which stop before the blocks go.
  std::array<Block, 2> blocks;
  Block* current = &blocks[0];
  Block* next = &blocks[1];
  *current = reader.next();
  // The workers share out one block at a time: more of them than the
  // payroll's loans would find nothing to do, and an empty payroll keeps
  // none. A first block that is not full is the payroll's only one.
  const auto at_most = current->loans.size() < kBlockLoans ? current->loans.size() : opening.size();
  std::vector<std::unique_ptr<Worker>> workers;
  for (auto& worker : opening) {
    auto opened = worker.get();
    if (workers.size() < at_most) workers.push_back(std::move(opened));
  }
  WorkerPool pool{workers, stop_policy};
  // Every connection of the run has read by now: none committed since the
  // witness's first read, all read the state it read.
  if (witness && data_version(*witness) != witness_version)
    throw LookOutdated("the payroll was written while the look's connections opened");

  // The writes, in order, on a thread of their own: the database takes a
  // block's rows while the next blocks are read and liquidated. Declared
  // after the run's transaction, which it leaves before the rollback.
  WriteLane lane{kMostPendingWrites};
  ResultWriter writer{*main, written.entries, lane};
  PostingWriter postings{*main, period, options.dry_run, written.postings, lane};
  std::size_t total = 0;
  try {
    if (!current->loans.empty()) pool.start(*current);
    total = counting.get();
    observer.started(total);
    while (!current->loans.empty()) {
      pool.wait();
      for (auto& job : current->loans) {
        if (look_only)
          keep_call_failure(job);
        else
          check_result(job);
      }
      // The workers go on with the next block at once; this one is written
      // and let go meanwhile.
      *next = reader.next();
      if (!next->loans.empty()) pool.start(*next);
      for (auto& job : current->loans) {
        if (!options.dry_run) writer.add(job);
        postings.add(job, current->reads ? &*current->reads : nullptr);
      }
      const bool lane_idle = lane.idle();
      writer.flush(lane_idle);
      postings.flush(lane_idle);
      for (const auto& job : current->loans) {
        tally.add(job);
        observer.loan_done(job.result);
      }
      observer.progress(tally.summary().loans, total);
      *current = {};
      std::swap(current, next);
    }
    writer.flush_all();
    postings.finish(tally.summary().loans, tally.summary().entries);
  } catch (...) {
    // A write still on the lane is of an earlier block than what failed
    // here: its failure, if it fails, is the run's.
    lane.fail_after(std::current_exception());
  }
  if (!options.dry_run) {
    // The entries name the loans and the period the run read, and the run's
    // lock (SQLite's write lock; PostgreSQL's on msp and cpr) has kept every
    // other writer of them out since before its first read. Only the run's
    // own stores can have changed a loan since: a store that rewrote an
    // employee code may have left ledger movements or entries naming a code
    // the loan no longer has, and every reference is checked then. Where the
    // entries' references are no constraints (PostgreSQL), the run's own
    // entries are checked too, all at once, once a loan was stored in a way
    // that may have rekeyed it: with a new employee code, or where the
    // database's own triggers or rules act on the stores.
    if (writer.rewrote_employee_codes()) {
      try {
        main->verify_references();
      } catch (const DbError& e) {
        throw LiquidationError(fmt::format(
            "storing loan records changed employee codes that other rows name: {}", e.what()));
      }
    }
    if (writer.wrote_loan_records() && !main->dialect().keeps_vouched_references() &&
        (writer.rewrote_employee_codes() || loan_stores_may_rekey(*main))) {
      try {
        check_entry_references(*main, period.id, written);
      } catch (const DbError& e) {
        throw LiquidationError(
            fmt::format("the run's entries name rows that are gone: {}", e.what()));
      }
    }
    period_tables->replace();
    observer.committing();
    run.commit();
  }
  return std::move(tally).finish();
}

}  // namespace sqlhost
