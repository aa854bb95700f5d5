// SPDX-License-Identifier: Apache-2.0
#include "block_reader.h"

#include <utility>

namespace sqlhost {

BlockReader::BlockReader(std::unique_ptr<Connection> db, const Period& period, bool read_ahead)
    : db_{std::move(db)}, blocks_{*db_, period, read_ahead} {
  // The threads start in the body, when the queues, the mutex and the stream they use exist. Only
  // one thread calls on the stream; decode() works on blocks already fetched.
  if (blocks_.fetches_apart()) {
    decoder_ = std::jthread{[this](std::stop_token stop) { decode(stop); }};
    thread_ = std::jthread{[this](std::stop_token stop) { fetch(stop); }};
  } else {
    thread_ = std::jthread{[this](std::stop_token stop) { read(stop); }};
  }
}

BlockReader::~BlockReader() {
  for (auto* thread : {&thread_, &decoder_}) {
    // The stop wakes a thread waiting on a queue; a read under way ends first, and join() waits
    // for it.
    thread->request_stop();
    if (thread->joinable()) thread->join();
  }
}

Block BlockReader::next() {
  std::unique_lock lock{mutex_};
  changed_.wait(lock, [this] { return !ready_.empty() || failure_; });
  // Blocks already queued are handed out before the failure, which later calls throw again. After
  // the block with no loans, next() must not be called: nothing more would wake it.
  if (ready_.empty()) std::rethrow_exception(failure_);
  auto block = std::move(ready_.front());
  ready_.pop_front();
  changed_.notify_all();
  return block;
}

template <class Item>
bool BlockReader::put(std::deque<Item>& queue, Item item, const std::stop_token& stop) {
  std::unique_lock lock{mutex_};
  // With kAhead at 2, a third item waits until one is taken. A failure on either thread also ends
  // the wait, and the item is dropped.
  if (!changed_.wait(lock, stop, [&] { return queue.size() < kAhead || failure_; })) return false;
  if (failure_) return false;
  queue.push_back(std::move(item));
  changed_.notify_all();
  return true;
}

void BlockReader::fail() {
  const std::lock_guard lock{mutex_};
  // Must run inside a catch handler. The first failure is kept.
  if (!failure_) failure_ = std::current_exception();
  changed_.notify_all();
}

void BlockReader::read(const std::stop_token& stop) {
  try {
    for (bool last = false; !last;) {
      auto block = blocks_.next();
      last = block.loans.empty();
      // The empty block is queued too: it tells next()'s caller that reading is over.
      if (!put(ready_, std::move(block), stop)) return;
    }
  } catch (...) {
    fail();
  }
}

void BlockReader::fetch(const std::stop_token& stop) {
  try {
    for (bool last = false; !last;) {
      auto fetched = blocks_.fetch();
      // Read before the move below empties `fetched`; the end mark goes on to decode(), which
      // stops on it.
      last = fetched.last.empty();
      if (!put(fetched_, std::move(fetched), stop)) return;
    }
  } catch (...) {
    fail();
  }
}

void BlockReader::decode(const std::stop_token& stop) {
  try {
    for (bool last = false; !last;) {
      FetchedBlock fetched;
      {
        // The lock covers only the taking, so fetching and next() go on during the decoding.
        std::unique_lock lock{mutex_};
        if (!changed_.wait(lock, stop, [this] { return !fetched_.empty() || failure_; })) return;
        if (fetched_.empty()) return;  // the fetching failed: next() says why
        fetched = std::move(fetched_.front());
        fetched_.pop_front();
        changed_.notify_all();
      }
      auto block = BlockStream::decode(std::move(fetched));
      last = block.loans.empty();
      if (!put(ready_, std::move(block), stop)) return;
    }
  } catch (...) {
    fail();
  }
}

}  // namespace sqlhost
