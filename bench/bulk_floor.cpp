// SPDX-License-Identifier: Apache-2.0
#include "bulk_floor.h"

#include <fmt/format.h>

#include <array>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <optional>
#include <thread>

#include "rows/bulk_rows.h"
#include "run/run_shape.h"
#include "sqlhost/database.h"
#include "sqlhost/schema.h"

namespace bench {

namespace {

using sqlhost::Value;

// A queue of at most `room` items between threads; pop() gives nullopt once
// it is closed and empty.
template <class T>
class Channel {
 public:
  explicit Channel(std::size_t room) : room_{room} {}
  void push(T item) {
    std::unique_lock lock{mutex_};
    changed_.wait(lock, [&] { return items_.size() < room_ || closed_; });
    if (closed_) return;
    items_.push_back(std::move(item));
    changed_.notify_all();
  }
  std::optional<T> pop() {
    std::unique_lock lock{mutex_};
    changed_.wait(lock, [&] { return !items_.empty() || closed_; });
    if (items_.empty()) return std::nullopt;
    auto item = std::move(items_.front());
    items_.pop_front();
    changed_.notify_all();
    return item;
  }
  void close() {
    const std::lock_guard lock{mutex_};
    closed_ = true;
    changed_.notify_all();
  }

 private:
  const std::size_t room_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<T> items_;
  bool closed_ = false;
};

// A block as read: its period and its last loan number.
struct ReadBlock {
  std::string period, last;
  std::size_t loans = 0;
};

// Reads every column of every row, as the run reads them into its records;
// the number of rows.
std::size_t read_all(sqlhost::Rows& rows) {
  std::size_t n = 0;
  const int columns = rows.column_count();
  for (; rows.next(); ++n) {
    for (int c = 0; c < columns; ++c) rows.text_view(c);
  }
  return n;
}

// The first failure of any thread, rethrown on the calling one.
class Failure {
 public:
  void keep(std::exception_ptr e) {
    const std::lock_guard lock{mutex_};
    if (!first_) first_ = std::move(e);
  }
  void rethrow() {
    if (first_) std::rethrow_exception(first_);
  }

 private:
  std::mutex mutex_;
  std::exception_ptr first_;
};

// The entries' columns, into a table that has their key and nothing else.
// SQLite's table is its key (WITHOUT ROWID), one b-tree instead of a table
// and an index, as PostgreSQL's heap has no order to keep.
constexpr std::string_view kTable = "floor_entries";

std::vector<sqlhost::Column> entry_columns() { return sqlhost::find_table("liquidacion")->columns; }

void create_table(sqlhost::Connection& db) {
  db.execute(
      fmt::format("CREATE TABLE {} (periodo VARCHAR(12), n_prestamo VARCHAR(20), orden INTEGER, "
                  "empleado VARCHAR(20), concepto VARCHAR(4), valor DOUBLE PRECISION, "
                  "PRIMARY KEY (periodo, n_prestamo, orden)){}",
                  kTable, db.engine() == sqlhost::Engine::kSqlite ? " WITHOUT ROWID" : ""));
}

}  // namespace

FloorResult run_bulk_floor(const BulkFloorOptions& options,
                           const std::vector<StoredEntry>& entries) {
  const auto postgres = sqlhost::is_postgres_uri(options.db);
  const unsigned writers = postgres ? std::max(options.threads, 1U) : 1;
  create_table(*sqlhost::open_database(options.db));

  FloorResult result;
  Failure failure;
  Channel<ReadBlock> read{2};
  // The blocks' entries, for the writers: spans of `entries`.
  Channel<std::pair<std::size_t, std::size_t>> to_write{2 * writers};

  std::size_t ledger_rows = 0;  // the reader's, until it is joined
  std::jthread reader{[&] {
    try {
      const auto db = sqlhost::open_database(options.db);
      db->begin_snapshot("");
      for (const auto& period : options.periods) {
        const std::array<Value, 1> id{period};
        auto type = db->query("SELECT tipo_nomina FROM cpr WHERE periodo = $1", id);
        if (!type->next()) throw std::runtime_error(fmt::format("no period {}", period));
        const auto tipo = type->text(0);
        std::string after;
        for (;;) {
          const std::array<Value, 3> params{tipo, after,
                                            static_cast<std::int64_t>(sqlhost::kBlockLoans)};
          ReadBlock block{.period = period, .last = {}, .loans = 0};
          auto loans = db->query(sqlhost::block_sql(), params);
          const int columns = loans->column_count();
          while (loans->next()) {
            ++block.loans;
            for (int c = 0; c < columns; ++c) loans->text_view(c);
            block.last = loans->text(1);
          }
          if (block.loans == 0) break;
          const std::array<Value, 2> range{after, block.last};
          ledger_rows += read_all(*db->query(sqlhost::block_ledger_sql(), range));
          read_all(*db->query(sqlhost::block_balances_sql(), range));
          after = block.last;
          read.push(std::move(block));
        }
      }
      db->commit();
    } catch (...) {
      failure.keep(std::current_exception());
    }
    read.close();
  }};

  std::vector<std::jthread> writing;
  for (unsigned k = 0; k < writers; ++k) {
    writing.emplace_back([&] {
      try {
        const auto db = sqlhost::open_database(options.db);
        db->begin_write();
        const auto sink = sqlhost::bulk_rows(*db, kTable, entry_columns());
        while (const auto span = to_write.pop()) {
          for (auto i = span->first; i < span->second; ++i) {
            const auto& e = entries[i];
            const std::array<Value, 6> row{e.periodo,  e.n_prestamo, e.orden,
                                           e.empleado, e.concepto,   e.valor};
            sink->add(row);
          }
          sink->flush();
        }
        db->commit();
      } catch (...) {
        failure.keep(std::current_exception());
        read.close();
        to_write.close();
      }
    });
  }

  // The entries of a block: those of its period up to its last loan.
  std::size_t written = 0;
  while (const auto block = read.pop()) {
    const auto from = written;
    while (written < entries.size() && entries[written].periodo == block->period &&
           entries[written].n_prestamo <= block->last)
      ++written;
    result.loans += block->loans;
    result.entries += written - from;
    to_write.push({from, written});
  }
  to_write.close();
  reader.join();
  for (auto& w : writing) w.join();
  failure.rethrow();
  result.ledger_rows = ledger_rows;
  return result;
}

}  // namespace bench
