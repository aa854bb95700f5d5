#include "host/result_queue.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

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
