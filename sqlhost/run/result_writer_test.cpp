// SPDX-License-Identifier: Apache-2.0
// The writer of a block's stored loans, on both engines.
#include "run/result_writer.h"

#include <gtest/gtest.h>

#include <vector>

#include "rows/record_io.h"
#include "run/write_lane.h"
#include "sqlhost/database_fixture.h"

namespace sqlhost {
namespace {

using testing::DatabaseTest;
using testing::date;

INSTANTIATE_TEST_SUITE_P(Sqlite, DatabaseTest, ::testing::Values(Engine::kSqlite),
                         testing::EngineName{});
INSTANTIATE_TEST_SUITE_P(Pg, DatabaseTest, ::testing::Values(Engine::kPostgres),
                         testing::EngineName{});

// A run's stores of one loan, as the writer sends them: only the fields
// that change, on SQLite store by store, on PostgreSQL the last store in a
// batch unless one moves the loan to another employee. Whatever the way,
// the row ends as the last store left it.
TEST_P(DatabaseTest, ALoansStoresInOneCallLeaveItsRowAsTheLastOneLeftIt) {
  create_payroll();
  const auto stored_row = [&] {
    auto rows = db->query("SELECT * FROM msp WHERE n_prestamo = 'P1'");
    EXPECT_TRUE(rows->next());
    return read_msp(*rows, ColumnIndex{*rows});
  };
  LoanJob job;
  job.result.loan = stored_row();
  auto first = job.result.loan;
  first.Cuota = 125.5;
  first.F_Ult_Dscto = date(2024, 1, 31);
  auto second = first;
  second.Cuota = 0;
  second.Per_I = 31;
  auto moved = second;  // to another employee
  moved.Empleado = "E7";
  moved.Cuota = 77;
  auto moved_on = moved;
  moved_on.Empleado = "E8";
  auto moved_back = moved_on;  // to the employee the call began with
  moved_back.Empleado = "E7";
  moved_back.Per_I = 45;
  const struct {
    const char* what;
    std::vector<host::MspRecord> stores;
  } cases[] = {
      {"one store", {first}},
      {"two stores, the second on what the first changed", {first, second}},
      {"a store that changes nothing", {second}},
      {"a store that keeps the employee, then one that moves the loan", {second, moved}},
      {"a store that moves the loan, then one that moves it back", {moved_on, moved_back}},
  };
  db->begin_write();
  for (const auto& [what, stores] : cases) {
    SCOPED_TRACE(what);
    WriteLane lane{1 << 20};
    ResultWriter writer{*db, "liquidacion", lane};
    job.result.call.stores = stores;
    writer.add(job);
    writer.flush_all();
    lane.drain();
    const auto row = stored_row();
    EXPECT_EQ(row, stores.back());
    job.result.loan = row;
  }
  db->rollback();
}

}  // namespace
}  // namespace sqlhost
