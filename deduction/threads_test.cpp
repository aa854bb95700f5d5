// SPDX-License-Identifier: Apache-2.0
// Many threads calling the procedure at once, each on its own buffers, all
// appending to one result queue.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "deduction/test_host.h"

namespace deduction {
namespace {

using testing::date;

TEST(ProcedureThreads, EveryEntryComesOutWholeUnderManyThreads) {
  constexpr int kThreads = 16, kCalls = 300;
  host::ResultQueue queue;  // one for the process
  struct Worker {
    host::MemoryHost memory;
    host::ThreadHost thread;
    std::vector<host::TabNEntry> taken;
  };
  std::vector<std::unique_ptr<Worker>> workers;
  for (int t = 0; t < kThreads; ++t) {
    auto w = std::make_unique<Worker>();
    w->memory.attach(w->thread, queue);
    auto& msp = w->thread.MSP;
    msp.N_Prestamo = fmt::format("P{}", t);
    msp.Pag_Interes = "";  // no interest: one capital entry per call
    msp.Cuota = 1000 + t;  // each thread's own amount
    w->thread.CMP.Cpto_K = fmt::format("K{}", t);
    w->memory
        .balances[std::string{msp.N_Prestamo.view()}][std::string{w->thread.CMP.Cpto_K.view()}] =
        1e9;
    w->thread.CPR = {date(2024, 3, 1), date(2024, 3, 15)};
    workers.push_back(std::move(w));
  }
  std::vector<std::thread> threads;
  for (auto& w : workers) {
    threads.emplace_back([&queue, &w] {
      const host::ThreadBinding binding{w->thread};
      for (int i = 0; i < kCalls; ++i) {
        TAVEK();
        for (const auto& e : queue.take(&w->thread)) w->taken.push_back(e);
      }
    });
  }
  for (auto& thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t) {
    const auto& w = *workers[static_cast<std::size_t>(t)];
    ASSERT_FALSE(w.thread.failure);
    ASSERT_EQ(w.taken.size(), std::size_t{kCalls});
    for (const auto& e : w.taken) {
      EXPECT_EQ(e.concept_code(), fmt::format("K{}", t));
      EXPECT_EQ(e.value(), 1000 + t);
    }
  }
  EXPECT_EQ(queue.size(), 0u);
}

}  // namespace
}  // namespace deduction
