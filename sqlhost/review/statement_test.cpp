// SPDX-License-Identifier: Apache-2.0
// A loan's statement reads by key on both engines: every table that grows
// with the payroll (loans, balances, ledger, postings, entries) is searched
// by its key or index, never scanned, so that one loan answers as fast in a
// payroll of a million loans as in the demo's.
#include "sqlhost/statement.h"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include <array>
#include <regex>
#include <string>
#include <vector>

#include "sqlhost/test_support.h"

namespace sqlhost {
namespace {

using testing::TestDatabase;

// A connection that notes the queries it runs, with their parameters.
class Noting final : public Connection {
 public:
  explicit Noting(Connection& db) : db_{db} {}
  Engine engine() const override { return db_.engine(); }
  const Dialect& dialect() const override { return db_.dialect(); }
  bool failure_spoils_transaction() const override { return db_.failure_spoils_transaction(); }
  void execute(std::string_view sql, std::span<const Value> params) override {
    db_.execute(sql, params);
  }
  std::unique_ptr<Rows> query(std::string_view sql, std::span<const Value> params) override {
    queries.push_back({std::string{sql}, {params.begin(), params.end()}});
    return db_.query(sql, params);
  }
  void begin_write() override { db_.begin_write(); }
  std::string share_snapshot() override { return db_.share_snapshot(); }
  void begin_snapshot(std::string_view snapshot) override { db_.begin_snapshot(snapshot); }
  bool in_transaction() const override { return db_.in_transaction(); }

  struct Query {
    std::string sql;
    std::vector<Value> params;
  };
  std::vector<Query> queries;

 private:
  Connection& db_;
};

class StatementTest : public ::testing::TestWithParam<Engine> {
 protected:
  void SetUp() override {
    if (GetParam() == Engine::kPostgres && !testing::pg_cluster_uri())
      GTEST_SKIP() << "TAVEK_TEST_PG_URI is not set";
    database_ = std::make_unique<TestDatabase>(GetParam());
    db = database_->open();
    testing::create_demo(*db);
  }

  // The plan of `q`'s tables as the engine makes it for any parameters.
  std::string plan(const Noting::Query& q) {
    std::string lines;
    if (GetParam() == Engine::kSqlite) {
      auto rows = db->query("EXPLAIN QUERY PLAN " + q.sql, q.params);
      while (rows->next()) lines += rows->text(3) + "\n";
      return lines;
    }
    db->execute("SET plan_cache_mode = force_generic_plan");
    db->execute("PREPARE q AS " + q.sql);
    std::vector<std::string> arguments;
    for (const auto& value : q.params) {
      if (const auto* text = std::get_if<std::string>(&value))
        arguments.push_back(fmt::format("'{}'", *text));
      else
        arguments.push_back(fmt::format("{}", std::get<std::int64_t>(value)));
    }
    auto rows = db->query(fmt::format("EXPLAIN EXECUTE q({})", fmt::join(arguments, ", ")));
    while (rows->next()) lines += rows->text(0) + "\n";
    db->execute("DEALLOCATE q");
    return lines;
  }

  std::unique_ptr<TestDatabase> database_;
  std::unique_ptr<Connection> db;
};

INSTANTIATE_TEST_SUITE_P(Sqlite, StatementTest, ::testing::Values(Engine::kSqlite),
                         testing::EngineName{});
INSTANTIATE_TEST_SUITE_P(Pg, StatementTest, ::testing::Values(Engine::kPostgres),
                         testing::EngineName{});

TEST_P(StatementTest, EveryReadOfALoanSearchesAKeyAndScansNoTableOfThePayrollsSize) {
  // SQLite plans as a payroll just loaded has it, with no statistics: the
  // statements themselves must lead it to the keys. PostgreSQL gets its
  // statistics, and the plan the keys allow whatever it would make of
  // tables this small.
  if (GetParam() == Engine::kPostgres) {
    db->execute("ANALYZE");
    db->execute("SET enable_seqscan = off");
  }
  Noting noting{*db};
  loans_of_employee(noting, "E0101");
  read_statement(noting, "P24001", {.from = "2024-02-MEN", .to = "2024-02-MEN"});
  ASSERT_GE(noting.queries.size(), 6U);
  // A scan of a table of the payroll's size (or of one of its partitions):
  // SQLite's SCAN of it by its name or its alias in the statements, and
  // PostgreSQL's sequential scan of it.
  const std::regex scan =
      GetParam() == Engine::kSqlite
          ? std::regex{"SCAN (msp|saldo|lib|contabilizacion|liquidacion|c|l)\\b"}
          : std::regex{"Seq Scan on (msp|saldo|lib|contabilizacion|liquidacion)"};
  for (const auto& q : noting.queries) {
    SCOPED_TRACE(q.sql);
    const auto lines = plan(q);
    SCOPED_TRACE(lines);
    EXPECT_FALSE(std::regex_search(lines, scan));
    // No sort of the ledger, which a loan may have many movements of: its
    // index gives the order.
    if (q.sql.find("FROM lib") != std::string::npos) {
      EXPECT_EQ(lines.find("TEMP B-TREE"), std::string::npos);
      EXPECT_EQ(lines.find("Sort"), std::string::npos);
    }
  }
}

TEST_P(StatementTest, WhatIsNotThereOrDoesNotFitIsRefusedNamingIt) {
  struct Case {
    const char* loan;
    StatementRange range;
    const char* words;
  };
  const Case cases[] = {
      {"P00000", {}, "there is no loan \"P00000\""},
      {"P24001", {.from = "1999-01-MEN", .to = std::nullopt}, "the period \"1999-01-MEN\""},
      {"P24001",
       {.from = std::nullopt, .to = "2024-02-Q2"},
       "of payroll type QUI, the loan of MEN"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.words);
    try {
      read_statement(*db, c.loan, c.range);
      ADD_FAILURE() << "taken";
    } catch (const StatementRefused& e) {
      EXPECT_NE(std::string{e.what()}.find(c.words), std::string::npos) << e.what();
    }
  }
  EXPECT_THROW(loans_of_employee(*db, "E0000"), StatementRefused);
}

}  // namespace
}  // namespace sqlhost
