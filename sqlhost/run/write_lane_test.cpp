// SPDX-License-Identifier: Apache-2.0
// The write lane runs what it is handed in order, on its own thread, and a
// failure stops it: nothing after the failed work runs, and the failure is
// what the run reports, before any failure of its own of a later block.
#include "write_lane.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace sqlhost {
namespace {

std::string message_of(const std::function<void()>& call) {
  try {
    call();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "no failure";
}

TEST(ThreadedWriteLane, RunsWorkInOrderOffTheCallingThread) {
  std::vector<int> done;
  std::atomic<bool> off_thread = true;
  const auto caller = std::this_thread::get_id();
  WriteLane lane{64};
  // Pieces bigger than the bound go one at a time: the lane never refuses one.
  for (int k = 0; k < 100; ++k)
    lane.post(
        [&, k] {
          if (std::this_thread::get_id() == caller) off_thread = false;
          done.push_back(k);
        },
        k % 3 == 0 ? 1000 : 10);
  lane.drain();
  ASSERT_EQ(done.size(), 100U);
  for (std::size_t k = 0; k < done.size(); ++k) EXPECT_EQ(done[k], static_cast<int>(k));
  EXPECT_TRUE(off_thread);
}

TEST(ThreadedWriteLane, AFailureStopsTheLaneAndComesBackFromEveryCall) {
  std::vector<int> done;
  WriteLane lane{1 << 20};
  std::promise<void> go;
  auto started = go.get_future().share();
  lane.post([started] { started.wait(); }, 0);  // holds the rest back
  lane.post([&] { done.push_back(1); }, 0);
  lane.post([] { throw std::runtime_error("loans 1 to 9: writing their entries failed"); }, 0);
  lane.post([&] { done.push_back(3); }, 0);
  go.set_value();
  EXPECT_EQ(message_of([&] { lane.drain(); }), "loans 1 to 9: writing their entries failed");
  EXPECT_EQ(done, std::vector<int>{1});
  EXPECT_EQ(message_of([&] { lane.post([&] { done.push_back(4); }, 0); }),
            "loans 1 to 9: writing their entries failed");
  EXPECT_EQ(message_of([&] { lane.drain(); }), "loans 1 to 9: writing their entries failed");
  EXPECT_EQ(done, std::vector<int>{1});
}

TEST(ThreadedWriteLane, TheLanesFailureComesBeforeTheRunsOwn) {
  WriteLane failed{1 << 20};
  failed.post([] { throw std::runtime_error("an earlier block's write"); }, 0);
  EXPECT_EQ(message_of([&] {
              failed.fail_after(std::make_exception_ptr(std::runtime_error("a later loan")));
            }),
            "an earlier block's write");
  WriteLane fine{1 << 20};
  fine.post([] {}, 0);
  EXPECT_EQ(message_of([&] {
              fine.fail_after(std::make_exception_ptr(std::runtime_error("a later loan")));
            }),
            "a later loan");
}

TEST(ThreadedWriteLane, ALaneLeftWithWorkDropsWhatHasNotStarted) {
  std::atomic<int> ran = 0;
  std::promise<void> go;
  auto started = go.get_future().share();
  std::thread release;
  {
    WriteLane lane{1 << 20};
    lane.post(
        [&ran, started] {
          started.wait();
          ++ran;
        },
        0);
    for (int k = 0; k < 10; ++k) lane.post([&] { ++ran; }, 0);
    release = std::thread{[&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      go.set_value();
    }};
  }  // waits for the piece running, if it started, and drops the rest
  release.join();
  EXPECT_LE(ran.load(), 1);
}

}  // namespace
}  // namespace sqlhost
