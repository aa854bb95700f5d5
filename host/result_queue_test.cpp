// SPDX-License-Identifier: Apache-2.0
#include "host/result_queue.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace host {
namespace {

TEST(ResultQueue, CutsTheConceptAndKeepsTheHostBytes) {
  ResultQueue queue;
  const unsigned char mine[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  queue.set_reserved(mine);
  queue.append("K0012345", 86560, nullptr);
  queue.append("I", 8000, nullptr);
  const auto entries = queue.entries();
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].concept_code(), "K001");
  EXPECT_EQ(entries[0].Concepto[4], '\0');
  EXPECT_EQ(entries[0].value(), 86560);
  EXPECT_EQ(entries[1].concept_code(), "I");
  EXPECT_EQ(entries[1].Reservado[7], 8);
}

TEST(ResultQueue, TakeReturnsOnlyTheOriginsEntriesInOrder) {
  ResultQueue queue;
  int a = 0, b = 0;
  queue.append("A1", 1, &a);
  queue.append("B1", 2, &b);
  queue.append("A2", 3, &a);
  const auto taken = queue.take(&a);
  ASSERT_EQ(taken.size(), 2u);
  EXPECT_EQ(taken[0].concept_code(), "A1");
  EXPECT_EQ(taken[1].concept_code(), "A2");
  EXPECT_EQ(queue.size(), 1u);
}

// More origins than the queue has lanes, the null one among them, their
// entries interleaved: the queue keeps one order of appending, and each
// origin takes back its own in order, whichever lane holds them.
TEST(ResultQueue, ManyOriginsKeepOneOrderAndTakeBackTheirOwn) {
  ResultQueue queue;
  constexpr int kOrigins = 150, kRounds = 3;
  std::vector<int> hosts(kOrigins);
  const auto origin = [&](int o) -> ResultQueue::Origin {
    return o == 0 ? nullptr : &hosts[static_cast<std::size_t>(o)];
  };
  for (int round = 0; round < kRounds; ++round)
    for (int o = 0; o < kOrigins; ++o)
      queue.append(fmt::format("{}", o), round * kOrigins + o, origin(o));
  const auto all = queue.entries();
  ASSERT_EQ(all.size(), std::size_t{kOrigins * kRounds});
  for (std::size_t k = 0; k < all.size(); ++k) EXPECT_EQ(all[k].value(), static_cast<Real>(k));

  std::vector<std::string> drained;
  queue.drain([&](const TabNEntry& e) { drained.emplace_back(e.concept_code()); });
  EXPECT_EQ(drained.size(), all.size());
  EXPECT_EQ(queue.size(), 0u);

  // Taken back in a different order from the one they came in.
  for (int round = 0; round < kRounds; ++round)
    for (int o = kOrigins - 1; o >= 0; --o)
      queue.append(fmt::format("{}", o), round * kOrigins + o, origin(o));
  for (const int o : {0, 149, 1, 77, 64, 65, 2}) {
    SCOPED_TRACE(o);
    const auto taken = queue.take(origin(o));
    ASSERT_EQ(taken.size(), std::size_t{kRounds});
    for (int round = 0; round < kRounds; ++round) {
      EXPECT_EQ(taken[static_cast<std::size_t>(round)].concept_code(), fmt::format("{}", o));
      EXPECT_EQ(taken[static_cast<std::size_t>(round)].value(), round * kOrigins + o);
    }
    EXPECT_TRUE(queue.take(origin(o)).empty());
  }
  EXPECT_EQ(queue.size(), std::size_t{(kOrigins - 7) * kRounds});
  queue.clear();
  EXPECT_TRUE(queue.entries().empty());
}

// A drain whose taker throws leaves every entry where it was.
TEST(ResultQueue, AFailedDrainKeepsTheEntries) {
  ResultQueue queue;
  int a = 0, b = 0;
  queue.append("A1", 1, &a);
  queue.append("B1", 2, &b);
  int seen = 0;
  EXPECT_THROW(queue.drain([&](const TabNEntry&) {
    if (++seen == 2) throw std::runtime_error("full");
  }),
               std::runtime_error);
  const auto kept = queue.entries();
  ASSERT_EQ(kept.size(), 2u);
  EXPECT_EQ(kept[0].concept_code(), "A1");
  EXPECT_EQ(kept[1].concept_code(), "B1");
}

// Threads taking back their own entries as they go, as a run's workers do:
// each gets exactly its own, in its order.
TEST(ResultQueue, ThreadsTakeBackTheirOwnAsTheyGo) {
  ResultQueue queue;
  constexpr int kThreads = 8, kCalls = 2000;
  std::vector<int> wrong(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&queue, &wrong, t] {
      const ResultQueue::Origin me = &wrong[static_cast<std::size_t>(t)];
      for (int call = 0; call < kCalls; ++call) {
        queue.append("I", t * 10'000 + call, me);
        queue.append("K", -(t * 10'000 + call), me);
        const auto taken = queue.take(me);
        if (taken.size() != 2 || taken[0].value() != t * 10'000 + call ||
            taken[1].value() != -(t * 10'000 + call))
          ++wrong[static_cast<std::size_t>(t)];
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(wrong, std::vector<int>(kThreads, 0));
  EXPECT_EQ(queue.size(), 0u);
}

// Many threads appending at once: every entry comes out whole, its concept
// and amount from the same append.
TEST(ResultQueue, EntriesStayWholeUnderManyThreads) {
  ResultQueue queue;
  constexpr int kThreads = 16, kPerThread = 2000;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&queue, t] {
      const auto code = fmt::format("T{}", t);
      for (int i = 0; i < kPerThread; ++i) queue.append(code, t * 1'000'000 + i, nullptr);
    });
  }
  for (auto& thread : threads) thread.join();
  const auto entries = queue.entries();
  ASSERT_EQ(entries.size(), std::size_t{kThreads * kPerThread});
  std::vector<int> next(kThreads, 0);
  for (const auto& e : entries) {
    const int t = std::stoi(std::string{e.concept_code().substr(1)});
    EXPECT_EQ(e.value(), t * 1'000'000 + next[static_cast<std::size_t>(t)]++);
  }
}

}  // namespace
}  // namespace host
