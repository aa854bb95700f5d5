// SPDX-License-Identifier: Apache-2.0
// Reads blocks ahead on a connection of its own in the run's snapshot, while
// the workers liquidate and the run writes. Where the rows come whole
// (BlockStream::fetches_apart), one thread fetches them and another makes
// them into records, so that the server is asked for the next block while
// the last one is decoded. A few blocks at most wait, so memory stays
// bounded whatever the payroll's size.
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
#include "period/period.h"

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

  void read(const std::stop_token& stop);
  void fetch(const std::stop_token& stop);
  void decode(const std::stop_token& stop);
  // Puts `item` at the end of `queue` once it has room; false when stopped.
  template <class Item>
  bool put(std::deque<Item>& queue, Item item, const std::stop_token& stop);
  void fail();

  std::unique_ptr<Connection> db_;
  BlockStream blocks_;
  std::mutex mutex_;
  std::condition_variable_any changed_;
  std::deque<FetchedBlock> fetched_;  // guarded by mutex_
  std::deque<Block> ready_;           // guarded by mutex_
  std::exception_ptr failure_;        // guarded by mutex_
  std::jthread decoder_;              // last: they stop before the rest goes
  std::jthread thread_;
};

}  // namespace sqlhost
