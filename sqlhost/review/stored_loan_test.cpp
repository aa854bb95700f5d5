// SPDX-License-Identifier: Apache-2.0
// One loan taken out of the database for the in-memory host, on both
// engines: run there, each loan of a period gives exactly the entries the
// period's run writes for it; the read writes nothing; and what it refuses
// it names.
#include "sqlhost/stored_loan.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>

#include "explain/explain.h"
#include "host/result_queue.h"
#include "host/text.h"
#include "schedule/projection.h"
#include "sqlhost/liquidation.h"
#include "sqlhost/payroll_support.h"
#include "sqlhost/test_support.h"

namespace sqlhost {
namespace {

using testing::Entry;
using testing::TestDatabase;

constexpr const char* kMonthly = "2024-02-MEN";
constexpr const char* kFortnight = "2024-02-Q2";

class NoObserver final : public LiquidationObserver {
 public:
  void loan_done(const LoanResult&) override {}
};

// The loan run on the in-memory host, as `tavek explain --db` runs it: its
// account, whose entries are the call's.
explain::Account explain_in_memory(const LoanInPeriod& taken) {
  host::ResultQueue queue;
  host::MemoryHost memory;
  host::ThreadHost thread;
  memory.attach(thread, queue);
  taken.load_into(memory, thread);
  return explain::explain_call(thread);
}

std::vector<std::string> loans_of(Connection& db, std::string_view payroll_type) {
  const std::array<Value, 1> params{std::string{payroll_type}};
  auto rows =
      db.query("SELECT n_prestamo FROM msp WHERE tipo_nomina = $1 ORDER BY n_prestamo", params);
  std::vector<std::string> loans;
  while (rows->next()) loans.push_back(rows->text(0));
  return loans;
}

std::string file_bytes(const std::filesystem::path& path) {
  std::ifstream in{path, std::ios::binary};
  return {std::istreambuf_iterator<char>{in}, {}};
}

class StoredLoanTest : public ::testing::TestWithParam<Engine> {
 protected:
  void SetUp() override {
    if (GetParam() == Engine::kPostgres && !testing::pg_cluster_uri())
      GTEST_SKIP() << "TAVEK_TEST_PG_URI is not set";
    database_ = std::make_unique<TestDatabase>(GetParam());
    testing::create_demo(*connect());
  }

  const std::string& db() const { return database_->db(); }
  std::unique_ptr<Connection> connect() const { return database_->open(); }

  // Every loan of `period` explained, then the period liquidated: the
  // explained entries against the stored ones, loan by loan.
  void expect_explained_as_liquidated(const std::string& period, std::string_view payroll_type) {
    SCOPED_TRACE(period);
    std::vector<Entry> explained;
    for (const auto& n_prestamo : loans_of(*connect(), payroll_type)) {
      const auto account = explain_in_memory(read_loan_in_period(db(), period, n_prestamo));
      ASSERT_TRUE(account.failure.empty()) << n_prestamo << ": " << account.failure;
      for (const auto& entry : account.entries)
        explained.push_back({n_prestamo, entry.concept_code, entry.amount});
    }
    ASSERT_FALSE(explained.empty());
    NoObserver observer;
    LiquidationOptions options;
    options.db = db();
    options.period = period;
    options.threads = 3;
    liquidate(options, observer);
    EXPECT_EQ(explained, testing::stored_entries(*connect(), period));
  }

  std::unique_ptr<TestDatabase> database_;
};

INSTANTIATE_TEST_SUITE_P(Sqlite, StoredLoanTest, ::testing::Values(Engine::kSqlite),
                         testing::EngineName{});
INSTANTIATE_TEST_SUITE_P(Pg, StoredLoanTest, ::testing::Values(Engine::kPostgres),
                         testing::EngineName{});

TEST_P(StoredLoanTest, EachLoanGivesTheEntriesThePeriodsRunWrites) {
  // The demo's loans and generated ones of both payroll types: every class,
  // installments stored and to compute, due and not, ledger movements, no
  // balance row, paid off; and a movement dated in a period still to come,
  // which the run counts already (its statement takes every date).
  testing::add_loans(*connect(), 40, "MEN");
  testing::add_loans(*connect(), 25, "QUI");
  connect()->execute(
      "INSERT INTO lib (empleado, n_prestamo, fecha, codigo, valor, valor_menos, referencia) "
      "SELECT empleado, n_prestamo, '2024-09-30', 'ABONO', 1500000, 0, 'RC-FUTURE' FROM msp "
      "WHERE n_prestamo IN ('P24001', 'LM0000002', 'LQ0000004')");
  expect_explained_as_liquidated(kMonthly, "MEN");
  expect_explained_as_liquidated(kFortnight, "QUI");
  // Once more, now that the run stored the installments it computed: the
  // loans as they stand after it.
  expect_explained_as_liquidated(kMonthly, "MEN");
}

TEST_P(StoredLoanTest, TheLoanIsReadAsTheRunReadsIt) {
  const auto taken = read_loan_in_period(db(), kMonthly, "P24004");
  EXPECT_EQ(taken.period.code, kMonthly);
  EXPECT_EQ(taken.period.payroll_type, "MEN");
  EXPECT_EQ(taken.loan.payroll_type, "MEN");
  EXPECT_EQ(host::trim_right(taken.loan.record.Empleado), "E0122");
  EXPECT_EQ(host::trim_right(taken.loan.loan_class.Cpto_K), "K400");
  EXPECT_EQ(taken.loan.parameters.at("MSP:TpCalcInt"), "N");
  // The variables of its class's concepts, and none of other classes.
  EXPECT_EQ(taken.loan.concept_variables.at("K400").at("Msp:VerificaPag"), "S");
  EXPECT_FALSE(taken.loan.concept_variables.contains("I100"));
  // P24004 has the demo's ledger movements of its round, in date order.
  EXPECT_EQ(taken.loan.ledger.size(), 3U);
  EXPECT_TRUE(std::ranges::is_sorted(taken.loan.ledger, {}, &host::LibRecord::FECHA));
  ASSERT_TRUE(taken.loan.capital_balance());

  // No balance row: nothing stored, and the run reads 0.
  const auto without = read_loan_in_period(db(), kMonthly, "P24012");
  EXPECT_FALSE(without.loan.capital_balance());
  host::MemoryHost memory;
  without.loan.load_into(memory);
  EXPECT_EQ(memory.O_SLDMSP("P24012", "K300", {}), 0);
}

TEST_P(StoredLoanTest, WhatIsMissingOrDoesNotFitIsNamed) {
  struct Case {
    const char* name;
    std::function<void()> read;
    std::string message;
  };
  const Case cases[] = {
      {"no such period", [&] { read_loan_in_period(db(), "2099-01-MEN", "P24001"); },
       "the period \"2099-01-MEN\" does not exist"},
      {"no such loan", [&] { read_loan_in_period(db(), kMonthly, "P99999"); },
       "there is no loan \"P99999\""},
      {"a loan of the other payroll type", [&] { read_loan_in_period(db(), kMonthly, "P24013"); },
       "loan \"P24013\" is on payroll type \"QUI\"; period \"2024-02-MEN\" liquidates the loans "
       "of payroll type \"MEN\""},
      {"no such loan ahead", [&] { read_loan_ahead(db(), "P99999"); },
       "there is no loan \"P99999\""},
      {"a first period that does not exist",
       [&] { read_loan_ahead(db(), "P24001", std::string{"2099-01-MEN"}); },
       "the period \"2099-01-MEN\" does not exist"},
      {"a first period of the other payroll type",
       [&] { read_loan_ahead(db(), "P24001", std::string{kFortnight}); },
       "period \"2024-02-Q2\" is of payroll type \"QUI\"; loan \"P24001\" is on payroll type "
       "\"MEN\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      c.read();
      ADD_FAILURE() << "not refused";
    } catch (const LoanReadError& e) {
      EXPECT_EQ(e.what(), c.message);
    }
  }
}

TEST_P(StoredLoanTest, TheLoanAheadGoesThroughItsTypesPeriodsInDateOrder) {
  // Two more monthly periods, stored out of date order, and one of the other type.
  connect()->execute(
      "INSERT INTO cpr (periodo, tipo_nomina, f_ini, f_fin) VALUES "
      "('2024-04-MEN', 'MEN', '2024-04-01', '2024-04-30'), "
      "('2024-03-MEN', 'MEN', '2024-03-01', '2024-03-31'), "
      "('2024-03-Q1', 'QUI', '2024-03-01', '2024-03-15')");
  const auto codes = [](const std::vector<StoredPeriod>& periods) {
    std::vector<std::string> all;
    for (const auto& p : periods) all.push_back(p.code);
    return all;
  };
  const auto ahead = read_loan_ahead(db(), "P24001");
  EXPECT_EQ(codes(ahead.upcoming),
            (std::vector<std::string>{"2024-02-MEN", "2024-03-MEN", "2024-04-MEN"}));
  EXPECT_EQ(ahead.existing.size(), 5U);
  EXPECT_EQ(codes(read_loan_ahead(db(), "P24001", std::string{"2024-03-MEN"}).upcoming),
            (std::vector<std::string>{"2024-03-MEN", "2024-04-MEN"}));
}

TEST_P(StoredLoanTest, AScheduleFromTheDatabaseBeginsWithThePeriodsRun) {
  // The first period of each loan's schedule is its period's run, to the unit.
  const auto reference = [&] {
    const auto c = connect();
    return testing::liquidate_in_memory(*c, kMonthly).entries;
  }();
  for (const auto& n_prestamo : loans_of(*connect(), "MEN")) {
    SCOPED_TRACE(n_prestamo);
    const auto ahead = read_loan_ahead(db(), n_prestamo);
    host::MemoryHost memory;
    ahead.loan.load_into(memory);
    schedule::Timeline timeline;
    for (const auto& p : ahead.upcoming)
      timeline.upcoming.push_back({p.code, p.payroll_type, p.record});
    for (const auto& p : ahead.existing)
      timeline.existing.push_back({p.code, p.payroll_type, p.record});
    const auto projection = schedule::project(
        memory,
        {.loan = {.record = ahead.loan.record, .balance = ahead.loan.capital_balance().value_or(0)},
         .loan_class = ahead.loan.loan_class,
         .payroll_type = {.code = ahead.loan.payroll_type,
                          .record = ahead.loan.payroll_type_record}},
        timeline, {.periods = 3});
    ASSERT_EQ(projection.periods.size(), 3U);
    EXPECT_EQ(projection.periods[0].period.code, kMonthly);
    std::vector<Entry> first;
    for (const auto& entry : projection.periods[0].entries)
      first.push_back({n_prestamo, std::string{entry.concept_code()}, entry.value()});
    std::vector<Entry> wanted;
    std::ranges::copy_if(reference, std::back_inserter(wanted),
                         [&](const Entry& e) { return e.n_prestamo == n_prestamo; });
    EXPECT_EQ(first, wanted);
  }
}

TEST_P(StoredLoanTest, ReadingWritesNothing) {
  const auto before = testing::dump(*connect());
  const auto file_before = GetParam() == Engine::kSqlite ? file_bytes(db()) : std::string{};
  for (const auto* loan : {"P24001", "P24003", "P24012"}) {
    read_loan_in_period(db(), kMonthly, loan);
    read_loan_ahead(db(), loan);
  }
  EXPECT_TRUE(testing::same_tables(before, testing::dump(*connect())));
  if (GetParam() == Engine::kSqlite) {
    EXPECT_EQ(file_bytes(db()), file_before);
  }
}

}  // namespace
}  // namespace sqlhost
