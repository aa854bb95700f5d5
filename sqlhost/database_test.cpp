// The schema, the record binding and the host's services, on both engines.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "deduction/ledger_statement.h"
#include "engine/dialect.h"
#include "rows/record_io.h"
#include "run/block_reads.h"
#include "run/blocks.h"
#include "run/period_tables.h"
#include "run/result_writer.h"
#include "run/sql_host.h"
#include "run/write_lane.h"
#include "sqlhost/bulk_rows.h"
#include "sqlhost/schema.h"
#include "sqlhost/test_support.h"

namespace sqlhost {
namespace {

using testing::TestDatabase;

host::DaySerial date(int y, unsigned m, unsigned d) {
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

TEST_P(DatabaseTest, InitCreatesTheSchemaOnceAndGuardsItsVersion) {
  EXPECT_EQ(schema_version(*db), std::nullopt);
  EXPECT_THROW(require_schema(*db), DbError);
  db->begin_write();
  EXPECT_EQ(init_schema(*db), InitOutcome::kCreated);
  db->commit();
  EXPECT_EQ(schema_version(*db), kSchemaVersion);
  EXPECT_EQ(init_schema(*db), InitOutcome::kUpToDate);
  EXPECT_NO_THROW(require_schema(*db));
  expect_room_for_rewrites();

  db->execute("UPDATE schema_version SET version = 99");
  EXPECT_THROW(init_schema(*db), DbError);
  try {
    require_schema(*db);
    FAIL() << "a newer schema was taken";
  } catch (const DbError& e) {
    EXPECT_NE(std::string{e.what()}.find("version 99"), std::string::npos) << e.what();
  }
}

TEST_P(DatabaseTest, AVersionOneSchemaIsUpgradedToTheIndexesOfTheCurrentOne) {
  create_schema();
  back_to_version_three();
  // Version 1 had no index from the entries to their loan, and versions 1
  // and 2 had the ledger indexed by employee first, holding no amounts.
  db->execute("DROP INDEX liquidacion_prestamo");
  db->execute("DROP INDEX lib_prestamo");
  db->execute("CREATE INDEX lib_prestamo_fecha ON lib (empleado, n_prestamo, fecha)");
  db->execute("UPDATE schema_version SET version = 1");
  EXPECT_THROW(require_schema(*db), DbError);
  db->begin_write();
  EXPECT_EQ(init_schema(*db), InitOutcome::kUpgraded);
  db->commit();
  EXPECT_EQ(schema_version(*db), kSchemaVersion);
  const auto indexes = [&](std::string_view name) {
    auto rows = db->query(GetParam() == Engine::kSqlite
                              ? "SELECT count(*) FROM sqlite_schema WHERE name = $1"
                              : "SELECT count(*) FROM pg_indexes WHERE indexname = $1",
                          std::array<Value, 1>{std::string{name}});
    EXPECT_TRUE(rows->next());
    return rows->integer(0);
  };
  // Version 5 takes that index out again: nothing reads it.
  EXPECT_EQ(indexes("liquidacion_prestamo"), 0);
  EXPECT_EQ(indexes("lib_prestamo"), 1);
  EXPECT_EQ(indexes("lib_prestamo_fecha"), 0);
  // Version 9 keeps room in the pages of loans and balances on PostgreSQL,
  // as a new schema has it, so that a close's rewrites touch no index.
  expect_room_for_rewrites();
}

TEST_P(DatabaseTest, AVouchedRunsReferencesAreVerifiedOnRequestAndCheckedAgainAfterIt) {
  create_payroll();
  db->execute(
      "INSERT INTO cpr (periodo, tipo_nomina, f_ini, f_fin) "
      "VALUES ('2024-02', 'MEN', '2024-02-01', '2024-02-29')");
  const auto entry = [](std::string_view table, std::string_view empleado) {
    return fmt::format(
        "INSERT INTO {} (periodo, n_prestamo, orden, empleado, concepto, valor) "
        "VALUES ('2024-02', 'P1', {}, '{}', 'K100', 5)",
        table, empleado == "E1" ? 1 : 2, empleado);
  };
  const auto sqlite = GetParam() == Engine::kSqlite;
  for (const bool commit : {false, true}) {
    SCOPED_TRACE(commit ? "committed" : "rolled back");
    db->begin_vouched_write();
    // As a run writes them: on PostgreSQL into tables of the run's own,
    // which no guard watches until they are attached.
    std::optional<PeriodTables> own;
    if (!sqlite) own.emplace(*db, "2024-02");
    const auto rows = own ? own->rows() : PeriodRows{};
    db->execute(entry(rows.entries, "E1"));
    EXPECT_NO_THROW(db->verify_references());
    EXPECT_NO_THROW(check_entry_references(*db, "2024-02", rows));
    // An entry naming no loan is taken, and found on request: by every
    // reference's check on SQLite, by the entries' check on both.
    db->execute(entry(rows.entries, "E2"));
    if (sqlite) {
      EXPECT_THROW(db->verify_references(), DbError);
    }
    try {
      check_entry_references(*db, "2024-02", rows);
      ADD_FAILURE() << "an entry naming no loan passed";
    } catch (const DbError& e) {
      EXPECT_STREQ(e.what(), "an entry names loan P1 of employee E2, which does not exist");
    }
    db->execute(fmt::format("DELETE FROM {} WHERE empleado = 'E2'", rows.entries));
    EXPECT_NO_THROW(db->verify_references());
    EXPECT_NO_THROW(check_entry_references(*db, "2024-02", rows));
    if (commit) {
      if (own) own->replace();
      db->commit();
      EXPECT_EQ(count("SELECT count(*) FROM liquidacion"), 1);
      db->execute("DELETE FROM liquidacion");
    } else {
      db->rollback();
    }
    // Any later transaction checks each row again.
    db->begin_write();
    EXPECT_THROW(db->execute(entry("liquidacion", "E2")), DbError);
    db->rollback();
  }
  // On PostgreSQL a vouched write checks what it writes into the entries
  // themselves as any other writer's: the guards have no switch.
  if (!sqlite) {
    db->begin_vouched_write();
    EXPECT_THROW(db->execute(entry("liquidacion", "E2")), DbError);
    db->rollback();
  }
}

TEST_P(DatabaseTest, AVersionThreeSchemaIsUpgradedAndTheEntriesStayGuarded) {
  create_payroll();
  db->execute(
      "INSERT INTO cpr (periodo, tipo_nomina, f_ini, f_fin) "
      "VALUES ('2024-02', 'MEN', '2024-02-01', '2024-02-29')");
  db->execute(
      "INSERT INTO msp (empleado, n_prestamo, clase, tipo_nomina, f_prestamo, amortizacion) "
      "VALUES ('E2', 'P2', 'VIV', 'MEN', '2023-01-15', 30)");
  db->execute(
      "INSERT INTO cpr (periodo, tipo_nomina, f_ini, f_fin) "
      "VALUES ('2024-03', 'MEN', '2024-03-01', '2024-03-31')");
  db->execute(
      "INSERT INTO liquidacion (periodo, n_prestamo, orden, empleado, concepto, valor) "
      "VALUES ('2024-02', 'P1', 1, 'E1', 'K100', 5)");
  back_to_version_three();
  db->begin_write();
  EXPECT_EQ(init_schema(*db), InitOutcome::kUpgraded);
  db->commit();
  EXPECT_EQ(count("SELECT count(*) FROM liquidacion"), 1);
  if (GetParam() == Engine::kPostgres) {
    // The references are no constraints any more.
    EXPECT_EQ(count("SELECT count(*) FROM pg_constraint "
                    "WHERE conrelid = 'liquidacion'::regclass AND contype = 'f'"),
              0);
  }
  EXPECT_EQ(count(GetParam() == Engine::kSqlite
                      ? "SELECT count(*) FROM sqlite_schema WHERE name = 'liquidacion_prestamo'"
                      : "SELECT count(*) FROM pg_indexes WHERE indexname = 'liquidacion_prestamo'"),
            0);
  // Outside a vouched run every entry is checked, and what entries name stays.
  // The words are checked on PostgreSQL; SQLite's references say less.
  const Refusal refused[] = {
      {"an entry naming no loan",
       "INSERT INTO liquidacion (periodo, n_prestamo, orden, empleado, concepto, valor) "
       "VALUES ('2024-02', 'P1', 2, 'E9', 'K100', 5)",
       "an entry names loan P1 of employee E9, which does not exist"},
      {"an entry naming no period",
       "INSERT INTO liquidacion (periodo, n_prestamo, orden, empleado, concepto, valor) "
       "VALUES ('2024-09', 'P1', 1, 'E1', 'K100', 5)",
       "an entry names the period 2024-09, which does not exist"},
      {"an entry changed to name no loan", "UPDATE liquidacion SET empleado = 'E9'",
       "an entry names loan P1 of employee E9, which does not exist"},
      {"the loan an entry names deleted", "DELETE FROM msp WHERE n_prestamo = 'P1'",
       "loan P1 of employee E1 is named by liquidation entries"},
      {"the loan an entry names given another employee",
       "UPDATE msp SET empleado = 'E7' WHERE n_prestamo = 'P1'",
       "loan P1 of employee E1 is named by liquidation entries"},
      {"the period an entry names deleted", "DELETE FROM cpr WHERE periodo = '2024-02'",
       "period 2024-02 is named by liquidation entries"},
  };
  expect_refused(refused, GetParam() == Engine::kPostgres);
  EXPECT_EQ(count("SELECT count(*) FROM liquidacion WHERE empleado = 'E1' AND orden = 1"), 1);
  // What no entry names goes as before.
  EXPECT_NO_THROW(db->execute("DELETE FROM msp WHERE n_prestamo = 'P2'"));
  EXPECT_NO_THROW(db->execute("DELETE FROM cpr WHERE periodo = '2024-03'"));
  EXPECT_NO_THROW(db->execute("UPDATE msp SET valor = 7 WHERE n_prestamo = 'P1'"));
  EXPECT_NO_THROW(db->execute("DELETE FROM liquidacion"));
  EXPECT_NO_THROW(db->execute("DELETE FROM msp WHERE n_prestamo = 'P1'"));
}

// Version 5 checked every column of the postings as a run wrote them, and
// their period by a constraint on PostgreSQL too; version 6 keeps their
// rows and key, guards their period as the entries' (vouched by a run), and
// checks no column.
TEST_P(DatabaseTest, AVersionFiveSchemasPostingsKeepTheirRowsAndLoseTheirChecks) {
  create_payroll();
  db->execute(
      "INSERT INTO cpr (periodo, tipo_nomina, f_ini, f_fin) "
      "VALUES ('2024-02', 'MEN', '2024-02-01', '2024-02-29')");
  const auto& postings = run_table("contabilizacion");
  std::vector<std::string> columns;
  for (const auto& c : postings.columns) {
    // Version 10 added the digests of the loans' entries.
    if (c.name != "huella_asientos") columns.push_back(db->dialect().column_sql(c, true));
  }
  db->execute("DROP TABLE contabilizacion");
  db->execute(
      fmt::format("CREATE TABLE contabilizacion ({}, PRIMARY KEY (periodo, n_prestamo), "
                  "FOREIGN KEY (periodo) REFERENCES cpr (periodo))",
                  fmt::join(columns, ", ")));
  const auto* const posting =
      "INSERT INTO contabilizacion (periodo, n_prestamo, huella, concepto, con_saldo, "
      "saldo_antes, capital, saldo_despues, f_ult_dscto, f_ult_int, per_i, cuota, "
      "f_ult_dscto_despues, f_ult_int_despues, per_i_despues, cuota_despues) VALUES ('2024-02', "
      "'P1', '0123456789abcdef', 'K100', 1, 100.5, 10, 90.5, '2024-01-31', NULL, 3, 10, "
      "'2024-02-29', "
      "NULL, 4, 10)";
  db->execute(posting);
  const auto checks = [&] {
    return count(GetParam() == Engine::kSqlite
                     ? "SELECT count(*) FROM sqlite_schema "
                       "WHERE name = 'contabilizacion' AND sql LIKE '%CHECK%'"
                     : "SELECT count(*) FROM pg_constraint "
                       "WHERE conrelid = 'contabilizacion'::regclass AND contype = 'c'");
  };
  ASSERT_GT(checks(), 0);
  db->execute("UPDATE schema_version SET version = 5");
  db->begin_write();
  EXPECT_EQ(init_schema(*db), InitOutcome::kUpgraded);
  db->commit();
  EXPECT_EQ(schema_version(*db), kSchemaVersion);
  EXPECT_EQ(checks(), 0);
  auto row = db->query(
      "SELECT n_prestamo, huella, saldo_antes, f_ult_dscto, f_ult_int, per_i_despues "
      "FROM contabilizacion");
  ASSERT_TRUE(row->next());
  EXPECT_EQ(row->text(0), "P1");
  EXPECT_EQ(row->text(1), "0123456789abcdef");
  EXPECT_EQ(row->real(2), 100.5);
  EXPECT_EQ(row->text(3), "2024-01-31");
  EXPECT_TRUE(row->is_null(4));
  EXPECT_EQ(row->integer(5), 4);
  EXPECT_FALSE(row->next());
  // The key stays, and the reference to the period: a constraint on
  // SQLite, guards on PostgreSQL, as the entries' references.
  if (GetParam() == Engine::kPostgres) {
    EXPECT_EQ(count("SELECT count(*) FROM pg_constraint "
                    "WHERE conrelid = 'contabilizacion'::regclass AND contype = 'f'"),
              0);
  }
  EXPECT_THROW(db->execute(posting), DbError);
  db->execute("DELETE FROM contabilizacion");
  db->execute(posting);
  try {
    db->execute("DELETE FROM cpr WHERE periodo = '2024-02'");
    ADD_FAILURE() << "the period of a posting was deleted";
  } catch (const DbError& e) {
    if (GetParam() == Engine::kPostgres) {
      EXPECT_NE(std::string{e.what()}.find("period 2024-02 is named by loan postings"),
                std::string::npos)
          << e.what();
    }
  }
  db->execute("DELETE FROM contabilizacion");
  try {
    db->execute(
        std::string{posting}.replace(std::string_view{posting}.find("'2024-02'"), 9, "'2024-09'"));
    ADD_FAILURE() << "a posting naming no period was taken";
  } catch (const DbError& e) {
    if (GetParam() == Engine::kPostgres) {
      EXPECT_NE(std::string{e.what()}.find("names the period 2024-09, which does not exist"),
                std::string::npos)
          << e.what();
    }
  }
  EXPECT_NO_THROW(db->execute("DELETE FROM cpr WHERE periodo = '2024-02'"));
}

// Version 6 kept the entries and the postings as tables beside their keys'
// indexes; version 7 stores them by their keys on SQLite, keeping their
// rows, columns, checks and references, and changes nothing on PostgreSQL.
TEST_P(DatabaseTest, AVersionSixSchemasEntriesAndPostingsKeepTheirRowsStoredByTheirKeys) {
  create_payroll();
  db->execute(
      "INSERT INTO cpr (periodo, tipo_nomina, f_ini, f_fin) "
      "VALUES ('2024-02', 'MEN', '2024-02-01', '2024-02-29')");
  const auto sqlite = GetParam() == Engine::kSqlite;
  const auto stored_by_key = [&](std::string_view table) {
    return count(
        fmt::format("SELECT count(*) FROM sqlite_schema "
                    "WHERE name = '{}' AND sql LIKE '%WITHOUT ROWID%'",
                    table));
  };
  const struct {
    std::string_view table;
    const char* row;
  } tables[] = {
      {"liquidacion",
       "INSERT INTO liquidacion (periodo, n_prestamo, orden, empleado, concepto, valor) "
       "VALUES ('2024-02', 'P1', 1, 'E1', 'K100', 5.25)"},
      {"contabilizacion",
       "INSERT INTO contabilizacion (periodo, n_prestamo, huella, concepto, con_saldo, "
       "saldo_antes, capital, saldo_despues, f_ult_dscto, f_ult_int, per_i, cuota, "
       "f_ult_dscto_despues, f_ult_int_despues, per_i_despues, cuota_despues) VALUES ('2024-02', "
       "'P1', '0123456789abcdef', 'K100', 1, 100.5, 10, 90.5, '2024-01-31', NULL, 3, 10, "
       "'2024-02-29', NULL, 4, 10)"},
  };
  for (const auto& [table, row] : tables) {
    if (sqlite) {
      // Back to version 6: the same table, with a rowid.
      EXPECT_EQ(stored_by_key(table), 1) << table;
      std::string create;
      {
        auto sql = db->query(fmt::format("SELECT sql FROM sqlite_schema WHERE name = '{}'", table));
        ASSERT_TRUE(sql->next());
        create = sql->text(0);
      }
      create.erase(create.find(" WITHOUT ROWID"));
      db->execute(fmt::format("DROP TABLE {}", table));
      db->execute(create);
      EXPECT_EQ(stored_by_key(table), 0) << table;
    }
    if (table == "contabilizacion") testing::drop_entry_digests(*db);
    db->execute(row);
  }
  db->execute("UPDATE schema_version SET version = 6");
  db->begin_write();
  EXPECT_EQ(init_schema(*db), InitOutcome::kUpgraded);
  db->commit();
  EXPECT_EQ(schema_version(*db), kSchemaVersion);
  for (const auto& [table, row] : tables) {
    if (sqlite) {
      EXPECT_EQ(stored_by_key(table), 1) << table;
    }
    EXPECT_EQ(count(fmt::format("SELECT count(*) FROM {} WHERE periodo = '2024-02' "
                                "AND n_prestamo = 'P1'",
                                table)),
              1)
        << table;
    EXPECT_THROW(db->execute(row), DbError) << table << ": the key was lost";
  }
  auto entry = db->query("SELECT orden, empleado, concepto, valor FROM liquidacion");
  ASSERT_TRUE(entry->next());
  EXPECT_EQ(entry->integer(0), 1);
  EXPECT_EQ(entry->text(1), "E1");
  EXPECT_EQ(entry->text(2), "K100");
  EXPECT_EQ(entry->real(3), 5.25);
  // The entries' checks and references stay.
  for (const auto* refused : {
           "INSERT INTO liquidacion (periodo, n_prestamo, orden, empleado, concepto, valor) "
           "VALUES ('2024-02', 'P1', 0, 'E1', 'K100', 5)",
           "INSERT INTO liquidacion (periodo, n_prestamo, orden, empleado, concepto, valor) "
           "VALUES ('2024-02', 'P1', 2, 'E1', 'K10000', 5)",
           "INSERT INTO liquidacion (periodo, n_prestamo, orden, empleado, concepto, valor) "
           "VALUES ('2024-02', 'P1', 2, 'E9', 'K100', 5)",
           "DELETE FROM cpr WHERE periodo = '2024-02'",
       })
    EXPECT_THROW(db->execute(refused), DbError) << refused;
}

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

TEST_P(DatabaseTest, ConstraintsRefuseWhatTheRecordsCannotHold) {
  create_payroll();
  const auto loan = [](std::string_view values) {
    return fmt::format(
        "INSERT INTO msp (empleado, n_prestamo, clase, tipo_nomina, f_prestamo, amortizacion, "
        "valor) VALUES ({})",
        values);
  };
  ASSERT_NO_THROW(db->execute(loan("'E2', 'P2', 'VIV', 'MEN', '2024-02-29', 30, 1000")));
  const struct {
    const char* name;
    std::string sql;
  } refused[] = {
      {"impossible date", loan("'E3', 'P3', 'VIV', 'MEN', '2023-02-30', 30, 1000")},
      {"date in another form", loan("'E3', 'P3', 'VIV', 'MEN', '15/01/2023', 30, 1000")},
      {"employee code too long", loan("'E123456789012345678901', 'P3', 'VIV', 'MEN', '2023-01-15', "
                                      "30, 1000")},
      {"loan number blank", loan("'E3', '', 'VIV', 'MEN', '2023-01-15', 30, 1000")},
      {"class that does not exist", loan("'E3', 'P3', 'NOPE', 'MEN', '2023-01-15', 30, 1000")},
      {"duplicate loan number", loan("'E9', 'P2', 'VIV', 'MEN', '2023-01-15', 30, 1000")},
      {"amount that is not a number", loan("'E3', 'P3', 'VIV', 'MEN', '2023-01-15', 30, 'abc'")},
      {"infinite amount", loan("'E3', 'P3', 'VIV', 'MEN', '2023-01-15', 30, 1e999")},
      {"no days between installments", loan("'E3', 'P3', 'VIV', 'MEN', '2023-01-15', 0, 1000")},
      {"LONG out of range", loan("'E3', 'P3', 'VIV', 'MEN', '2023-01-15', 2147483648, 1000")},
      {"period ending before it starts",
       "INSERT INTO cpr (periodo, tipo_nomina, f_ini, f_fin) "
       "VALUES ('X', 'MEN', '2024-02-29', '2024-02-01')"},
      {"ledger row of an unknown loan",
       "INSERT INTO lib (empleado, n_prestamo, fecha) VALUES ('E1', 'P9', '2024-01-01')"},
  };
  for (const auto& r : refused) {
    SCOPED_TRACE(r.name);
    EXPECT_THROW(db->execute(r.sql), DbError);
  }
  auto count = db->query("SELECT count(*) FROM msp");
  count->next();
  EXPECT_EQ(count->integer(0), 2);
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

// A ledger fixture: loan E1/P1 with three movements, and one of another loan.
class LedgerTest : public DatabaseTest {
 protected:
  void SetUp() override {
    DatabaseTest::SetUp();
    if (IsSkipped()) return;
    create_payroll();
    db->execute(
        "INSERT INTO msp (empleado, n_prestamo, clase, tipo_nomina, f_prestamo, amortizacion) "
        "VALUES ('O''NEIL', 'P2', 'VIV', 'MEN', '2023-01-15', 30)");
    db->execute(
        "INSERT INTO lib (empleado, n_prestamo, fecha, codigo, valor, valor_menos, referencia) "
        "VALUES ('E1', 'P1', '2023-07-14', 'ABONO', 200000.5, 0, 'RC-1'), "
        "('E1', 'P1', '2023-02-28', '', 1000, 250, 'RC-0'), "
        "('E1', 'P1', '2024-02-29', 'DEVOL', 50, 50, ''), "
        "('O''NEIL', 'P2', '2023-03-01', 'ABONO', 7, 0, '')");
    db->execute(
        "INSERT INTO parametro (tipo_nomina, nombre, valor) VALUES ('MEN', 'MSP:TpCalcInt', 'D')");
    db->execute(
        "INSERT INTO variable_concepto (concepto, variable, valor) "
        "VALUES ('I100', 'MSP:TipInt', 'A'), ('K100', 'Msp:VerificaPag', 'S ')");
    db->execute("INSERT INTO saldo (n_prestamo, concepto, saldo) VALUES ('P1', 'K100', 750000.5)");
  }

  // The statement as the procedure builds it.
  std::string ledger_statement(SqlHost& host, std::string_view empleado,
                               std::string_view n_prestamo) {
    return deduction::ledger_statement(host.FNSQLFMT(empleado), host.FNSQLFMT(n_prestamo));
  }

  SqlHost host_for(std::string payroll_type) {
    return SqlHost{*db, std::move(payroll_type),
                   [](const LedgerStop&) { return host::StopAnswer::kContinue; }, true};
  }
};

INSTANTIATE_TEST_SUITE_P(Sqlite, LedgerTest, ::testing::Values(Engine::kSqlite),
                         testing::EngineName{});
INSTANTIATE_TEST_SUITE_P(Pg, LedgerTest, ::testing::Values(Engine::kPostgres),
                         testing::EngineName{});

TEST_P(LedgerTest, TheStatementRunsAsBuiltAndFillsTheRecordByName) {
  auto host = host_for("MEN");
  host.send_lib_sql(ledger_statement(host, "E1", "P1"));
  ASSERT_EQ(host.error(), "") << host.file_error();
  std::vector<host::LibRecord> rows;
  host::LibRecord buffer;
  while (host.next_lib(buffer)) rows.push_back(buffer);
  ASSERT_EQ(rows.size(), 3U);
  EXPECT_EQ(rows[0].FECHA, date(2023, 2, 28));
  EXPECT_EQ(rows[0].CODIGO.view(), "");
  EXPECT_EQ(rows[0].VALOR, 1000);
  EXPECT_EQ(rows[0].VALOR_MENOS, 250);
  EXPECT_EQ(rows[0].REFERENCIA.view(), "RC-0");
  EXPECT_EQ(rows[1].FECHA, date(2023, 7, 14));
  EXPECT_EQ(rows[1].VALOR, 200000.5);
  EXPECT_EQ(rows[2].FECHA, date(2024, 2, 29));
  EXPECT_FALSE(host.next_lib(buffer));

  // A quote in a code stays inside its literal.
  host.send_lib_sql(ledger_statement(host, "O'NEIL", "P2"));
  ASSERT_EQ(host.error(), "") << host.file_error();
  ASSERT_TRUE(host.next_lib(buffer));
  EXPECT_EQ(buffer.VALOR, 7);
  EXPECT_FALSE(host.next_lib(buffer));
}

TEST_P(LedgerTest, AFailedStatementLeavesTheErrorAndTheDriversMessage) {
  db->execute("ALTER TABLE lib RENAME TO lib_moved");
  auto host = host_for("MEN");
  // As in a run: inside the thread's read snapshot, which must outlive the failure.
  db->begin_snapshot("");
  host.send_lib_sql(ledger_statement(host, "E1", "P1"));
  EXPECT_EQ(host.error(), SqlHost::kLedgerError);
  EXPECT_NE(host::upper_trimmed(host.file_error()).find("LIB"), std::string::npos)
      << host.file_error();
  host::LibRecord buffer;
  EXPECT_FALSE(host.next_lib(buffer));
  EXPECT_EQ(host.LEERVSV("MSP:TpCalcInt", 0, "", "Afanumerica", "N"), "D");
  db->rollback();

  db->execute("ALTER TABLE lib_moved RENAME TO lib");
  host.send_lib_sql(ledger_statement(host, "E1", "P1"));
  EXPECT_EQ(host.error(), "");
  EXPECT_EQ(host.file_error(), "");
}

TEST_P(LedgerTest, AStatementThatFailsAtItsFirstRowFailsAsSent) {
  // The ledger as a view whose amount cannot be worked out for loan P1:
  // SQLite runs the statement only as its first row is read.
  db->execute("ALTER TABLE lib RENAME TO lib_rows");
  db->execute(GetParam() == Engine::kSqlite
                  ? "CREATE VIEW lib AS SELECT empleado, n_prestamo, fecha, codigo, valor + "
                    "abs(CASE WHEN n_prestamo = 'P1' THEN -9223372036854775807 - 1 ELSE 0 END) "
                    "AS valor, valor_menos, referencia FROM lib_rows"
                  : "CREATE VIEW lib AS SELECT empleado, n_prestamo, fecha, codigo, valor / "
                    "CASE WHEN n_prestamo = 'P1' THEN 0 ELSE 1 END AS valor, valor_menos, "
                    "referencia FROM lib_rows");
  auto host = host_for("MEN");
  db->begin_snapshot("");
  host.send_lib_sql(ledger_statement(host, "E1", "P1"));
  EXPECT_EQ(host.error(), SqlHost::kLedgerError);
  EXPECT_NE(host.file_error().find(GetParam() == Engine::kSqlite ? "integer overflow"
                                                                 : "division by zero"),
            std::string::npos)
      << host.file_error();
  host::LibRecord buffer;
  EXPECT_FALSE(host.next_lib(buffer));
  // Another loan's statement reads its rows, the first one included, and
  // then no more.
  host.send_lib_sql(ledger_statement(host, "O'NEIL", "P2"));
  EXPECT_EQ(host.error(), "");
  ASSERT_TRUE(host.next_lib(buffer));
  EXPECT_EQ(buffer.VALOR, 7);
  EXPECT_FALSE(host.next_lib(buffer));
  EXPECT_FALSE(host.next_lib(buffer));
  db->rollback();
}

// What the connection's cached, parametrised path gives, against the same
// selection asked with explicit parameters.
TEST_P(LedgerTest, ALiteralTextSelectsExactlyWhatItsValuesSelect) {
  // Codes that differ from each other by a quote, a blank, a case or a
  // backslash, each with one movement that tells it apart.
  const std::vector<std::string> codes{"O''NEIL", "' OR '1'='1", "E1 ", "e1", "a\\", "Muñoz"};
  for (std::size_t i = 0; i < codes.size(); ++i) {
    const std::array<Value, 3> params{codes[i], fmt::format("Q{}", i), double(i)};
    db->execute(
        "INSERT INTO msp (empleado, n_prestamo, clase, tipo_nomina, f_prestamo, amortizacion) "
        "VALUES ($1, $2, 'VIV', 'MEN', '2023-01-15', 30)",
        std::span{params}.first(2));
    db->execute(
        "INSERT INTO lib (empleado, n_prestamo, fecha, codigo, valor) "
        "VALUES ($1, $2, '2023-05-05', 'ABONO', $3)",
        params);
  }
  auto host = host_for("MEN");
  const auto rows_of = [](Rows& rows) {
    std::vector<std::pair<std::string, double>> all;
    while (rows.next())
      all.emplace_back(rows.text(rows.find_column("fecha")), rows.real(rows.find_column("valor")));
    return all;
  };
  std::vector<std::pair<std::string, std::string>> asked{
      {"E1", "P1"}, {"O'NEIL", "P2"}, {"E1", "P2"}, {"x", "y"}};
  for (std::size_t i = 0; i < codes.size(); ++i) {
    asked.emplace_back(codes[i], fmt::format("Q{}", i));
    asked.emplace_back(codes[i] + "'", fmt::format("Q{}", i));
  }
  for (const int round : {1, 2}) {  // the second round runs on the cached statement
    for (const auto& [empleado, n_prestamo] : asked) {
      SCOPED_TRACE(fmt::format("round {}: {:?} {:?}", round, empleado, n_prestamo));
      const std::array<Value, 2> values{empleado, n_prestamo};
      const auto expected = rows_of(*db->query(
          "SELECT * FROM lib WHERE empleado = $1 AND n_prestamo = $2 ORDER BY fecha", values));
      EXPECT_EQ(rows_of(*db->query(ledger_statement(host, empleado, n_prestamo))), expected);
    }
  }

  // Two results of one shape open at once keep their own rows.
  auto first = db->query(ledger_statement(host, "E1", "P1"));
  ASSERT_TRUE(first->next());
  EXPECT_EQ(rows_of(*db->query(ledger_statement(host, "O'NEIL", "P2"))).size(), 1U);
  EXPECT_EQ(rows_of(*first).size(), 2U);

  // Literal-looking pieces in a comment or an identifier stay where they are.
  const struct {
    const char* sql;
    std::int64_t count;
  } plain[] = {
      {"SELECT count(*) FROM lib WHERE empleado = 'E1' -- AND n_prestamo = 'P9'\n", 3},
      {"SELECT count(*) FROM lib WHERE /* empleado = 'x' AND */ empleado = 'E1'", 3},
      {"SELECT count(*) AS \"it's = 'x'\" FROM lib WHERE empleado = 'E1'", 3},
      {"SELECT count(*) FROM lib WHERE empleado = 'E1' AND codigo LIKE 'AB%'", 1},
  };
  for (const auto& p : plain) {
    SCOPED_TRACE(p.sql);
    for (const int round : {1, 2}) {
      auto rows = db->query(p.sql);
      ASSERT_TRUE(rows->next()) << round;
      EXPECT_EQ(rows->integer(0), p.count) << round;
    }
  }
}

std::vector<host::LibRecord> ledger_of(SqlHost& host, const std::string& statement) {
  host.send_lib_sql(statement);
  EXPECT_EQ(host.error(), "") << host.file_error();
  std::vector<host::LibRecord> rows;
  host::LibRecord buffer;
  while (host.next_lib(buffer)) rows.push_back(buffer);
  return rows;
}

TEST_P(LedgerTest, TheBlockAnswersTheProceduresStatementAsTheDatabaseDoes) {
  // Movements of one date that differ in every other column, and two alike,
  // written in no particular order; a loan with no movement.
  db->execute(
      "INSERT INTO lib (empleado, n_prestamo, fecha, codigo, valor, valor_menos, referencia) "
      "VALUES ('E1', 'P1', '2023-07-14', 'ABONO', 5, 0, 'RC-2'), "
      "('E1', 'P1', '2023-07-14', '', 9, 1, 'X'), "
      "('E1', 'P1', '2023-07-14', 'ABONO', 5, 0, 'RC-0'), "
      "('E1', 'P1', '2023-07-14', 'ABONO', 5, 2, 'RC-0'), "
      "('E1', 'P1', '2023-07-14', 'ABONO', 1, 0, 'RC-0'), "
      "('E1', 'P1', '2023-07-14', 'ABONO', 5, 0, 'RC-2')");
  db->execute(
      "INSERT INTO msp (empleado, n_prestamo, clase, tipo_nomina, f_prestamo, amortizacion) "
      "VALUES ('E3', 'P3', 'VIV', 'MEN', '2023-01-15', 30)");
  db->begin_snapshot("");
  const auto block = BlockReads::read(*db, "", "P3");
  ASSERT_TRUE(block);
  auto by_database = host_for("MEN");
  auto by_block = host_for("MEN");
  by_block.use_block(&*block);

  const std::pair<std::string, std::string> loans[] = {
      {"E1", "P1"}, {"O'NEIL", "P2"}, {"E3", "P3"},  // loans of the block
      {"E1", "P2"}, {"E1 ", "P1"},    {"x", "y"},    // codes no loan of the block has
  };
  for (const auto& [empleado, n_prestamo] : loans) {
    SCOPED_TRACE(empleado + "/" + n_prestamo);
    const auto statement = ledger_statement(by_database, empleado, n_prestamo);
    const auto expected = ledger_of(by_database, statement);
    EXPECT_EQ(ledger_of(by_block, statement), expected);
    // The statement's own text selects the same movements, by date.
    auto as_written = db->query(statement);
    const ColumnIndex at{*as_written};
    std::vector<host::LibRecord> rows;
    while (as_written->next()) rows.push_back(read_lib(*as_written, at));
    EXPECT_TRUE(std::ranges::is_sorted(rows, {}, &host::LibRecord::FECHA));
    EXPECT_TRUE(std::ranges::is_permutation(rows, expected));
  }
  const auto p1 = ledger_of(by_block, ledger_statement(by_block, "E1", "P1"));
  ASSERT_EQ(p1.size(), 9U);
  // The date's movements by code, reference and amounts; the two alike together.
  EXPECT_EQ(p1[1].CODIGO.view(), "");
  EXPECT_EQ(p1[2].VALOR, 1);
  EXPECT_EQ(p1[3].VALOR_MENOS, 0);
  EXPECT_EQ(p1[4].VALOR_MENOS, 2);
  EXPECT_EQ(p1[5].REFERENCIA.view(), "RC-1");
  EXPECT_EQ(p1[6], p1[7]);

  // Any other statement goes to the database as written.
  const auto descending =
      ledger_of(by_block,
                "Select * from LIB  WHERE  LIB.EMPLEADO = 'E1' AND  LIB.N_PRESTAMO = 'P1' "
                "ORDER BY LIB.FECHA DESC");
  ASSERT_EQ(descending.size(), 9U);
  EXPECT_EQ(descending.front().FECHA, date(2024, 2, 29));

  // Balances of the block's range, and beyond it.
  EXPECT_EQ(by_block.O_SLDMSP("P1", "K100", 0, 0, 0), 750000.5);
  EXPECT_EQ(by_block.O_SLDMSP("P1 ", "K999", 0, 0, 0), 0);
  EXPECT_EQ(block->balance("P1", "K100"), 750000.5);
  EXPECT_EQ(block->balance("P0", "K100"), 0.0);
  EXPECT_EQ(block->balance("P4", "K100"), std::nullopt);
  EXPECT_EQ(block->balance("", "K100"), std::nullopt);
  // A balance stored is told apart from none stored, in the block and
  // beyond it.
  using Stored = std::optional<std::optional<host::Real>>;
  EXPECT_EQ(block->stored_balance("P1", "K100"), Stored{750000.5});
  EXPECT_EQ(block->stored_balance("P1", "K999"), Stored{std::optional<host::Real>{}});
  EXPECT_EQ(block->stored_balance("P4", "K100"), std::nullopt);
  EXPECT_EQ(by_block.stored_balance("P1 ", "K999"), std::nullopt);
  auto by_statement = host_for("MEN");
  EXPECT_EQ(by_statement.stored_balance("P1", "K100"), 750000.5);
  EXPECT_EQ(by_statement.stored_balance("P1", "K999"), std::nullopt);
  db->rollback();
}

// Balances of many loans and concepts, stored in no particular order: the
// block finds each one the database holds, and none where it holds none.
TEST_P(LedgerTest, TheBlockFindsEachBalanceAmongTheBlocksLoans) {
  db->execute(
      "INSERT INTO msp (empleado, n_prestamo, clase, tipo_nomina, f_prestamo, amortizacion) "
      "VALUES ('E3', 'P3', 'VIV', 'MEN', '2023-01-15', 30), "
      "('E10', 'P10', 'VIV', 'MEN', '2023-01-15', 30)");
  db->execute(
      "INSERT INTO saldo (n_prestamo, concepto, saldo) VALUES ('P3', 'K100', 3), "
      "('P10', 'K100', 10), ('P2', 'K1000', 2.5), ('P1', 'A', 1.25), ('P2', 'K100', 2), "
      "('P3', 'I100', 33), ('P10', 'K', 100)");
  db->begin_snapshot("");
  const auto block = BlockReads::read(*db, "", "P3");
  ASSERT_TRUE(block);
  auto by_statement = host_for("MEN");
  const std::pair<std::string_view, std::string_view> asked[] = {
      {"P1", "K100"}, {"P1", "A"},    {"P1", "K"},     {"P10", "K100"}, {"P10", "K"},
      {"P10", "K1"},  {"P2", "K100"}, {"P2", "K1000"}, {"P2", "K10"},   {"P3", "I100"},
      {"P3", "K100"}, {"P3", "A"},    {"P0", "K100"},  {"P1", ""},
  };
  for (const auto& [loan, concept_code] : asked) {
    SCOPED_TRACE(fmt::format("{}/{}", loan, concept_code));
    const auto held = block->stored_balance(loan, concept_code);
    ASSERT_TRUE(held);
    EXPECT_EQ(*held, by_statement.stored_balance(loan, concept_code));
  }
  db->rollback();
}

// The run's reader: each block's loans with their ledger and balances, the
// ledger read with the next block's loans where the engine sends statements
// together; a ledger that cannot be read leaves the loans coming, without
// it, and the snapshot as it was.
TEST_P(LedgerTest, BlocksComeWithTheirLedgersOrWithoutThemWhenTheLedgerCannotBeRead) {
  const Period period{.id = "2024-02", .payroll_type = "MEN", .cpr = {}, .tnm = {}};
  const auto read_all = [&](bool ledger_readable) {
    SCOPED_TRACE(ledger_readable ? "a ledger" : "no ledger");
    db->begin_snapshot("");
    BlockStream blocks{*db, period, true};
    const auto block = blocks.next();
    ASSERT_EQ(block.loans.size(), 2U);
    EXPECT_EQ(block.loans[1].result.loan.Empleado.view(), "O'NEIL");
    EXPECT_EQ(block.reads.has_value(), ledger_readable);
    if (block.reads) {
      EXPECT_EQ(block.reads->ledger("E1", "P1")->size(), 3U);
      EXPECT_EQ(block.reads->balance("P1", "K100"), 750000.5);
    }
    EXPECT_TRUE(blocks.next().loans.empty());
    auto loans = db->query("SELECT count(*) FROM msp");
    ASSERT_TRUE(loans->next());
    EXPECT_EQ(loans->integer(0), 2);
    db->rollback();
  };
  read_all(true);
  db->execute("ALTER TABLE lib RENAME TO lib_moved");
  read_all(false);
}

TEST_P(LedgerTest, ALedgerTheBlockCannotReadLeavesTheStatementsToTheDatabase) {
  db->execute("ALTER TABLE lib RENAME TO lib_moved");
  db->begin_snapshot("");
  EXPECT_EQ(BlockReads::read(*db, "", "P9"), std::nullopt);
  // The snapshot survives the failure, and each loan's statement reports it.
  auto host = host_for("MEN");
  host.send_lib_sql(ledger_statement(host, "E1", "P1"));
  EXPECT_EQ(host.error(), SqlHost::kLedgerError);
  EXPECT_EQ(host.LEERVSV("MSP:TpCalcInt", 0, "", "Afanumerica", "N"), "D");
  db->rollback();
}

TEST_P(LedgerTest, HelpersReadTheirTables) {
  auto men = host_for("MEN");
  EXPECT_EQ(men.LEERVSV("MSP:TpCalcInt", 0, "", "Afanumerica", "N"), "D");
  EXPECT_EQ(men.LEERVSV("MSP:Other", 0, "", "Afanumerica", "N"), "N");
  // Run parameters belong to a payroll type.
  EXPECT_EQ(host_for("QUI").LEERVSV("MSP:TpCalcInt", 0, "", "Afanumerica", "N"), "N");

  men.begin_call();
  EXPECT_EQ(men.VARCPTGEN("I100 ", "No", "No", "MSP:TipInt", 0), "A");
  EXPECT_EQ(men.VARCPTGEN("I100", "No", "No", "MSP:tipint", 0), "No");  // names are exact
  EXPECT_EQ(men.VARCPTGEN("K100", "No", "No", "Msp:VerificaPag", 0), "S ");
  EXPECT_EQ(men.O_SLDMSP("P1", "K100", 0, 0, 0), 750000.5);
  EXPECT_EQ(men.O_SLDMSP("P1 ", "K999", 0, 0, 0), 0);

  EXPECT_EQ(men.FNSQLFMT("O'NEIL"), "'O''NEIL'");
}

// Version 7 kept the entries and the postings in plain tables; version 8
// partitions them by period on PostgreSQL, each period that has rows in a
// partition of its own and the rest of the periods in the default one,
// every row kept and guarded as before.
TEST_P(DatabaseTest, AVersionSevenSchemasEntriesAndPostingsArePartitionedKeepingTheirRows) {
  create_payroll();
  // A code with a quote and a letter of two bytes, which the partition's
  // name holds in hexadecimal.
  const std::string odd = "o'dd \u00f1";
  for (const auto& period : {std::string{"2024-02"}, odd}) {
    const std::array<Value, 1> code{period};
    db->execute(
        "INSERT INTO cpr (periodo, tipo_nomina, f_ini, f_fin) "
        "VALUES ($1, 'MEN', '2024-02-01', '2024-02-29')",
        code);
    for (const auto* orden : {"1", "2"}) {
      db->execute(fmt::format("INSERT INTO liquidacion (periodo, n_prestamo, orden, empleado, "
                              "concepto, valor) VALUES ($1, 'P1', {}, 'E1', 'K100', 5)",
                              orden),
                  code);
    }
    db->execute(
        "INSERT INTO contabilizacion (periodo, n_prestamo, huella, concepto, con_saldo, "
        "saldo_antes, capital, saldo_despues, f_ult_dscto, f_ult_int, per_i, cuota, "
        "f_ult_dscto_despues, f_ult_int_despues, per_i_despues, cuota_despues) VALUES ($1, "
        "'P1', '0123456789abcdef', 'K100', 1, 100.5, 10, 90.5, '2024-01-31', NULL, 3, 10, "
        "'2024-02-29', NULL, 4, 10)",
        code);
  }
  const auto before = testing::dump(*db);
  testing::unpartition_period_tables(*db);
  testing::drop_entry_digests(*db);
  db->execute("UPDATE schema_version SET version = 7");
  db->begin_write();
  EXPECT_EQ(init_schema(*db), InitOutcome::kUpgraded);
  db->commit();
  EXPECT_EQ(testing::dump(*db), before);
  if (GetParam() == Engine::kSqlite) return;
  const auto partitions = [&](std::string_view table) {
    auto rows = db->query(
        "SELECT c.relname || ' ' || pg_get_expr(c.relpartbound, c.oid) || ' ' || "
        "(SELECT count(*) FROM pg_inherits k WHERE k.inhparent = $2::regclass "
        "AND k.inhrelid IN (SELECT indexrelid FROM pg_index WHERE indrelid = c.oid)) "
        "FROM pg_inherits i JOIN pg_class c ON c.oid = i.inhrelid "
        "WHERE i.inhparent = $1::regclass ORDER BY 1",
        std::array<Value, 2>{std::string{table}, fmt::format("{}_pkey", table)});
    std::vector<std::string> all;
    while (rows->next()) all.push_back(rows->text(0));
    return all;
  };
  // Each with its part of the table's key.
  EXPECT_EQ(partitions("liquidacion"),
            (std::vector<std::string>{"liquidacion_default DEFAULT 1",
                                      "liquidacion_p323032342d3032 FOR VALUES IN ('2024-02') 1",
                                      "liquidacion_p6f27646420c3b1 FOR VALUES IN ('o''dd ñ') 1"}));
  EXPECT_EQ(
      partitions("contabilizacion"),
      (std::vector<std::string>{"contabilizacion_default DEFAULT 1",
                                "contabilizacion_p323032342d3032 FOR VALUES IN ('2024-02') 1",
                                "contabilizacion_p6f27646420c3b1 FOR VALUES IN ('o''dd ñ') 1"}));
  EXPECT_EQ(count("SELECT count(*) FROM liquidacion_p6f27646420c3b1"), 2);
  EXPECT_EQ(count("SELECT count(*) FROM liquidacion_default"), 0);
  // The guards are in place on the partitioned tables, and the key.
  const Refusal refused[] = {
      {"an entry naming no loan",
       "INSERT INTO liquidacion (periodo, n_prestamo, orden, empleado, concepto, valor) "
       "VALUES ('2024-02', 'P1', 3, 'E9', 'K100', 5)",
       "an entry names loan P1 of employee E9, which does not exist"},
      {"an entry naming no period",
       "INSERT INTO liquidacion (periodo, n_prestamo, orden, empleado, concepto, valor) "
       "VALUES ('2024-09', 'P1', 1, 'E1', 'K100', 5)",
       "an entry names the period 2024-09, which does not exist"},
      {"an entry twice",
       "INSERT INTO liquidacion (periodo, n_prestamo, orden, empleado, concepto, valor) "
       "VALUES ('2024-02', 'P1', 1, 'E1', 'K100', 5)",
       "duplicate key"},
      {"a posting naming no period",
       "UPDATE contabilizacion SET periodo = '2024-09' WHERE periodo = '2024-02'",
       "a loan posting names the period 2024-09, which does not exist"},
      {"the loan an entry names deleted", "DELETE FROM msp WHERE n_prestamo = 'P1'",
       "loan P1 of employee E1 is named by liquidation entries"},
      {"the period a posting names deleted", "DELETE FROM cpr WHERE periodo = '2024-02'",
       "period 2024-02 is named by"},
  };
  expect_refused(refused);
  EXPECT_EQ(testing::dump(*db), before);
}

}  // namespace
}  // namespace sqlhost
