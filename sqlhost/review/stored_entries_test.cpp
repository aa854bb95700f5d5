// A liquidated period read back from the database, on both engines: the
// entries as the run handed them out, and totals that are their sums.
#include "sqlhost/stored_entries.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <array>
#include <map>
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

TEST_P(StoredEntriesTest, PagesAreReadWholeAndInOrder) {
  // More entries than a page holds, some loans' entries across a page's end.
  std::vector<Value> values;
  std::vector<StoredEntry> written;
  db->begin_write();
  Transaction transaction{*db};
  // Writes 6000 entries, all under one loan number, with no gap in orden: pass 0 gives 1 to 3,
  // pass 1 gives 4 to 6, and pass 1999 ends at 6000. The values are multiples of 0.5, which a
  // double holds exactly, so equality is a fair test.
  for (int loan = 0; loan < 2000; ++loan) {
    for (std::int64_t orden = 1; orden <= 3; ++orden) {
      const std::array<Value, 6> row{std::string{kMonthly}, std::string{"P24001"}, orden + 3 * loan,
                                     std::string{"E0101"},  std::string{"X"},      0.5 * loan};
      db->execute(
          "INSERT INTO liquidacion (periodo, n_prestamo, orden, empleado, concepto, valor) "
          "VALUES ($1, $2, $3, $4, $5, $6)",
          row);
      written.push_back({"P24001", "E0101", "", orden + 3 * loan, "X", 0.5 * loan});
    }
  }
  transaction.commit();
  auto stored = read_stored_entries(*db, kMonthly);
  for (auto& e : stored) e.clase.clear();
  EXPECT_EQ(stored, written);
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

}  // namespace
}  // namespace sqlhost
