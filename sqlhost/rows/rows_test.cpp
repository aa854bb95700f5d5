// SPDX-License-Identifier: Apache-2.0
// Records and rows on both engines: rows in bulk, and loan records read and
// stored, one by one and in batches, field for field.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "engine/dialect.h"
#include "rows/bulk_rows.h"
#include "rows/record_io.h"
#include "sqlhost/database_fixture.h"

namespace sqlhost {
namespace {

using testing::DatabaseTest;
using testing::date;

INSTANTIATE_TEST_SUITE_P(Sqlite, DatabaseTest, ::testing::Values(Engine::kSqlite),
                         testing::EngineName{});
INSTANTIATE_TEST_SUITE_P(Pg, DatabaseTest, ::testing::Values(Engine::kPostgres),
                         testing::EngineName{});

// Rows in bulk go in as they were given, value for value, whatever the
// engine's way: doubles to the bit, texts byte for byte, dates, NULLs.
TEST_P(DatabaseTest, RowsInBulkRoundTripEveryValueAndARefusedFlushWritesNothing) {
  create_schema();
  db->execute(
      "CREATE TABLE bulk_probe (t VARCHAR(20) NOT NULL, i INTEGER, r DOUBLE PRECISION, d DATE, "
      "PRIMARY KEY (t))");
  const std::vector<Column> columns{{"t", Kind::kText, 20},
                                    {"i", Kind::kInteger},
                                    {"r", Kind::kReal},
                                    {"d", Kind::kDate, 0, Presence::kOptional}};
  const std::vector<std::array<Value, 4>> rows{
      {std::string{"a'b"}, std::int64_t{-2147483648}, 0.1 + 0.2, std::string{"2024-02-29"}},
      {std::string{"Peña \xF0\x9F\x92\xB0"}, std::int64_t{2147483647}, 1.0 / 3.0,
       std::string{"0001-01-01"}},
      {std::string{"c"}, std::int64_t{0}, -1e-300, std::monostate{}},
      {std::string{"d"}, std::monostate{}, std::int64_t{42}, std::string{"9999-12-31"}},
  };
  db->begin_write();
  const auto sink = bulk_rows(*db, "bulk_probe", columns);
  // More rows than one statement of SQLite takes, in two flushes.
  for (int k = 0; k < 150; ++k) {
    const std::array<Value, 4> row{fmt::format("k{:03}", k), std::int64_t{k}, k * 0.5,
                                   std::monostate{}};
    sink->add(row);
    if (k == 70) sink->flush();
  }
  for (const auto& row : rows) sink->add(row);
  EXPECT_EQ(sink->rows(), 79 + rows.size());
  sink->flush();
  EXPECT_EQ(sink->rows(), 0);
  db->commit();
  EXPECT_EQ(count("SELECT count(*) FROM bulk_probe"), 154);
  auto read = db->query("SELECT t, i, r, d FROM bulk_probe WHERE t NOT LIKE 'k%' ORDER BY i");
  std::vector<std::array<std::string, 4>> got;
  while (read->next()) {
    got.push_back({read->text(0), read->is_null(1) ? "NULL" : std::to_string(read->integer(1)),
                   fmt::format("{}", read->real(2)), read->is_null(3) ? "NULL" : read->text(3)});
  }
  const std::vector<std::array<std::string, 4>> expected{
      // NULL sorts last on PostgreSQL, first on SQLite: the order is by i.
      {"a'b", "-2147483648", fmt::format("{}", 0.1 + 0.2), "2024-02-29"},
      {"c", "0", fmt::format("{}", -1e-300), "NULL"},
      {"Peña \xF0\x9F\x92\xB0", "2147483647", fmt::format("{}", 1.0 / 3.0), "0001-01-01"},
  };
  ASSERT_GE(got.size(), 3U);
  const auto first = GetParam() == Engine::kSqlite ? 1 : 0;  // the row of no i
  EXPECT_EQ((std::vector(got.begin() + first, got.begin() + first + 3)), expected);

  // Values a column cannot take are refused as they are added, naming it.
  const struct {
    const char* what;
    std::array<Value, 4> row;
    const char* column;
  } bad[] = {
      {"a number for a text", {std::int64_t{1}, std::monostate{}, 0.0, std::monostate{}}, "t"},
      {"an integer past 32 bits",
       {std::string{"x"}, std::int64_t{2147483648}, 0.0, std::monostate{}},
       "i"},
      {"a date that is none",
       {std::string{"x"}, std::monostate{}, 0.0, std::string{"2023-02-30"}},
       "d"},
  };
  db->begin_write();
  for (const auto& b : bad) {
    SCOPED_TRACE(b.what);
    try {
      sink->add(b.row);
      ADD_FAILURE() << "taken";
    } catch (const DbError& e) {
      EXPECT_NE(std::string{e.what()}.find(fmt::format("bulk_probe.{}", b.column)),
                std::string::npos)
          << e.what();
    }
  }
  EXPECT_EQ(sink->rows(), 0);
  // A row the table refuses fails its flush.
  const std::array<Value, 4> again{std::string{"c"}, std::int64_t{1}, 0.0, std::monostate{}};
  sink->add(again);
  EXPECT_THROW(sink->flush(), DbError);
  db->rollback();
  EXPECT_EQ(count("SELECT count(*) FROM bulk_probe"), 154);
}

// The batched store of many loans (on the engines whose dialect batches
// updates) writes each loan's every field, as the single store does.
TEST_P(DatabaseTest, LoanRecordsStoredInOneBatchRoundTripEveryField) {
  create_payroll();
  std::vector<host::MspRecord> loans(3);
  for (std::size_t k = 0; k < loans.size(); ++k) {
    auto& loan = loans[k];
    loan.Empleado = fmt::format("E{}", k);
    loan.N_Prestamo = fmt::format("B'{}", k);  // a quote in the key
    loan.F_Prestamo = date(2022, 3, 31);
    loan.Valor = 1000.5 * static_cast<double>(k + 1);
    loan.Plazo = 360;
    loan.Amortizacion = 30;
    loan.Pag_Interes = k == 0 ? " " : "A";  // a blank code is stored as the empty text
    loan.I = 12.5;
    loan.Per_I = 30;
    loan.Per_Gr_K = 0;
    loan.F_Ult_Dscto = k == 1 ? 0 : date(2024, 1, 31);  // no date
    loan.F_Ult_Int = k == 2 ? 0 : date(2024, 1, 15);
    loan.Cuota = 0.1 + 0.2;
    loan.Tasa_Adic = 1.0 / 3.0;
    loan.Calendar = k == 2 ? std::string(host::kCalendarChars, 'J') : std::string{"C"};
    loan.I_R = 1e-9;
    const Value key[] = {std::string{loan.Empleado.view()}, std::string{loan.N_Prestamo.view()}};
    db->execute(
        "INSERT INTO msp (empleado, n_prestamo, clase, tipo_nomina, f_prestamo, amortizacion) "
        "VALUES ($1, $2, 'VIV', 'MEN', '2000-01-01', 1)",
        key);
  }
  for (const std::size_t batch : {std::size_t{2}, std::size_t{3}}) {
    SCOPED_TRACE(fmt::format("{} loans at once", batch));
    std::vector<Value> values;
    for (std::size_t k = 0; k < batch; ++k) {
      loans[k].Cuota += 1;
      const auto one = msp_store_values(loans[k], EmployeeCode::kKept);
      values.insert(values.end(), one.begin(), one.end());
    }
    if (db->dialect().batches_updates()) {
      db->execute(msp_store_batch_sql(batch), values);
    } else {
      for (std::size_t k = 0; k < batch; ++k)
        db->execute(msp_store_sql(EmployeeCode::kKept),
                    msp_store_values(loans[k], EmployeeCode::kKept));
    }
    auto rows = db->query("SELECT * FROM msp WHERE n_prestamo LIKE 'B%' ORDER BY n_prestamo");
    const ColumnIndex at{*rows};
    for (std::size_t k = 0; k < batch; ++k) {
      ASSERT_TRUE(rows->next());
      EXPECT_EQ(read_msp(*rows, at), loans[k]);
    }
  }
}

TEST_P(DatabaseTest, LoanRecordsRoundTripEveryField) {
  create_payroll();
  host::MspRecord loan;
  loan.Empleado = "E0042";
  loan.N_Prestamo = "P-77";
  loan.F_Prestamo = date(2022, 3, 31);
  loan.Valor = 12'345'678.25;
  loan.Plazo = 1800;
  loan.Amortizacion = 15;
  loan.Pag_Interes = "V";
  loan.I = 18.75;
  loan.Per_I = 30;
  loan.Per_Gr_K = 60;
  loan.F_Ult_Dscto = date(2024, 1, 31);
  loan.F_Ult_Int = 0;      // no date
  loan.Cuota = 0.1 + 0.2;  // a double with no short decimal form
  loan.Tasa_Adic = 1.2;
  loan.Calendar = "C";
  loan.I_R = 1.0 / 3.0;
  db->execute(
      "INSERT INTO msp (empleado, n_prestamo, clase, tipo_nomina, f_prestamo, amortizacion) "
      "VALUES ('E0042', 'P-77', 'VIV', 'MEN', '2000-01-01', 1)");
  db->execute(msp_store_sql(), msp_store_values(loan));

  auto rows = db->query("SELECT * FROM msp WHERE n_prestamo = 'P-77'");
  ASSERT_TRUE(rows->next());
  EXPECT_EQ(read_msp(*rows, ColumnIndex{*rows}), loan);
  rows.reset();

  // A store that keeps the employee code writes every other field.
  auto changed = loan;
  changed.Empleado = "E9999";
  changed.Cuota = 7;
  changed.F_Ult_Int = date(2024, 2, 29);
  db->execute(msp_store_sql(EmployeeCode::kKept), msp_store_values(changed, EmployeeCode::kKept));
  rows = db->query("SELECT * FROM msp WHERE n_prestamo = 'P-77'");
  ASSERT_TRUE(rows->next());
  changed.Empleado = loan.Empleado;
  EXPECT_EQ(read_msp(*rows, ColumnIndex{*rows}), changed);
}

}  // namespace
}  // namespace sqlhost
