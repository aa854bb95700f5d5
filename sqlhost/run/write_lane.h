// SPDX-License-Identifier: Apache-2.0
// The run's writes, done in order on a thread of their own over the run's
// connection: the run's thread hands over a block's rows, ready to send,
// and goes on with the next blocks while the database takes them. What is
// handed over and not yet done is held to a bound, so that a database
// slower than the liquidation holds the run back rather than its memory
// growing.
//
// Thread-safety: post() and drain() are called from one thread, the run's;
// while work is pending the connection is the lane's alone.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "rows/bulk_rows.h"

namespace sqlhost {

class WriteLane {
 public:
  // Holds at most `most_bytes` of work handed over and not done (but always
  // one piece of work, whatever its size).
  explicit WriteLane(std::size_t most_bytes);
  // Drops the work not yet started and waits for the one running.
  ~WriteLane();
  WriteLane(const WriteLane&) = delete;
  WriteLane& operator=(const WriteLane&) = delete;

  // Hands over `work`, which holds `bytes` of rows; waits while the lane
  // holds too much. Once a piece of work has failed nothing more runs, and
  // post() and drain() rethrow its failure.
  void post(std::function<void()> work, std::size_t bytes);

  // Returns when all the work handed over is done; rethrows the first
  // failure.
  void drain();

  // Whether the lane has nothing to do: rows handed over now are written
  // at once, at no cost to the rows behind them.
  bool idle();

  // drain(), for a run that has failed itself with `failure`: the lane's
  // failure is of an earlier block, and is the one thrown; else `failure`.
  [[noreturn]] void fail_after(std::exception_ptr failure);

 private:
  struct Work {
    std::function<void()> run;
    std::size_t bytes = 0;
  };

  void loop(const std::stop_token& stop);
  void rethrow_failure();  // with mutex_ held

  const std::size_t most_bytes_;
  std::mutex mutex_;
  std::condition_variable_any changed_;
  std::deque<Work> pending_;    // guarded by mutex_
  std::size_t held_bytes_ = 0;  // of pending_ and the work running; guarded by mutex_
  bool running_ = false;        // guarded by mutex_
  std::exception_ptr failure_;  // guarded by mutex_
  std::jthread thread_;         // last: it stops before the rest goes
};

// Hands `lane` the rows `rows` keeps, taken out of it, as one piece of
// work; its failure is a LiquidationError naming the loans of the rows,
// `first` to `last`, and what they are ("entries", "postings").
void post_rows(WriteLane& lane, BulkRows& rows, std::string first, std::string last,
               std::string_view what);

}  // namespace sqlhost
