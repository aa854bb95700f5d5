// SPDX-License-Identifier: Apache-2.0
// The run's workers, each on a thread of its own for the whole run; a run on
// one thread is a pool of one worker. A block's loans are handed out in
// order, one at a time, so once a loan fails every loan before it has run
// and none after it is started. The lock is taken once per block, never per
// loan.
//
// Thread-safety: start() and wait() are called from the run's thread.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "blocks.h"
#include "stop_policy.h"
#include "worker.h"

namespace sqlhost {

class WorkerPool {
 public:
  WorkerPool(std::vector<std::unique_ptr<Worker>>& workers, StopPolicy& stop_policy);
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // Hands out the block's loans; the block must stay put until wait() returns.
  void start(Block& block);

  // Returns when every loan started is done.
  void wait();

 private:
  void loop(Worker& worker);

  StopPolicy& stop_policy_;
  std::mutex mutex_;
  std::condition_variable start_, done_;
  Block* block_ = nullptr;        // guarded by mutex_
  std::uint64_t generation_ = 0;  // blocks started; guarded by mutex_
  std::size_t busy_ = 0;          // workers not done with the block; guarded by mutex_
  bool stopping_ = false;         // guarded by mutex_
  std::atomic<std::size_t> next_{0};
  std::vector<std::jthread> threads_;  // last: they stop before the rest goes
};

}  // namespace sqlhost
