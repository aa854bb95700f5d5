// SPDX-License-Identifier: Apache-2.0
#include "write_lane.h"

#include <fmt/format.h>

#include <utility>

#include "sqlhost/liquidation.h"

namespace sqlhost {

// Runs posted work in order on one thread of its own, holding back the poster when too many bytes
// are queued. A failure on that thread is kept and rethrown to the caller by the next post() or
// drain(). It is never cleared, so nothing runs after it.
WriteLane::WriteLane(std::size_t most_bytes)
    : most_bytes_{most_bytes}, thread_{[this](std::stop_token stop) { loop(stop); }} {}

WriteLane::~WriteLane() {
  {
    const std::lock_guard lock{mutex_};
    // The loop's wait still yields work after a stop request while any is pending, so the queue is
    // emptied first.
    pending_.clear();
  }
  thread_.request_stop();
}

void WriteLane::post(std::function<void()> work, std::size_t bytes) {
  std::unique_lock lock{mutex_};
  // Bytes count until their work has run. With a limit of 100 and 80 held, 30 more wait; with
  // nothing held, even 500 pass, or they would wait forever.
  changed_.wait(lock,
                [&] { return failure_ || held_bytes_ == 0 || held_bytes_ + bytes <= most_bytes_; });
  rethrow_failure();
  pending_.push_back({std::move(work), bytes});
  held_bytes_ += bytes;
  changed_.notify_all();
}

void WriteLane::drain() {
  std::unique_lock lock{mutex_};
  changed_.wait(lock, [&] { return failure_ || (pending_.empty() && !running_); });
  rethrow_failure();
}

bool WriteLane::idle() {
  const std::lock_guard lock{mutex_};
  return pending_.empty() && !running_;
}

void WriteLane::fail_after(std::exception_ptr failure) {
  // An earlier write's failure is thrown here and takes precedence over the one given.
  drain();
  std::rethrow_exception(std::move(failure));
}

void WriteLane::rethrow_failure() {
  if (failure_) std::rethrow_exception(failure_);
}

void WriteLane::loop(const std::stop_token& stop) {
  std::unique_lock lock{mutex_};
  for (;;) {
    if (!changed_.wait(lock, stop, [&] { return !pending_.empty(); })) return;
    auto work = std::move(pending_.front());
    pending_.pop_front();
    running_ = true;
    lock.unlock();
    std::exception_ptr failed;
    try {
      work.run();
    } catch (...) {
      failed = std::current_exception();
    }
    work.run = nullptr;  // what it held goes before the bytes are given back
    lock.lock();
    running_ = false;
    held_bytes_ -= work.bytes;
    if (failed) {
      failure_ = std::move(failed);
      pending_.clear();
      held_bytes_ = 0;
    }
    changed_.notify_all();
  }
}

void post_rows(WriteLane& lane, BulkRows& rows, std::string first, std::string last,
               std::string_view what) {
  auto work = rows.take();
  // The work runs later on the lane's thread, so it owns its strings; a database error thrown
  // there gains the loan range before the lane keeps it.
  lane.post(
      [send = std::move(work.run), first = std::move(first), last = std::move(last),
       what = std::string{what}] {
        try {
          send();
        } catch (const DbError& e) {
          throw LiquidationError(fmt::format("loans {} to {}: writing their {} failed: {}", first,
                                             last, what, e.what()));
        }
      },
      work.bytes);
}

}  // namespace sqlhost
