// SPDX-License-Identifier: Apache-2.0
// The schema on both engines: created once, upgraded from each older
// version keeping every row, its constraints and its guards.
#include "sqlhost/schema.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "engine/dialect.h"
#include "period/period_tables.h"
#include "sqlhost/audit.h"
#include "sqlhost/database_fixture.h"

namespace sqlhost {
namespace {

using testing::DatabaseTest;

// Every TEST_P below runs once on SQLite and once on PostgreSQL; the bodies ask GetParam() where
// the engines' catalogs or rules differ. The upgrade tests share one path: build the current
// schema, take it back by hand to an older shape, set schema_version to match, run init_schema
// inside a write transaction, then compare rows, keys and guards with what was there before.
INSTANTIATE_TEST_SUITE_P(Sqlite, DatabaseTest, ::testing::Values(Engine::kSqlite),
                         testing::EngineName{});
INSTANTIATE_TEST_SUITE_P(Pg, DatabaseTest, ::testing::Values(Engine::kPostgres),
                         testing::EngineName{});

// The order of the calls is the test: an empty database has no version and is refused, the first
// init_schema creates, and the second, with no write transaction opened for it, finds nothing to
// do.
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

  // 99 stands for a schema newer than this program knows, so it has to stay above kSchemaVersion.
  // Both init_schema and require_schema must refuse it.
  db->execute("UPDATE schema_version SET version = 99");
  EXPECT_THROW(init_schema(*db), DbError);
  try {
    require_schema(*db);
    // Reached only when nothing was thrown; FAIL() then ends the test. The handler takes DbError
    // alone, and the message must name the version found, so that a user can tell which schema was
    // met.
    FAIL() << "a newer schema was taken";
  } catch (const DbError& e) {
    EXPECT_NE(std::string{e.what()}.find("version 99"), std::string::npos) << e.what();
  }
}

// Rows are not looked at here; this test follows the indexes from the oldest shape to the current
// one.
TEST_P(DatabaseTest, AVersionOneSchemaIsUpgradedToTheIndexesOfTheCurrentOne) {
  create_schema();
  // The helper has to come first: the DROP INDEX that follows has no IF EXISTS, so it relies on
  // liquidacion_prestamo being there, an index the current schema no longer has.
  back_to_version_three();
  // Version 1 had no index from the entries to their loan, and versions 1
  // and 2 had the ledger indexed by employee first, holding no amounts.
  db->execute("DROP INDEX liquidacion_prestamo");
  db->execute("DROP INDEX lib_prestamo");
  // The old index has a name of its own, so the upgrade has two things to do: drop
  // lib_prestamo_fecha and create lib_prestamo. The counts of 0 and 1 below check both.
  db->execute("CREATE INDEX lib_prestamo_fecha ON lib (empleado, n_prestamo, fecha)");
  // The shape was altered by hand, so the stored number has to be set to agree with it before
  // init_schema reads it.
  db->execute("UPDATE schema_version SET version = 1");
  // An older schema is refused just as a newer one is; require_schema does not upgrade on its own.
  EXPECT_THROW(require_schema(*db), DbError);
  db->begin_write();
  EXPECT_EQ(init_schema(*db), InitOutcome::kUpgraded);
  db->commit();
  EXPECT_EQ(schema_version(*db), kSchemaVersion);
  // The catalog query gives one row even when no index matches, with a count of 0. EXPECT_TRUE
  // stands here because an ASSERT macro returns without a value, which a lambda returning an
  // integer cannot do.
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

// The same writes are made in a pass that rolls back and in one that commits, since the return to
// ordinary checking has to follow either ending.
TEST_P(DatabaseTest, AVouchedRunsReferencesAreVerifiedOnRequestAndCheckedAgainAfterIt) {
  create_payroll();
  db->execute(
      "INSERT INTO cpr (periodo, tipo_nomina, f_ini, f_fin) "
      "VALUES ('2024-02', 'MEN', '2024-02-01', '2024-02-29')");
  // The order number comes from the employee: E1 gives 1, anyone else 2. Both entries name loan P1
  // of the same period, so without different numbers the second would break the key instead of the
  // reference to the loan.
  const auto entry = [](std::string_view table, std::string_view empleado) {
    return fmt::format(
        "INSERT INTO {} (periodo, n_prestamo, orden, empleado, concepto, valor) "
        "VALUES ('2024-02', 'P1', {}, '{}', 'K100', 5)",
        table, empleado == "E1" ? 1 : 2, empleado);
  };
  const auto sqlite = GetParam() == Engine::kSqlite;
  // The pass that rolls back leaves no row behind, so the second pass can insert the same key
  // ('2024-02', 'P1', 1) again.
  for (const bool commit : {false, true}) {
    SCOPED_TRACE(commit ? "committed" : "rolled back");
    db->begin_vouched_write();
    // As a run writes them: on PostgreSQL into tables of the run's own,
    // which no guard watches until they are attached.
    std::optional<PeriodTables> own;
    // Built after the transaction has begun, so the run's own tables belong to it. On SQLite the
    // optional stays empty, and the default PeriodRows gives the table names instead.
    if (!sqlite) own.emplace(*db, "2024-02");
    const auto rows = own ? own->rows() : PeriodRows{};
    db->execute(entry(rows.entries, "E1"));
    EXPECT_NO_THROW(db->verify_references());
    EXPECT_NO_THROW(check_entry_references(*db, "2024-02", rows));
    // An entry naming no loan is taken, and found on request: by every
    // reference's check on SQLite, by the entries' check on both.
    db->execute(entry(rows.entries, "E2"));
    // SQLite keeps the entries' references as foreign keys, which verify_references can check. On
    // PostgreSQL table_sql leaves them out of the entries' table, so only check_entry_references
    // is expected to find the bad row there.
    if (sqlite) {
      EXPECT_THROW(db->verify_references(), DbError);
    }
    // ADD_FAILURE records the miss and goes on, unlike FAIL, so the bad row is still deleted and
    // the transaction still ended.
    try {
      check_entry_references(*db, "2024-02", rows);
      ADD_FAILURE() << "an entry naming no loan passed";
    } catch (const DbError& e) {
      EXPECT_STREQ(e.what(), "an entry names loan P1 of employee E2, which does not exist");
    }
    // Once the bad row is gone both checks must pass again: they judge the rows as they stand and
    // do not remember an earlier failure. It also lets the second pass commit.
    db->execute(fmt::format("DELETE FROM {} WHERE empleado = 'E2'", rows.entries));
    EXPECT_NO_THROW(db->verify_references());
    EXPECT_NO_THROW(check_entry_references(*db, "2024-02", rows));
    if (commit) {
      // The run's tables take their place before the commit, within the same transaction. The
      // count after it reads liquidacion itself, so it fails if the entry stayed in the run's own
      // table.
      if (own) own->replace();
      db->commit();
      EXPECT_EQ(count("SELECT count(*) FROM liquidacion"), 1);
      db->execute("DELETE FROM liquidacion");
    } else {
      db->rollback();
    }
    // Any later transaction checks each row again.
    db->begin_write();
    // The key with order number 2 is free, so the missing loan is what refuses this entry. The
    // throw is expected from the insert itself, not from a later commit.
    EXPECT_THROW(db->execute(entry("liquidacion", "E2")), DbError);
    db->rollback();
  }
  // On PostgreSQL a vouched write checks what it writes into the entries
  // themselves as any other writer's: the guards have no switch.
  if (!sqlite) {
    // The transaction is vouched, but the insert names liquidacion and not a table of the run's
    // own, so the guards see it.
    db->begin_vouched_write();
    EXPECT_THROW(db->execute(entry("liquidacion", "E2")), DbError);
    db->rollback();
  }
}

// The data holds a named and an unnamed case of each kind: P1 and 2024-02 have an entry, P2 and
// 2024-03 have none. The end of the test can then tell a guard that protects what is named from
// one that blocks every delete.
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
  // The rows go in before the schema is taken back, so the upgrade has an entry to carry over.
  back_to_version_three();
  db->begin_write();
  EXPECT_EQ(init_schema(*db), InitOutcome::kUpgraded);
  db->commit();
  EXPECT_EQ(count("SELECT count(*) FROM liquidacion"), 1);
  // An upgraded schema must agree with a new one: table_sql writes no FOREIGN KEY for a table with
  // vouched_references where the dialect does not keep them. The rules are then held by the guards
  // tried below.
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
  // The second argument asks for the words to be compared too, which is done on PostgreSQL alone.
  expect_refused(refused, GetParam() == Engine::kPostgres);
  // The refused UPDATE would have changed empleado to E9, so finding the row still under E1 shows
  // that the refusal undid the change.
  EXPECT_EQ(count("SELECT count(*) FROM liquidacion WHERE empleado = 'E1' AND orden = 1"), 1);
  // What no entry names goes as before.
  EXPECT_NO_THROW(db->execute("DELETE FROM msp WHERE n_prestamo = 'P2'"));
  EXPECT_NO_THROW(db->execute("DELETE FROM cpr WHERE periodo = '2024-03'"));
  // The entry still names P1 here. Changing a column that is no part of the reference must stay
  // possible, or a run could not rewrite its loans.
  EXPECT_NO_THROW(db->execute("UPDATE msp SET valor = 7 WHERE n_prestamo = 'P1'"));
  // The entries go first; with none left, the same delete of P1 that was refused above is taken.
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
  // The old table is made from today's description, so a column added to contabilizacion later
  // turns up here too and has to be left out as huella_asientos is.
  const auto& postings = run_table("contabilizacion");
  std::vector<std::string> columns;
  for (const auto& c : postings.columns) {
    // Version 10 added the digests of the loans' entries.
    if (c.name != "huella_asientos") columns.push_back(db->dialect().column_sql(c, true));
  }
  db->execute("DROP TABLE contabilizacion");
  // Passing true to column_sql writes the column checks that table_sql leaves out for a
  // program_only table. The plain key and the foreign key on both engines complete the old shape,
  // with neither partitions nor storage by key.
  db->execute(
      fmt::format("CREATE TABLE contabilizacion ({}, PRIMARY KEY (periodo, n_prestamo), "
                  "FOREIGN KEY (periodo) REFERENCES cpr (periodo))",
                  fmt::join(columns, ", ")));
  // One statement serves four times: as the row to carry over, as a duplicate, as a fresh insert
  // and, with its period replaced, as a posting naming no period.
  const auto* const posting =
      "INSERT INTO contabilizacion (periodo, n_prestamo, huella, concepto, con_saldo, "
      "saldo_antes, capital, saldo_despues, f_ult_dscto, f_ult_int, per_i, cuota, "
      "f_ult_dscto_despues, f_ult_int_despues, per_i_despues, cuota_despues) VALUES ('2024-02', "
      "'P1', '0123456789abcdef', 'K100', 1, 100.5, 10, 90.5, '2024-01-31', NULL, 3, 10, "
      "'2024-02-29', "
      "NULL, 4, 10)";
  db->execute(posting);
  // The engines count different things: SQLite gives 1 if the table's text holds any CHECK,
  // PostgreSQL the number of check constraints. The result can therefore be compared with 0 but
  // not with an exact number.
  const auto checks = [&] {
    return count(GetParam() == Engine::kSqlite
                     ? "SELECT count(*) FROM sqlite_schema "
                       "WHERE name = 'contabilizacion' AND sql LIKE '%CHECK%'"
                     : "SELECT count(*) FROM pg_constraint "
                       "WHERE conrelid = 'contabilizacion'::regclass AND contype = 'c'");
  };
  // Without checks to begin with, finding none after the upgrade would prove nothing, so the test
  // stops here.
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
  // 100.5 has an exact binary form, so plain equality holds if the value was copied unchanged.
  EXPECT_EQ(row->real(2), 100.5);
  EXPECT_EQ(row->text(3), "2024-01-31");
  // An absent date must arrive as NULL and not as a blank text.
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
  // The statement just refused is taken once the old row is gone, so the key was the reason. It
  // also puts back a posting for the delete of its period to run into.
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
    // The search includes both quotes, nine characters in all, so it finds the period and not the
    // date '2024-02-29', whose text goes on after 02. Only that first match is replaced, in a
    // copy; the posting itself stays as it was.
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
  // Reads sqlite_schema, which PostgreSQL does not have, so each call stands under a test for
  // SQLite.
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
        // The inner block ends the query before the DROP TABLE below: SQLite refuses to drop a
        // table while a statement is still reading. That is why the text is copied into a string
        // declared outside.
        auto sql = db->query(fmt::format("SELECT sql FROM sqlite_schema WHERE name = '{}'", table));
        ASSERT_TRUE(sql->next());
        create = sql->text(0);
      }
      // Erases from the words to the end of the text. What is left keeps the columns, checks and
      // references exactly as SQLite stored them, so storage is the one thing that differs.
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
    // The statement that filled the table is run again; with the same key it must fail, which
    // shows that the primary key came through the copy.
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

TEST_P(DatabaseTest, ConstraintsRefuseWhatTheRecordsCannotHold) {
  create_payroll();
  const auto loan = [](std::string_view values) {
    return fmt::format(
        "INSERT INTO msp (empleado, n_prestamo, clase, tipo_nomina, f_prestamo, amortizacion, "
        "valor) VALUES ({})",
        values);
  };
  // This row proves the statement's form and that a real leap day is taken. The refused rows below
  // can then be put down to the value each one changes, and P2 exists for the duplicate to meet.
  ASSERT_NO_THROW(db->execute(loan("'E2', 'P2', 'VIV', 'MEN', '2024-02-29', 30, 1000")));
  // Some cases sit just past a limit: 2147483648 is one more than a signed 32-bit integer holds,
  // and 1e999 is beyond a double. The duplicate names another employee, E9, because loan numbers
  // are unique over all employees.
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
    // No transaction is opened around these: on PostgreSQL an error spoils the open transaction,
    // and every later statement would then fail whatever its values.
    EXPECT_THROW(db->execute(r.sql), DbError);
  }
  auto count = db->query("SELECT count(*) FROM msp");
  count->next();
  // The loan from create_payroll and P2; none of the refused rows got in.
  EXPECT_EQ(count->integer(0), 2);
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
    // The code is bound as a parameter because the quote in the odd one would end a literal
    // written into the statement.
    const std::array<Value, 1> code{period};
    db->execute(
        "INSERT INTO cpr (periodo, tipo_nomina, f_ini, f_fin) "
        "VALUES ($1, 'MEN', '2024-02-01', '2024-02-29')",
        code);
    // Two entries for each period, so that a partition's count of 2 below shows that all of its
    // period's rows reached it.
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
  // Taken from the current schema before anything is undone. The rows were written without
  // huella_asientos, so the dumps agree only if the upgrade restores that column with the value a
  // new row gets by default.
  const auto before = testing::dump(*db);
  testing::unpartition_period_tables(*db);
  testing::drop_entry_digests(*db);
  db->execute("UPDATE schema_version SET version = 7");
  db->begin_write();
  EXPECT_EQ(init_schema(*db), InitOutcome::kUpgraded);
  db->commit();
  EXPECT_EQ(testing::dump(*db), before);
  // SQLite has no partitions to look at; for it the equal dumps are the whole test.
  if (GetParam() == Engine::kSqlite) return;
  // Gives one line for each partition: its name, its bound, and how many of its indexes are
  // attached to the parent's primary key index. A 1 at the end means that the partition takes part
  // in the table's key.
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
  // The names spell the period's UTF-8 bytes: 2024-02 is 32 30 32 34 2d 30 32, and in the odd code
  // the quote is 27, the space 20 and the last letter c3 b1. PostgreSQL prints the bound with its
  // quote doubled.
  EXPECT_EQ(
      partitions("contabilizacion"),
      (std::vector<std::string>{"contabilizacion_default DEFAULT 1",
                                "contabilizacion_p323032342d3032 FOR VALUES IN ('2024-02') 1",
                                "contabilizacion_p6f27646420c3b1 FOR VALUES IN ('o''dd ñ') 1"}));
  EXPECT_EQ(count("SELECT count(*) FROM liquidacion_p6f27646420c3b1"), 2);
  // Both periods have rows and so have partitions of their own, which leaves nothing for the
  // default one.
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
  // Equal dumps show that no refused statement left a part of its work, not even the UPDATE that
  // would have moved a posting out of its partition.
  EXPECT_EQ(testing::dump(*db), before);
}

TEST_P(DatabaseTest, AVersionTenSchemaGainsTheLoansOperationsAndAnAuditThatIsOnlyAddedTo) {
  create_payroll();
  db->execute("INSERT INTO saldo (n_prestamo, concepto, saldo) VALUES ('P1', 'K100', 5000)");
  const auto before = testing::dump(*db, testing::Times::kKept, testing::Audit::kKept);
  // Version 10 had none of the tables, nor on PostgreSQL the audit's
  // numbers and guards.
  for (const auto& table : servicing_tables())
    db->execute(fmt::format("DROP TABLE {}", table.name));
  // The tables are dropped first because PostgreSQL will not drop a function that a trigger still
  // uses, and a table takes its triggers with it. The sequence is created on its own, so dropping
  // auditoria does not remove it.
  if (GetParam() == Engine::kPostgres) {
    db->execute("DROP SEQUENCE auditoria_id");
    db->execute("DROP FUNCTION auditoria_append_only()");
  }
  db->execute("UPDATE schema_version SET version = 10");
  db->begin_write();
  EXPECT_EQ(init_schema(*db), InitOutcome::kUpgraded);
  db->commit();
  EXPECT_EQ(schema_version(*db), kSchemaVersion);
  EXPECT_EQ(testing::dump(*db, testing::Times::kKept, testing::Audit::kKept), before);

  // Rows are numbered in the order they come, whoever adds them.
  db->begin_write();
  // This record names a period and no loan, the next a loan and no period, so each filter below
  // has exactly one row to find.
  append_audit(*db, {.command = "close",
                     .options = R"({"period":"2024-02"})",
                     .loan = {},
                     .period = "2024-02",
                     .changes = R"({"loans":1})"});
  append_audit(*db, {.command = "loan pay",
                     .options = "{}",
                     .loan = "P1",
                     .period = {},
                     .changes = R"({"saldo.K100":{"before":5000,"after":4000}})"});
  db->commit();
  const auto all = read_audit(*db);
  ASSERT_EQ(all.size(), 2U);
  // The numbering starts at 1 because the upgrade made both the table and, on PostgreSQL, its
  // sequence anew.
  EXPECT_EQ(all[0].id, 1);
  EXPECT_EQ(all[1].id, 2);
  EXPECT_EQ(all[1].command, "loan pay");
  EXPECT_FALSE(all[1].user.empty());
  // The time depends on the clock, so its length is compared, the 20 characters of the form shown.
  EXPECT_EQ(all[1].at.size(), std::string_view{"2024-03-01T08:15:00Z"}.size());
  // One comparison covers both engines: the database user must be empty on SQLite, which has no
  // roles, and filled in on PostgreSQL.
  EXPECT_EQ(all[1].db_user.empty(), GetParam() == Engine::kSqlite);
  const auto of_loan = read_audit(*db, {.loan = "P1", .period = std::nullopt});
  ASSERT_EQ(of_loan.size(), 1U);
  EXPECT_EQ(of_loan[0].changes, R"({"saldo.K100":{"before":5000,"after":4000}})");
  EXPECT_EQ(read_audit(*db, {.loan = std::nullopt, .period = "2024-02"}).size(), 1U);

  // The guards on the audit are made only for an engine that does not keep vouched references as
  // constraints, so SQLite has none to try.
  if (GetParam() == Engine::kSqlite) return;
  // On PostgreSQL no role changes or takes away a row, the owner included.
  const Refusal refused[] = {
      {"a row changed", "UPDATE auditoria SET usuario = 'someone else'", "only added to"},
      {"a row taken away", "DELETE FROM auditoria WHERE id = 1", "only added to"},
      {"the table emptied", "TRUNCATE auditoria", "only added to"},
  };
  // TRUNCATE is tried apart from DELETE because it fires no row triggers in PostgreSQL; a guard on
  // deleted rows alone would let it through.
  expect_refused(refused);
  EXPECT_EQ(count("SELECT count(*) FROM auditoria"), 2);
}

}  // namespace
}  // namespace sqlhost
