// SPDX-License-Identifier: Apache-2.0
// The fixture of the database host's tests that run on both engines: a
// throwaway database, the schema and a small payroll written into it, a
// schema taken back to an older version, and refusals it must give.
#pragma once

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "host/day_serial.h"
#include "sqlhost/database.h"
#include "sqlhost/schema.h"
#include "sqlhost/test_support.h"

namespace sqlhost::testing {

inline host::DaySerial date(int y, unsigned m, unsigned d) {
  return host::to_serial(std::chrono::year{y} / std::chrono::month{m} / std::chrono::day{d});
}

class DatabaseTest : public ::testing::TestWithParam<Engine> {
 protected:
  void SetUp() override {
    if (GetParam() == Engine::kPostgres && !testing::pg_cluster_uri())
      GTEST_SKIP() << "TAVEK_TEST_PG_URI is not set";
    database_ = std::make_unique<TestDatabase>(GetParam());
    db = database_->open();
  }

  void create_schema() {
    db->begin_write();
    Transaction transaction{*db};
    init_schema(*db);
    transaction.commit();
  }

  // A payroll type, a class and one loan, written as plain statements.
  void create_payroll() {
    create_schema();
    db->execute("INSERT INTO tnm (tipo_nomina, dias_p) VALUES ('MEN', 30)");
    db->execute("INSERT INTO cmp (clase, cpto_k, cpto_i) VALUES ('VIV', 'K100', 'I100')");
    db->execute(
        "INSERT INTO msp (empleado, n_prestamo, clase, tipo_nomina, f_prestamo, amortizacion) "
        "VALUES ('E1', 'P1', 'VIV', 'MEN', '2023-01-15', 30)");
  }

  // Takes the schema back to version 3, where the entries' references were
  // constraints on both engines, indexed from the loan's side, no trigger
  // guarded them, and loans and balances filled their pages.
  void back_to_version_three() {
    if (GetParam() == Engine::kPostgres) {
      for (const auto* statement : {
               "ALTER TABLE msp RESET (fillfactor)",
               "ALTER TABLE saldo RESET (fillfactor)",
               "DROP TRIGGER liquidacion_names ON liquidacion",
               "DROP TRIGGER msp_named_by_entries ON msp",
               "DROP TRIGGER cpr_named_by_entries ON cpr",
               "DROP FUNCTION liquidacion_check_names()",
               "DROP FUNCTION liquidacion_names_loan()",
               "DROP FUNCTION liquidacion_names_period()",
               "ALTER TABLE liquidacion ADD FOREIGN KEY (periodo) REFERENCES cpr (periodo), "
               "ADD FOREIGN KEY (empleado, n_prestamo) REFERENCES msp (empleado, n_prestamo)",
           })
        db->execute(statement);
    }
    db->execute("CREATE INDEX liquidacion_prestamo ON liquidacion (n_prestamo, empleado)");
    // Versions before 4 kept no record of runs and closes.
    for (const auto& table : run_tables()) db->execute(fmt::format("DROP TABLE {}", table.name));
    db->execute("UPDATE schema_version SET version = 3");
  }

  // On PostgreSQL, loans and balances leave half of each page for the
  // new versions a close writes.
  void expect_room_for_rewrites() {
    if (GetParam() != Engine::kPostgres) return;
    for (const auto* table : {"msp", "saldo"}) {
      auto rows =
          db->query("SELECT array_to_string(reloptions, ',') FROM pg_class WHERE relname = $1",
                    std::array<Value, 1>{std::string{table}});
      ASSERT_TRUE(rows->next());
      EXPECT_EQ(rows->text(0), "fillfactor=50") << table;
    }
  }

  // A statement the database must refuse, and words its refusal says.
  struct Refusal {
    const char* what;
    const char* statement;
    const char* message;
  };
  // Each refused; with `words_checked`, saying its message.
  void expect_refused(std::span<const Refusal> refusals, bool words_checked = true) {
    for (const auto& r : refusals) {
      SCOPED_TRACE(r.what);
      try {
        db->execute(r.statement);
        ADD_FAILURE() << "taken";
      } catch (const DbError& e) {
        if (words_checked) {
          EXPECT_NE(std::string{e.what()}.find(r.message), std::string::npos) << e.what();
        }
      }
    }
  }

  std::int64_t count(std::string_view sql) {
    auto rows = db->query(sql);
    EXPECT_TRUE(rows->next());
    return rows->integer(0);
  }

  std::unique_ptr<TestDatabase> database_;
  std::unique_ptr<Connection> db;
};

}  // namespace sqlhost::testing
