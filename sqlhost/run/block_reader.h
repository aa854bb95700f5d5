// Reads blocks ahead on a connection of its own in the run's snapshot, while
// the workers liquidate and the run writes. A few blocks at most wait, so
// memory stays bounded whatever the payroll's size.
//
// Thread-safety: next() is called from the run's thread; the reading runs on
// the reader's own.
#pragma once

#include <condition_variable>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <stop_token>
#include <thread>

#include "blocks.h"
#include "period.h"

namespace sqlhost {

class BlockReader {
 public:
  // `read_ahead`: whether each block's ledger and balances are read with it.
  BlockReader(std::unique_ptr<Connection> db, const Period& period, bool read_ahead);
  ~BlockReader();
  BlockReader(const BlockReader&) = delete;
  BlockReader& operator=(const BlockReader&) = delete;

  // The next block; one with no loans once every loan has been read. Throws
  // what reading failed with.
  Block next();

 private:
  static constexpr std::size_t kAhead = 2;

  void loop(const std::stop_token& stop);

  std::unique_ptr<Connection> db_;
  const Period& period_;
  const bool read_ahead_;
  std::mutex mutex_;
  std::condition_variable_any changed_;
  std::deque<Block> ready_;     // guarded by mutex_
  std::exception_ptr failure_;  // guarded by mutex_
  std::jthread thread_;         // last: it stops before the rest goes
};

}  // namespace sqlhost
