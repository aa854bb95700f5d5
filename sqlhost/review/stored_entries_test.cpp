// SPDX-License-Identifier: Apache-2.0
// A liquidated period read back from the database, on both engines: the
// entries as the run handed them out, and totals that are their sums.
#include "sqlhost/stored_entries.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <array>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "sqlhost/liquidation.h"
#include "sqlhost/test_support.h"

namespace sqlhost {
namespace {

using testing::TestDatabase;

constexpr const char* kMonthly = "2024-02-MEN";

// The entries in the order the run handed them out, each with its loan's
// employee.
class Collect final : public LiquidationObserver {
 public:
  // Numbers each loan's entries from 1, the count starting again with each call, to match the
  // orden read back. The class stays empty here; the test that compares entries checks it against
  // msp instead. Entries are appended without a lock, so calls must not overlap even when the run
  // uses several threads.
  void loan_done(const LoanResult& result) override {
    std::int64_t orden = 0;
    for (const auto& e : result.entries)
      entries.push_back({.n_prestamo = std::string{result.loan.N_Prestamo.view()},
                         .empleado = std::string{result.loan.Empleado.view()},
                         .clase = {},
                         .orden = ++orden,
                         .concepto = std::string{e.concept_code()},
                         .valor = e.value()});
  }
  std::vector<StoredEntry> entries;
};

// A connection that notes the queries it runs, with their parameters, and
// hands everything on to the one it wraps.
class Recording final : public Connection {
 public:
  explicit Recording(Connection& db) : db_{db} {}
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

class StoredEntriesTest : public ::testing::TestWithParam<Engine> {
 protected:
  // GTEST_SKIP returns from here, so without a PostgreSQL cluster no database is made and the test
  // body does not run.
  void SetUp() override {
    if (GetParam() == Engine::kPostgres && !testing::pg_cluster_uri())
      GTEST_SKIP() << "TAVEK_TEST_PG_URI is not set";
    database_ = std::make_unique<TestDatabase>(GetParam());
    db = database_->open();
    testing::create_demo(*db);
  }

  std::vector<StoredEntry> liquidate_period(const std::string& period, unsigned threads) {
    Collect run;
    LiquidationOptions options;
    options.db = database_->db();
    options.period = period;
    options.threads = threads;
    liquidate(options, run);
    return run.entries;
  }

  // Declared before the connection so that it is destroyed after it: the connection goes while its
  // database object still exists.
  std::unique_ptr<TestDatabase> database_;
  std::unique_ptr<Connection> db;
};

INSTANTIATE_TEST_SUITE_P(Sqlite, StoredEntriesTest, ::testing::Values(Engine::kSqlite),
                         testing::EngineName{});
INSTANTIATE_TEST_SUITE_P(Pg, StoredEntriesTest, ::testing::Values(Engine::kPostgres),
                         testing::EngineName{});

TEST_P(StoredEntriesTest, APeriodReadsBackAsItsRunHandedItOut) {
  const auto handed_out = liquidate_period(kMonthly, 4);
  // Without this, a run that handed out nothing could pass, as two empty lists are equal.
  ASSERT_FALSE(handed_out.empty());
  auto stored = read_stored_entries(*db, kMonthly);
  const auto loans = testing::loans(*db);
  std::map<std::string, std::string> class_of;
  {
    auto rows = db->query("SELECT n_prestamo, clase FROM msp");
    while (rows->next()) class_of[rows->text(0)] = rows->text(1);
  }
  // The collected entries carry no class, so it is checked against the loan's own in msp, then
  // cleared for the comparison of whole entries below. A loan missing from msp makes at() throw,
  // which fails the test.
  for (auto& e : stored) {
    EXPECT_EQ(e.clase, class_of.at(e.n_prestamo));
    e.clase.clear();
  }
  EXPECT_EQ(stored, handed_out);
}

// More entries than a page holds, some loans' entries across a page's end:
// the entries written, in key order.
std::vector<StoredEntry> write_pages_of_entries(Connection& db) {
  std::vector<StoredEntry> written;
  db.begin_write();
  Transaction transaction{db};
  for (int loan = 0; loan < 2000; ++loan) {
    for (std::int64_t orden = 1; orden <= 3; ++orden) {
      const std::array<Value, 6> row{std::string{kMonthly}, std::string{"P24001"}, orden + 3 * loan,
                                     std::string{"E0101"},  std::string{"X"},      0.5 * loan};
      db.execute(
          "INSERT INTO liquidacion (periodo, n_prestamo, orden, empleado, concepto, valor) "
          "VALUES ($1, $2, $3, $4, $5, $6)",
          row);
      written.push_back({"P24001", "E0101", "", orden + 3 * loan, "X", 0.5 * loan});
    }
  }
  transaction.commit();
  return written;
}

TEST_P(StoredEntriesTest, PagesAreReadWholeAndInOrder) {
  const auto written = write_pages_of_entries(*db);
  auto stored = read_stored_entries(*db, kMonthly);
  for (auto& e : stored) e.clase.clear();
  EXPECT_EQ(stored, written);
}

// The plan's lines that reach the entries: SQLite's SEARCH or SCAN of them;
// PostgreSQL's scan of the period's partition with its conditions (its
// index's bounds, and the filter applied to every row it reads), in the plan
// made once for any page, as a statement kept prepared comes to run.
std::string entries_access(Connection& db, const Recording::Query& page) {
  const bool sqlite = db.engine() == Engine::kSqlite;
  std::unique_ptr<Rows> rows;
  if (sqlite) {
    rows = db.query("EXPLAIN QUERY PLAN " + page.sql, page.params);
  } else {
    db.execute("SET plan_cache_mode = force_generic_plan");
    db.execute("PREPARE page AS " + page.sql);
    // EXECUTE takes its arguments written out: the fixture's own codes and
    // numbers.
    std::vector<std::string> arguments;
    for (const auto& value : page.params) {
      if (const auto* text = std::get_if<std::string>(&value))
        arguments.push_back(fmt::format("'{}'", *text));
      else
        arguments.push_back(fmt::format("{}", std::get<std::int64_t>(value)));
    }
    rows = db.query(fmt::format("EXPLAIN EXECUTE page({})", fmt::join(arguments, ", ")));
  }
  std::string access;
  bool first = true, in_node = false;
  while (rows->next()) {
    const auto line = rows->text(sqlite ? 3 : 0);
    if (sqlite) {
      if (line.find(" l ") != std::string::npos) access += line + "\n";
      continue;
    }
    // A node's details follow its line, up to the next node's "->".
    if (first || line.find("->") != std::string::npos)
      in_node = line.find(" on liquidacion") != std::string::npos;
    first = false;
    if (in_node) access += line + "\n";
  }
  return access;
}

TEST_P(StoredEntriesTest, EachPageSearchesTheKeyFromWhereTheLastOneEnded) {
  write_pages_of_entries(*db);
  db->execute("ANALYZE");
  // The plan the key allows, whatever the planner would make of a table
  // this small.
  if (GetParam() == Engine::kPostgres) db->execute("SET enable_seqscan = off");
  Recording recording{*db};
  read_stored_entries(recording, kMonthly);
  std::vector<const Recording::Query*> pages;
  for (const auto& q : recording.queries)
    if (q.sql.find("FROM liquidacion") != std::string::npos) pages.push_back(&q);
  ASSERT_EQ(pages.size(), 2U);
  // The second page starts inside the period: its search must be bounded
  // by the last entry read, loan and orden both, not filtered from the
  // period's first entry on.
  const auto access = entries_access(*db, *pages[1]);
  SCOPED_TRACE(access);
  if (GetParam() == Engine::kSqlite) {
    EXPECT_NE(access.find("SEARCH l USING PRIMARY KEY (periodo=? AND (n_prestamo,orden)>(?,?))"),
              std::string::npos);
  } else {
    EXPECT_NE(access.find("Index Scan"), std::string::npos);
    EXPECT_NE(access.find("orden) > ROW("), std::string::npos);
    EXPECT_EQ(access.find("Filter"), std::string::npos);
  }
}

TEST_P(StoredEntriesTest, TotalsAreTheSumsOfTheStoredEntries) {
  liquidate_period(kMonthly, 1);
  const auto stored = read_stored_entries(*db, kMonthly);
  for (const auto by :
       {TotalsBy::kConcept, TotalsBy::kClass, TotalsBy::kEmployee, TotalsBy::kLoan}) {
    SCOPED_TRACE(std::string{name(by)});
    const auto t = period_totals(*db, kMonthly, by);
    EXPECT_EQ(t, totals(stored, by));
    // Each row against the database's own sum of its entries, and the total
    // row against the sum of all of them in the order they were written.
    std::size_t entries = 0;
    for (const auto& row : t.rows) {
      const std::array<Value, 2> params{std::string{kMonthly}, row.key};
      // The class is a column of msp while the other keys are taken from the entry's own row,
      // hence the two prefixes.
      auto sums = db->query(fmt::format("SELECT count(*), sum(l.valor) FROM liquidacion l JOIN msp "
                                        "ON msp.n_prestamo = l.n_prestamo WHERE l.periodo = $1 AND "
                                        "{}.{} = $2",
                                        by == TotalsBy::kClass ? "msp" : "l", key_column(by)),
                            params);
      ASSERT_TRUE(sums->next());
      EXPECT_EQ(static_cast<std::size_t>(sums->integer(0)), row.entries) << row.key;
      // The database may add the values in another order, which can change the last digits of a
      // floating-point sum, hence the tolerance. The total row below is compared exactly, with a
      // sum made in stored order.
      EXPECT_NEAR(sums->real(1), row.total, 1e-6) << row.key;
      entries += row.entries;
    }
    double sum = 0;
    for (const auto& e : stored) sum += e.valor;
    EXPECT_EQ(t.all.entries, stored.size());
    // An entry left out of the groups, or counted in two of them, would make this differ.
    EXPECT_EQ(entries, stored.size());
    EXPECT_EQ(t.all.total, sum);
  }
}

TEST_P(StoredEntriesTest, APeriodThatDoesNotExistIsRefusedAndOneNotRunHasNoEntries) {
  EXPECT_THROW(read_stored_entries(*db, "1999-01-XX"), UnknownPeriod);
  // The demo data has this period but no run has been made in this test, so the result is empty
  // and nothing is thrown.
  EXPECT_TRUE(read_stored_entries(*db, kMonthly).empty());
  EXPECT_EQ(period_totals(*db, kMonthly, TotalsBy::kConcept), Totals{});
}

TEST_P(StoredEntriesTest, APeriodIsHeadedByItsPayrollTypeAndDatesAndClassesByTheirNames) {
  const auto heading = period_heading(*db, kMonthly);
  ASSERT_TRUE(heading);
  EXPECT_EQ(heading->payroll_type, "MEN");
  EXPECT_EQ(heading->from, "2024-02-01");
  EXPECT_EQ(heading->to, "2024-02-29");
  EXPECT_FALSE(period_heading(*db, "1999-01-XX"));

  std::string names;
  for (const auto& c : class_names(*db)) names += c.code + "=" + c.name + ";";
  EXPECT_EQ(names,
            "CAL=Calamidad domestica;EDU=Educacion;LIN=Libre inversion;VEH=Vehiculo;VIV=Vivienda;");
}

}  // namespace
}  // namespace sqlhost
