// SPDX-License-Identifier: Apache-2.0
// The in-memory host's ledger table: statements run on a real SQL engine over
// the rows of `ledger`.
#include "memhost/memory_host.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace host {
namespace {

// Checks how the ledger rows of a MemoryHost reach a caller through real SQL: ordering, column
// matching, refusals, reloading and forced failures. Small helpers build dates and rows and drain
// a scan; each test then fills `ledger`, sends a statement and compares the records or error
// texts. Error texts are read before the next fetch, because fetching clears them.
DaySerial day(int y, unsigned m, unsigned d) {
  return to_serial(std::chrono::year{y} / std::chrono::month{m} / std::chrono::day{d});
}

// Every row belongs to loan "P-1"; the defaults let a test spell out only the fields it is about.
MemoryHost::LedgerRow row(std::string empleado, DaySerial fecha, Real valor,
                          std::string_view codigo = "ABONO", Real menos = 0,
                          std::string_view referencia = "R") {
  LibRecord lib;
  lib.FECHA = fecha;
  lib.CODIGO = codigo;
  lib.VALOR = valor;
  lib.VALOR_MENOS = menos;
  lib.REFERENCIA = referencia;
  return {std::move(empleado), "P-1", lib};
}

// Stops at the end of the rows and at a failure alike, so a test that cares which it was must also
// check error().
std::vector<LibRecord> read_all(MemoryHost& host) {
  std::vector<LibRecord> rows;
  LibRecord buffer;
  while (host.next_lib(buffer)) rows.push_back(buffer);
  return rows;
}

TEST(MemoryLedger, RowsComeBackWholeInDateOrder) {
  MemoryHost host;
  // A FECHA of 0 stands for no date and is stored as NULL. The E2 row is there to be filtered out
  // by the WHERE clause.
  host.ledger = {row("E1", day(2023, 7, 31), 200000, "ABO", 12.5, "ref 7"),
                 row("E1", day(2023, 2, 28), 50000), row("E1", 0, 10),
                 row("E2", day(2023, 1, 1), 1)};
  host.send_lib_sql("Select * from LIB WHERE LIB.EMPLEADO = 'E1' ORDER BY LIB.FECHA");
  EXPECT_EQ(host.error(), "");
  const auto rows = read_all(host);
  // A movement with no date sorts first.
  ASSERT_EQ(rows.size(), 3u);
  // The expected order is the reverse of how the E1 rows were entered: undated, February, July.
  EXPECT_EQ(rows[0], host.ledger[2].row);
  EXPECT_EQ(rows[1], host.ledger[1].row);
  EXPECT_EQ(rows[2], host.ledger[0].row);
  EXPECT_EQ(host.error(), "");
}

TEST(MemoryLedger, ColumnsBindByName) {
  MemoryHost host;
  host.ledger = {row("E1", day(2023, 7, 31), 200000, "ABO", 12.5, "ref")};
  // The columns come in another order than in the record, one in lower case, plus EMPLEADO, which
  // has no field to fill.
  host.send_lib_sql("Select REFERENCIA, EMPLEADO, valor_menos, VALOR, CODIGO, FECHA from LIB");
  EXPECT_EQ(read_all(host), std::vector<LibRecord>{host.ledger[0].row});

  // A field the result has no column for reads blank or 0.
  host.send_lib_sql("Select VALOR_MENOS AS VALOR, CODIGO from LIB");
  const auto rows = read_all(host);
  ASSERT_EQ(rows.size(), 1u);
  LibRecord expected;
  // The alias decides the field: the 12.5 stored as VALOR_MENOS arrives in VALOR, while
  // VALOR_MENOS itself stays 0.
  expected.VALOR = 12.5;
  expected.CODIGO = "ABO";
  EXPECT_EQ(rows[0], expected);
}

TEST(MemoryLedger, AFieldThatDoesNotReadEndsTheScanNamingIt) {
  MemoryHost host;
  host.ledger = {row("E1", day(2023, 7, 31), 200000)};
  LibRecord buffer;
  // A recognisable value, so that the comparison below would notice a buffer that had been cleared
  // or partly written.
  buffer.VALOR = 7;
  const auto before = buffer;
  host.send_lib_sql("Select VALOR AS FECHA from LIB");
  EXPECT_FALSE(host.next_lib(buffer));
  // The amount is a REAL column, so SQLite renders 200000 as '200000.0' when it is read as text.
  EXPECT_EQ(host.file_error(), "LIB row 1: FECHA '200000.0' is not a date");
  EXPECT_EQ(buffer, before);  // the buffer is not half filled

  // Works on the same host after the failed scan, and the row number starts again at 1.
  host.send_lib_sql("Select 'x' AS VALOR from LIB");
  EXPECT_FALSE(host.next_lib(buffer));
  EXPECT_EQ(host.file_error(), "LIB row 1: VALOR is not a number");
}

TEST(MemoryLedger, AFailingStatementCarriesTheEnginesMessage) {
  MemoryHost host;
  // LIB itself is created even with an empty ledger, so the error is about the unknown table
  // alone.
  host.send_lib_sql("Select * from NADA");
  EXPECT_EQ(host.error(), "SQL logic error");
  EXPECT_EQ(host.file_error(), "no such table: NADA");
  LibRecord buffer;
  EXPECT_FALSE(host.next_lib(buffer));
}

TEST(MemoryLedger, RunsOneReadingStatementOnly) {
  MemoryHost host;
  host.ledger = {row("E1", day(2023, 7, 31), 1)};
  struct Case {
    const char* statement;
    const char* refusal;  // empty: runs
  };
  // The double blank in two of the messages is deliberate: the remainder starts right after the
  // semicolon and keeps its own leading blank.
  const Case cases[] = {
      {"Select * from LIB; -- the ledger", ""},
      {"Select * from LIB; DELETE FROM LIB", "more text follows the statement:  DELETE FROM LIB"},
      {"Select * from LIB; garbage", "more text follows the statement:  garbage"},
      {"DELETE FROM LIB", "the ledger is read only"},
      {"BEGIN", "the statement reads no rows"},
      {"  -- nothing", "the text holds no SQL statement"},
      {"", "the text holds no SQL statement"},
  };
  // All cases share one host, so a refused statement must not disturb those after it.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.statement);
    host.send_lib_sql(c.statement);
    EXPECT_EQ(host.file_error(), c.refusal);
    EXPECT_EQ(host.error().empty(), *c.refusal == '\0');
  }
  host.send_lib_sql("Select * from LIB");
  // The ledger has not changed since it was loaded, so the table is not refilled here. Had either
  // DELETE run, this would find 0 rows.
  EXPECT_EQ(read_all(host).size(), 1u);
}

TEST(MemoryLedger, ServesTheRowsAsTheyStandAtEachStatement) {
  MemoryHost host;
  host.ledger = {row("E1", day(2023, 7, 31), 1)};
  host.send_lib_sql("Select * from LIB");
  EXPECT_EQ(read_all(host).size(), 1u);
  host.ledger.push_back(row("E1", day(2023, 8, 31), 2));
  host.send_lib_sql("Select * from LIB");
  EXPECT_EQ(read_all(host).size(), 2u);
  // An empty ledger differs from the two rows loaded before, so the table is emptied too.
  host.ledger.clear();
  host.send_lib_sql("Select * from LIB");
  EXPECT_TRUE(read_all(host).empty());
}

TEST(MemoryLedger, RefusesARowItCannotHoldAndKeepsNoneOfTheNewRows) {
  MemoryHost host;
  host.ledger = {row("E1", day(2023, 7, 31), 1)};
  host.send_lib_sql("Select * from LIB");
  EXPECT_EQ(read_all(host).size(), 1u);

  // Rows 2 and 3 are both unacceptable, and the first one found is reported. In row 2 the infinity
  // is passed as `menos`, hence VALOR_MENOS in the message.
  host.ledger = {row("E1", day(2023, 7, 31), 5), row("E1", day(2023, 7, 31), 1, "X", INFINITY),
                 row("E1", day(2023, 7, 31), NAN)};
  host.send_lib_sql("Select * from LIB");
  EXPECT_EQ(host.error(), "LIB ledger row refused");
  EXPECT_EQ(host.file_error(), "ledger row 2: VALOR_MENOS is not a finite number");
  LibRecord buffer;
  // The scan of the earlier, successful statement does not come back after the refusal.
  EXPECT_FALSE(host.next_lib(buffer));

  // January 1 of the year 10000 is the first day past the limit.
  host.ledger = {row("E1", to_serial(std::chrono::year{10000} / 1 / 1), 1)};
  host.send_lib_sql("Select * from LIB");
  EXPECT_EQ(host.file_error(), "ledger row 1: FECHA lies beyond the year 9999");

  // Past the year 32767 too, where the year once wrapped round to a small or
  // negative one: 24.03.56782 (serial 20738917) and the top of a DATE.
  for (const DaySerial far : {20'738'917, std::numeric_limits<DaySerial>::max()}) {
    host.ledger = {row("E1", far, 1)};
    host.send_lib_sql("Select * from LIB");
    EXPECT_EQ(host.file_error(), "ledger row 1: FECHA lies beyond the year 9999") << far;
  }
}

TEST(MemoryLedger, AForcedFailureSelectsNothing) {
  MemoryHost host;
  host.ledger = {row("E1", day(2023, 7, 31), 1)};
  // The row is valid and the statement would run, so the failure can come only from this setting.
  host.ledger_failure = MemoryHost::LedgerFailure{"Error 47", "mensaje"};
  host.send_lib_sql("Select * from LIB");
  EXPECT_EQ(host.error(), "Error 47");
  EXPECT_EQ(host.file_error(), "mensaje");
  EXPECT_TRUE(read_all(host).empty());
  // The statement is recorded although it never reached the database.
  EXPECT_EQ(host.statements, std::vector<std::string>{"Select * from LIB"});
}

}  // namespace
}  // namespace host
