// SPDX-License-Identifier: Apache-2.0
// A payroll of some thousands of loans liquidated in this process on sixteen
// threads, so that the thread sanitizer sees every thread's work, against
// the same payroll on one thread.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "run/run_shape.h"
#include "sqlhost/liquidation.h"
#include "sqlhost/payroll_support.h"
#include "sqlhost/test_support.h"

namespace sqlhost {
namespace {

constexpr std::size_t kLoans = 2500;  // about five blocks of each payroll

// What a run handed back, loan by loan.
struct Collected final : LiquidationObserver {
  std::vector<testing::Entry> entries;
  std::map<std::string, host::MspRecord> stored;  // the last record stored, by loan
  std::size_t loans = 0;

  void loan_done(const LoanResult& result) override {
    ++loans;
    const std::string n_prestamo{result.loan.N_Prestamo.view()};
    for (const auto& entry : result.entries)
      entries.push_back({n_prestamo, std::string{entry.concept_code()}, entry.value()});
    if (!result.call.stores.empty()) stored[n_prestamo] = result.call.stores.back();
  }
};

class LiquidationThreadsTest : public ::testing::TestWithParam<Engine> {
 protected:
  void SetUp() override {
    if (GetParam() == Engine::kPostgres && !testing::pg_cluster_uri())
      GTEST_SKIP() << "TAVEK_TEST_PG_URI is not set";
    database_ = std::make_unique<testing::TestDatabase>(GetParam());
    const auto db = database_->open();
    testing::create_demo(*db);
    testing::add_loans(*db, kLoans, "MEN");
    testing::add_loans(*db, kLoans, "QUI");
  }

  Collected run(std::string_view period, unsigned threads, bool dry_run) {
    Collected collected;
    const LiquidationOptions options{.db = database_->db(),
                                     .period = std::string{period},
                                     .threads = threads,
                                     .dry_run = dry_run,
                                     .keep_trace = true,
                                     .on_ledger_error = LedgerErrorPolicy::kStop,
                                     .ask = nullptr};
    const auto summary = liquidate(options, collected);
    EXPECT_EQ(summary.loans, collected.loans);
    return collected;
  }

  std::unique_ptr<testing::TestDatabase> database_;
};

INSTANTIATE_TEST_SUITE_P(Sqlite, LiquidationThreadsTest, ::testing::Values(Engine::kSqlite),
                         testing::EngineName{});
INSTANTIATE_TEST_SUITE_P(Pg, LiquidationThreadsTest, ::testing::Values(Engine::kPostgres),
                         testing::EngineName{});

TEST_P(LiquidationThreadsTest, SixteenThreadsGiveTheEntriesOfOne) {
  // Both payrolls: the monthly one computes interest for the period, the
  // fortnightly one for the days since the last interest date.
  for (const auto* period : {"2024-02-MEN", "2024-02-Q2"}) {
    SCOPED_TRACE(period);
    const auto one = run(period, 1, /*dry_run=*/true);
    ASSERT_GT(one.loans, kLoans);
    ASSERT_GT(one.entries.size(), kLoans);
    ASSERT_GT(one.stored.size(), kLoans / 4);

    const auto sixteen = run(period, 16, /*dry_run=*/false);
    EXPECT_EQ(sixteen.loans, one.loans);
    EXPECT_TRUE(sixteen.entries == one.entries);
    EXPECT_TRUE(sixteen.stored == one.stored);

    const auto db = database_->open();
    const auto stored_entries = testing::stored_entries(*db, period);
    ASSERT_EQ(stored_entries.size(), one.entries.size());
    for (std::size_t i = 0; i < one.entries.size(); ++i)
      ASSERT_EQ(stored_entries[i], one.entries[i]) << "entry " << i;
    const auto loans = testing::loans(*db);
    for (const auto& [n_prestamo, record] : one.stored) EXPECT_EQ(loans.at(n_prestamo), record);
  }
}

// The demo's summary lines, counts included: a loan is "not due" when the
// procedure's due check found nothing due, as its call record says. On one
// thread, on several, and on more than the payroll has loans, with and
// without the block reads; the observer is told the payroll's loans before
// the first is done, and its progress ends at all of them.
class LiquidationSummaryTest : public ::testing::TestWithParam<Engine> {
 protected:
  void SetUp() override {
    if (GetParam() == Engine::kPostgres && !testing::pg_cluster_uri())
      GTEST_SKIP() << "TAVEK_TEST_PG_URI is not set";
    database_ = std::make_unique<testing::TestDatabase>(GetParam());
    testing::create_demo(*database_->open());
  }

  std::unique_ptr<testing::TestDatabase> database_;
};

INSTANTIATE_TEST_SUITE_P(Sqlite, LiquidationSummaryTest, ::testing::Values(Engine::kSqlite),
                         testing::EngineName{});
INSTANTIATE_TEST_SUITE_P(Pg, LiquidationSummaryTest, ::testing::Values(Engine::kPostgres),
                         testing::EngineName{});

TEST_P(LiquidationSummaryTest, CountsTheDemosLoansEntriesAndLoansNotDue) {
  struct Case {
    const char* period;
    std::size_t loans, not_due, entries, stored;
  };
  const Case cases[] = {
      {"2024-02-MEN", 24, 4, 38, 8},
      {"2024-02-Q2", 12, 2, 18, 4},
      {"2024-02-SEM", 0, 0, 0, 0},  // a payroll type with no loans
  };
  const auto db = database_->open();
  db->execute("INSERT INTO tnm VALUES ('SEM', 'Nomina semanal', 0.36, 1, 7)");
  db->execute("INSERT INTO cpr VALUES ('2024-02-SEM', 'SEM', '2024-02-19', '2024-02-25')");
  struct Told : LiquidationObserver {
    std::optional<std::size_t> total;  // as started() told it
    std::size_t done_before_start = 0;
    std::pair<std::size_t, std::size_t> last_progress;
    void started(std::size_t loans) override { total = loans; }
    void loan_done(const LoanResult&) override {
      if (!total) ++done_before_start;
    }
    void progress(std::size_t done, std::size_t of) override { last_progress = {done, of}; }
  };
  for (const auto& c : cases) {
    for (const unsigned threads : {1U, 4U, 32U}) {
      for (const bool read_blocks : {true, false}) {
        SCOPED_TRACE(
            fmt::format("{} on {} threads, block reads {}", c.period, threads, read_blocks));
        Told observer;
        const auto summary = liquidate({.db = database_->db(),
                                        .period = c.period,
                                        .threads = threads,
                                        .dry_run = true,
                                        .keep_trace = false,
                                        .on_ledger_error = LedgerErrorPolicy::kStop,
                                        .ask = nullptr,
                                        .statements = Statements::kKeptPrepared,
                                        .read_blocks = read_blocks},
                                       observer);
        EXPECT_EQ(summary.loans, c.loans);
        EXPECT_EQ(summary.not_due, c.not_due);
        EXPECT_EQ(summary.entries, c.entries);
        EXPECT_EQ(summary.stored, c.stored);
        EXPECT_EQ(summary.ledger_errors, 0U);
        EXPECT_EQ(observer.total, c.loans);
        EXPECT_EQ(observer.done_before_start, 0U);
        EXPECT_EQ(observer.last_progress, std::pair(c.loans, c.loans));
      }
    }
  }
}

TEST(LiquidationThreadsRule, ZeroAsksForOnePerCoreAndNoRunHasMore) {
  const unsigned cores = std::min<unsigned>(std::max(1U, std::thread::hardware_concurrency()),
                                            static_cast<unsigned>(kBlockLoans));
  struct Case {
    unsigned asked;
    unsigned used;
  };
  const Case cases[] = {{0, cores},         {1, 1},          {cores, cores},
                        {cores + 1, cores}, {100000, cores}, {~0U, cores}};
  for (const auto& c : cases) EXPECT_EQ(liquidation_threads(c.asked), c.used) << c.asked;
}

}  // namespace
}  // namespace sqlhost
