// SPDX-License-Identifier: Apache-2.0
// Which literals of a statement text become parameters, and which texts are
// left to be prepared as they are.
#include "engine/statement_shape.h"

#include <gtest/gtest.h>

#include "deduction/ledger_statement.h"
#include "host/sql_literal.h"

namespace sqlhost {
namespace {

std::string ledger(std::string_view empleado, std::string_view n_prestamo) {
  return deduction::ledger_statement(host::sql_literal(empleado), host::sql_literal(n_prestamo));
}

const std::string kLedgerShape = deduction::ledger_statement("$1", "$2");

TEST(StatementShape, TheLedgerStatementTakesItsTwoCodesAsParameters) {
  const struct {
    std::string empleado, n_prestamo;
  } codes[] = {
      {"E1", "P1"}, {"O'NEIL", "P''2"}, {"' OR '1'='1", "x' --"},
      {"", " "},    {"a\\", "\\'"},     {"Muñoz /* */", "-- 'x'"},
      {"$1", "?"},  {"''''", "'"},
  };
  for (const auto& c : codes) {
    SCOPED_TRACE(ledger(c.empleado, c.n_prestamo));
    const auto shape = parametrise_literals(ledger(c.empleado, c.n_prestamo));
    ASSERT_TRUE(shape);
    EXPECT_EQ(shape->sql, kLedgerShape);
    EXPECT_EQ(shape->values, (std::vector<std::string>{c.empleado, c.n_prestamo}));
  }
}

TEST(StatementShape, OnlyComparedLiteralsOfPlainSelectsAreTakenOut) {
  const struct {
    const char* sql;
    std::optional<StatementShape> shape;
  } cases[] = {
      {"SELECT * FROM t WHERE a = 'x' AND b LIKE 'y%'",
       StatementShape{"SELECT * FROM t WHERE a = $1 AND b LIKE 'y%'", {"x"}}},
      {"select\n* from t where a<>'1' and b<='2' and c>='3' and d<'4' and e>'5'",
       StatementShape{"select\n* from t where a<>$1 and b<=$2 and c>=$3 and d<$4 and e>$5",
                      {"1", "2", "3", "4", "5"}}},
      {"SELECT a FROM t WHERE a IN ('x', 'y') OR a = 'z'",
       StatementShape{"SELECT a FROM t WHERE a IN ('x', 'y') OR a = $1", {"z"}}},
      // Nothing to take out: a literal that is selected, matched or ordered by.
      {"SELECT 'x' FROM t", std::nullopt},
      {"SELECT * FROM t WHERE a LIKE 'x%'", std::nullopt},
      {"SELECT * FROM t ORDER BY 'x'", std::nullopt},
      {"SELECT * FROM t WHERE a == 'x'", std::nullopt},
      // Not a query.
      {"UPDATE t SET a = 'x'", std::nullopt},
      {"DELETE FROM t WHERE a = 'x'", std::nullopt},
      {"  WITH q AS (SELECT 1) SELECT * FROM q WHERE a = 'x'", std::nullopt},
      {"SELECTa FROM t WHERE a = 'x'", std::nullopt},
      // Literal-looking pieces in comments and identifiers.
      {"SELECT * FROM t WHERE a = 'x' -- AND b = 'y'", std::nullopt},
      {"SELECT * FROM t /* a = 'y' */ WHERE a = 'x'", std::nullopt},
      {"SELECT \"it's\" FROM t WHERE a = 'x'", std::nullopt},
      {"SELECT [a'b] FROM t WHERE a = 'x'", std::nullopt},
      {"SELECT `a'b` FROM t WHERE a = 'x'", std::nullopt},
      // Literals of other kinds, or ones the engine might join or misread.
      {"SELECT * FROM t WHERE a = E'x\\''", std::nullopt},
      {"SELECT * FROM t WHERE a = X'00'", std::nullopt},
      {"SELECT * FROM t WHERE a = N'x'", std::nullopt},
      {"SELECT * FROM t WHERE a = U&'x'", std::nullopt},
      {"SELECT * FROM t WHERE a = 'x' 'y'", std::nullopt},
      {"SELECT * FROM t WHERE a = 'x'\n'y'", std::nullopt},
      {"SELECT * FROM t WHERE a = 'x'y", std::nullopt},
      {"SELECT * FROM t WHERE a = $$x$$", std::nullopt},
      {"SELECT * FROM t WHERE a = 'x'::text", std::nullopt},
      // Parameters of its own, several statements, broken texts.
      {"SELECT * FROM t WHERE a = $1 AND b = 'x'", std::nullopt},
      {"SELECT * FROM t WHERE a = ? AND b = 'x'", std::nullopt},
      {"SELECT * FROM t WHERE a = :a AND b = 'x'", std::nullopt},
      {"SELECT * FROM t WHERE a = 'x'; DROP TABLE t", std::nullopt},
      {"SELECT * FROM t WHERE a = 'x", std::nullopt},
      {"SELECT * FROM t WHERE a = 'x' \\", std::nullopt},
      {"SELECT * FROM t WHERE a = 'x' AND b = 'é'",
       StatementShape{"SELECT * FROM t WHERE a = $1 AND b = $2", {"x", "é"}}},
      {"SELECT * FROM t WHERE é = 'x'", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sql);
    EXPECT_EQ(parametrise_literals(c.sql), c.shape);
  }
  using namespace std::string_literals;
  EXPECT_EQ(parametrise_literals("SELECT * FROM t WHERE a = 'x\0y'"s), std::nullopt);
  EXPECT_EQ(parametrise_literals("SELECT * FROM t WHERE a = 'x' \0"s), std::nullopt);
}

// The host recognises the procedure's statement by a direct match; it must
// take exactly the texts whose shape is the procedure's, with the same codes.
TEST(StatementShape, TheProceduresStatementIsMatchedExactlyWhereItsShapeIs) {
  std::vector<std::string> texts;
  for (const auto* empleado : {"E1", "O'NEIL", "''", "' OR '1'='1", ""}) {
    const auto full = ledger(empleado, "P'1");
    texts.push_back(full);
    // Every text cut short, and every one with a character slipped in.
    for (std::size_t n = 0; n < full.size(); ++n) {
      texts.push_back(full.substr(0, n));
      for (const char c : {' ', '\'', 'x', '-'})
        texts.push_back(full.substr(0, n) + c + full.substr(n));
    }
  }
  texts.push_back(ledger("E1", "P1") + " ");
  texts.push_back(ledger("E1", "P1") + " DESC");
  texts.push_back(
      "select * from LIB  WHERE  LIB.EMPLEADO = 'E1' AND  LIB.N_PRESTAMO = 'P1' ORDER BY "
      "LIB.FECHA");
  std::size_t matched = 0;
  for (const auto& text : texts) {
    SCOPED_TRACE(text);
    const auto shape = parametrise_literals(text);
    const auto codes = deduction::ledger_statement_codes(text);
    ASSERT_EQ(codes.has_value(), shape && shape->sql == kLedgerShape);
    if (!codes) continue;
    ++matched;
    EXPECT_EQ(shape->values, (std::vector<std::string>{codes->empleado, codes->n_prestamo}));
  }
  EXPECT_GE(matched, 5U);
}

}  // namespace
}  // namespace sqlhost
