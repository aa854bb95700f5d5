// SPDX-License-Identifier: Apache-2.0
// The SQL host's services on both engines: the ledger statement run as the
// procedure builds it, the block's answers to it, its balances, the run's
// reader of blocks and the helpers.
#include "run/sql_host.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "deduction/ledger_statement.h"
#include "run/block_reads.h"
#include "run/blocks.h"
#include "sqlhost/database_fixture.h"

namespace sqlhost {
namespace {

using testing::DatabaseTest;
using testing::date;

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
  EXPECT_EQ(by_block.O_SLDMSP("P1", "K100", {}), 750000.5);
  EXPECT_EQ(by_block.O_SLDMSP("P1 ", "K999", {}), 0);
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
  const Period period{.id = "2024-02",
                      .payroll_type = "MEN",
                      .cpr = {},
                      .tnm = {},
                      .skipped = {},
                      .settling = {},
                      .ended = 0};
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
  EXPECT_EQ(men.O_SLDMSP("P1", "K100", {}), 750000.5);
  EXPECT_EQ(men.O_SLDMSP("P1 ", "K999", {}), 0);

  EXPECT_EQ(men.FNSQLFMT("O'NEIL"), "'O''NEIL'");
}

}  // namespace
}  // namespace sqlhost
