// SPDX-License-Identifier: Apache-2.0
#include "worker_pool.h"

namespace sqlhost {

// Runs blocks of loans on one thread per worker. start() publishes a block under a new generation
// number, which wakes the threads; they draw loan indexes from a shared counter until it passes
// the end or the run is ending. wait() must return before the next start(), which resets that
// counter and the busy count.
WorkerPool::WorkerPool(std::vector<std::unique_ptr<Worker>>& workers, StopPolicy& stop_policy)
    : stop_policy_{stop_policy} {
  for (auto& worker : workers) threads_.emplace_back([this, &w = *worker] { loop(w); });
}

WorkerPool::~WorkerPool() {
  // Set first, so wait() lasts only until the loans already running are done.
  stop_policy_.ending = true;
  wait();
  {
    const std::lock_guard lock{mutex_};
    stopping_ = true;
  }
  start_.notify_all();
}

void WorkerPool::start(Block& block) {
  {
    const std::lock_guard lock{mutex_};
    block_ = &block;
    next_ = 0;
    busy_ = threads_.size();
    ++generation_;
  }
  start_.notify_all();
}

void WorkerPool::wait() {
  std::unique_lock lock{mutex_};
  done_.wait(lock, [this] { return busy_ == 0; });
}

void WorkerPool::loop(Worker& worker) {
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
    while (!stop_policy_.ending) {
      const auto i = next_++;
      if (i >= block->loans.size()) break;
      auto& job = block->loans[i];
      worker.run(job);
      if (job.failure || job.ended) stop_policy_.ending = true;
    }
    // Let go before counting down: once busy_ is 0, wait() returns and the block may go.
    worker.use_block(nullptr);
    const std::lock_guard lock{mutex_};
    if (--busy_ == 0) done_.notify_all();
  }
}

}  // namespace sqlhost
