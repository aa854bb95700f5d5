#include "block_reader.h"

#include <utility>

namespace sqlhost {

BlockReader::BlockReader(std::unique_ptr<Connection> db, const Period& period, bool read_ahead)
    : db_{std::move(db)},
      period_{period},
      read_ahead_{read_ahead},
      thread_{[this](std::stop_token stop) { loop(stop); }} {}

BlockReader::~BlockReader() {
  thread_.request_stop();
  thread_.join();
}

Block BlockReader::next() {
  std::unique_lock lock{mutex_};
  changed_.wait(lock, [this] { return !ready_.empty() || failure_; });
  if (ready_.empty()) std::rethrow_exception(failure_);
  auto block = std::move(ready_.front());
  ready_.pop_front();
  changed_.notify_all();
  return block;
}

void BlockReader::loop(const std::stop_token& stop) {
  try {
    BlockStream blocks{*db_, period_, read_ahead_};
    for (bool last = false; !last;) {
      auto block = blocks.next();
      last = block.loans.empty();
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

}  // namespace sqlhost
