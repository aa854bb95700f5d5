// SPDX-License-Identifier: Apache-2.0
// The connections on both engines: scans read in batches beside other
// statements, and guarded statements inside a transaction.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>

#include "sqlhost/database_fixture.h"

namespace sqlhost {
namespace {

using testing::DatabaseTest;

INSTANTIATE_TEST_SUITE_P(Sqlite, DatabaseTest, ::testing::Values(Engine::kSqlite),
                         testing::EngineName{});
INSTANTIATE_TEST_SUITE_P(Pg, DatabaseTest, ::testing::Values(Engine::kPostgres),
                         testing::EngineName{});

// A scan as large as a payroll: its rows come in batches on PostgreSQL,
// and the connection stays free for other statements between them.
TEST_P(DatabaseTest, AScanGivesEveryRowInOrderWhileOtherStatementsRun) {
  db->execute("CREATE TABLE numbers (n INTEGER NOT NULL)");
  db->execute(
      "INSERT INTO numbers (n) WITH RECURSIVE s(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM s "
      "WHERE n < 10000) SELECT n FROM s");
  const auto read_all = [&] {
    auto rows = db->scan("SELECT n, n * 2 FROM numbers WHERE n > $1 ORDER BY n",
                         std::array<Value, 1>{std::int64_t{0}});
    std::int64_t expected = 0;
    while (rows->next()) {
      ++expected;
      ASSERT_EQ(rows->integer(0), expected);
      ASSERT_EQ(rows->integer(1), 2 * expected);
      if (expected % 1000 == 0) {
        EXPECT_EQ(count("SELECT count(*) FROM numbers"), 10000);
      }
    }
    EXPECT_EQ(expected, 10000);
  };
  read_all();  // outside a transaction
  db->begin_write();
  read_all();
  {
    // Left before its end: the rest is dropped with it.
    auto rows = db->scan("SELECT n FROM numbers ORDER BY n");
    ASSERT_TRUE(rows->next());
  }
  db->execute("DELETE FROM numbers WHERE n > 5000");
  db->commit();
  EXPECT_EQ(count("SELECT count(*) FROM numbers"), 5000);
}

TEST_P(DatabaseTest, AGuardedStatementThatFailsLeavesTheTransactionGoingOn) {
  create_payroll();
  const auto loans = [&] {
    auto rows = db->query("SELECT count(*) FROM msp");
    rows->next();
    return rows->integer(0);
  };
  db->begin_write();
  db->execute("UPDATE msp SET valor = 100 WHERE n_prestamo = 'P1'");
  EXPECT_EQ(db->guarded("probe", [&] { return loans(); }), 1);
  EXPECT_THROW(db->guarded("probe", [&] { db->execute("SELECT no_such_column FROM msp"); }),
               DbError);
  // The transaction takes more statements, and the update before the guard
  // is committed with them.
  EXPECT_EQ(loans(), 1);
  db->commit();
  auto rows = db->query("SELECT valor FROM msp WHERE n_prestamo = 'P1'");
  ASSERT_TRUE(rows->next());
  EXPECT_EQ(rows->real(0), 100);
  // Outside a transaction the statements run as they are.
  EXPECT_EQ(db->guarded("probe", [&] { return loans(); }), 1);
}

}  // namespace
}  // namespace sqlhost
