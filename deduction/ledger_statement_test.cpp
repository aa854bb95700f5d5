// SPDX-License-Identifier: Apache-2.0
// The ledger statement's text, and its recognition by a host: whatever two
// codes hold, the statement built for them reads back as them; any other
// text is not taken for it.
#include "deduction/ledger_statement.h"

#include <gtest/gtest.h>

#include <string>

#include "host/sql_literal.h"

namespace deduction {
namespace {

std::string statement_of(const std::string& empleado, const std::string& n_prestamo) {
  return ledger_statement(host::sql_literal(empleado), host::sql_literal(n_prestamo));
}

// The one place the statement's text is written out in full.
TEST(LedgerStatement, IsTheLoansQueryAsText) {
  struct Case {
    const char* empleado;
    const char* n_prestamo;
    const char* statement;
  };
  const Case cases[] = {
      {"E100", "P-1",
       "Select * from LIB  WHERE  LIB.EMPLEADO = 'E100' AND  LIB.N_PRESTAMO = 'P-1' ORDER BY "
       "LIB.FECHA"},
      // Stored trailing blanks stay inside the literal.
      {"E 7  ", "12 ",
       "Select * from LIB  WHERE  LIB.EMPLEADO = 'E 7  ' AND  LIB.N_PRESTAMO = '12 ' ORDER BY "
       "LIB.FECHA"},
      {"O'Brien", "",
       "Select * from LIB  WHERE  LIB.EMPLEADO = 'O''Brien' AND  LIB.N_PRESTAMO = '' "
       "ORDER BY LIB.FECHA"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.empleado);
    EXPECT_EQ(statement_of(c.empleado, c.n_prestamo), c.statement);
  }
  EXPECT_EQ(ledger_statement("$1", "$2"),
            "Select * from LIB  WHERE  LIB.EMPLEADO = $1 AND  LIB.N_PRESTAMO = $2 ORDER BY "
            "LIB.FECHA");
}

TEST(LedgerStatement, ReadsBackAsItsCodes) {
  const std::string codes[] = {"E100",
                               "P-1",
                               "",
                               "'",
                               "''",
                               "O'Brien",
                               "E 7  ",
                               " lead",
                               "x' OR '1'='1",
                               "\xc3\xb1\xff\x80",
                               "a\nb\tc",
                               "AND  LIB.N_PRESTAMO = 'P'"};
  for (const auto& empleado : codes) {
    for (const auto& n_prestamo : codes) {
      SCOPED_TRACE(empleado + " / " + n_prestamo);
      EXPECT_EQ(ledger_statement_codes(statement_of(empleado, n_prestamo)),
                (LedgerCodes{empleado, n_prestamo}));
    }
  }
}

TEST(LedgerStatement, NearMissesAreOtherStatements) {
  const auto exact = statement_of("E1", "P1");
  const std::string near_misses[] = {
      "select * from LIB  WHERE  LIB.EMPLEADO = 'E1' AND  LIB.N_PRESTAMO = 'P1' ORDER BY "
      "LIB.FECHA",
      exact + " ",
      exact + " DESC",
      exact + "; DELETE FROM lib",
      " " + exact,
      ledger_statement("$1", "$2"),
      ledger_statement("'E1'", "'P1"),                    // unclosed
      ledger_statement("'E1' ", "'P1'"),                  // a blank after the literal
      ledger_statement(std::string("'E\0'", 4), "'P1'"),  // a NUL inside
      "Select * from LIB  WHERE  LIB.EMPLEADO = 'E1' AND LIB.N_PRESTAMO = 'P1' ORDER BY "
      "LIB.FECHA",
      "",
  };
  for (const auto& text : near_misses) {
    SCOPED_TRACE(text);
    EXPECT_EQ(ledger_statement_codes(text), std::nullopt);
  }
  EXPECT_EQ(ledger_statement_codes(exact), (LedgerCodes{"E1", "P1"}));
}

}  // namespace
}  // namespace deduction
