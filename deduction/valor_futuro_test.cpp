// SPDX-License-Identifier: Apache-2.0
// The ledger routine through the procedure: the statement it sends, the
// movements it counts, their value at the loan date and their plain sum, and a
// failed query.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "deduction/ledger_statement.h"
#include "deduction/loan_fixture.h"
#include "host/sql_literal.h"

namespace deduction::testing {
namespace {

// The value at the loan date shows in the installment's trace, the plain sum
// in the driver's line after the ledger run.
double value_at_loan_date(const LoanHost& h) { return traced(h.trace(), " wFact ", " Vlr_F$ "); }
double plain_sum(const LoanHost& h) {
  return traced(h.trace(), " Despues de valor futuro", " VlrFut$ ");
}

// With no interest step and a balance as large as the installment, the
// capital entry is the balance less the plain sum of the movements (when
// that sum is not negative).
constexpr double kBalance = 1'000'000'000'000;
double plain_sum_from_capital(LoanHost& h) {
  h.CMP.Cpto_I = "";
  h.MSP.Cuota = kBalance;
  h.memory.balances[std::string{host::trim_right(h.MSP.N_Prestamo)}]["K001"] = kBalance;
  h.queue.clear();
  h.call();
  const auto entries = h.entries();
  if (entries.size() != 1 || entries[0].concept_code != "K001") {
    ADD_FAILURE() << "expected one capital entry, got " << entries.size();
    return std::nan("");
  }
  return kBalance - entries[0].value;
}

// The procedure sends the loan's ledger statement (its text is pinned in
// ledger_statement_test.cpp) with the codes as stored, trailing blanks and
// quotes inside.
TEST(LedgerStatement, IsTheLoansQueryWithItsCodes) {
  for (const auto& [empleado, n_prestamo] :
       {std::pair{"E100", "P-1"}, std::pair{"E 7  ", "12 "}, std::pair{"O'Brien", ""}}) {
    SCOPED_TRACE(empleado);
    LoanHost h;
    h.MSP.Empleado = empleado;
    h.MSP.N_Prestamo = n_prestamo;
    h.call();  // computes the installment, then caps the capital: two runs
    const auto statement =
        ledger_statement(host::sql_literal(empleado), host::sql_literal(n_prestamo));
    EXPECT_EQ(h.memory.statements, (std::vector<std::string>{statement, statement}));
    EXPECT_TRUE(h.memory.stop_messages.empty());
  }
}

TEST(LedgerMovement, ValueAtTheLoanDate) {
  struct Case {
    const char* name;
    const char* calendar;
    double I;
    host::Long Per_I;
    host::DaySerial loan_date;
    host::DaySerial row_date;
    double valor, valor_menos;
    const char* codigo;
    const char* referencia;
    double at_loan_date;  // Vlr_F$
    double plain;         // VlrFut$
  };
  const auto loan = date(2023, 1, 15);
  // Under "J" the interest year has 365 days: 73% over 10 days is 0.02 per period.
  const Case cases[] = {
      {"actual days", "J", 73, 10, loan, date(2023, 7, 14), 200000, 0, "ABONO", "", 177594, 200000},
      {"30/360", "C", 24, 30, loan, date(2023, 7, 31), 200000, 0, "ABONO", "", 175729, 200000},
      {"lower-case j is 30/360", "j", 24, 30, loan, date(2023, 7, 31), 200000, 0, "ABONO", "",
       175729, 200000},
      {"net of the part taken off", "C", 24, 30, loan, date(2023, 7, 31), 250000, 50000, "ABONO",
       "", 175729, 200000},
      {"on the loan date", "C", 24, 30, loan, loan, 1000.5, 0, "ABONO", "", 1001, 1000.5},
      {"before the loan date", "C", 24, 30, loan, date(2022, 7, 15), 200000, 0, "ABONO", "", 225232,
       200000},
      {"month end under 30/360", "C", 24, 30, date(2023, 1, 31), date(2023, 3, 1), 200000, 0,
       "ABONO", "", 196078, 200000},
      {"month end in actual days", "J", 73, 10, date(2023, 1, 31), date(2023, 3, 1), 200000, 0,
       "ABONO", "", 196208, 200000},
      {"only a reference", "C", 24, 30, loan, date(2023, 7, 31), 200000, 0, "", "REF-9", 175729,
       200000},
      {"neither code nor reference", "C", 24, 30, loan, date(2023, 7, 31), 200000, 0, "  ", "", 0,
       0},
      // Control characters sort before a blank: such texts do not sort after
      // the empty text, and the row does not count.
      {"a code of one tab", "C", 24, 30, loan, date(2023, 7, 31), 200000, 0, "\t", "", 0, 0},
      {"a reference of a line break", "C", 24, 30, loan, date(2023, 7, 31), 200000, 0, "", " \r\n",
       0, 0},
      {"a code after a blank", "C", 24, 30, loan, date(2023, 7, 31), 200000, 0, " AB", "\t", 175729,
       200000},
      {"net amount of 0", "C", 24, 30, loan, date(2023, 7, 31), 5000, 5000, "ABONO", "", 0, 0},
      {"no interest", "C", 0, 30, loan, date(2023, 7, 31), 200000.4, 0, "ABONO", "", 200000,
       200000.4},
      // A movement that cannot be placed in time is taken at its face value.
      {"movement without a date", "C", 24, 30, loan, 0, 200000, 0, "ABONO", "", 200000, 200000},
      {"loan without a date", "J", 73, 10, 0, date(2023, 7, 31), 200000, 0, "ABONO", "", 200000,
       200000},
      // A rate of -200% per period: a base of -1 has no fractional power.
      {"rate with no real power", "C", -2400, 30, loan, date(2023, 7, 31), 200000, 0, "ABONO", "",
       200000, 200000},
      // The rate is held at 999999.99999999 by the picture, and the factor, some
      // 10^39, at 9999999.99999999, the largest its DECIMAL(15,8) holds.
      {"rate beyond the picture", "C", 1e12, 30, loan, date(2023, 7, 31), 200000, 0, "ABONO", "", 0,
       200000},
      // A mistyped year: 21915 actual days from 01.01.2000 to 01.01.2060 are
      // 730.5 periods at 0.01972603 (24 % over 30 of 365 days). By hand,
      // 1.01972603^730.5 is 1574710.52006577..., past the picture's six
      // integer digits but within the factor's seven, and 10^9 / 1574710.52006577
      // is 635.037... .
      {"movement dated far ahead", "J", 24, 30, date(2000, 1, 1), date(2060, 1, 1), 1e9, 0, "ABONO",
       "", 635, 1e9},
      // 1.01972603^827.9 is 10555873.07..., past the factor's seven digits: held
      // at 9999999.99999999, and 10^9 / 9999999.99999999 is 100.000... .
      {"factor beyond its type", "J", 24, 30, date(2000, 1, 1), date(2068, 1, 1), 1e9, 0, "ABONO",
       "", 100, 1e9},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LoanHost h;
    h.trace_on();
    h.MSP.Calendar = c.calendar;
    h.MSP.I = c.I;
    h.MSP.Per_I = c.Per_I;
    h.MSP.F_Prestamo = c.loan_date;
    h.movement(c.row_date, c.valor, c.valor_menos, c.codigo, c.referencia);
    h.call();
    EXPECT_EQ(value_at_loan_date(h), c.at_loan_date);
    EXPECT_EQ(plain_sum(h), c.plain);
    EXPECT_TRUE(all_values_finite(h.trace()));
  }
}

// The installment of the loan with the mistyped year: 1000000 less 635 at the
// factor of 12 periods at 0.01972603, 0.09440057, is 94340.63, so 94341.
TEST(LedgerMovement, MovementFarAheadLeavesTheInstallmentItsShare) {
  LoanHost h;
  h.trace_on();
  h.MSP.Calendar = "J";
  h.MSP.F_Prestamo = date(2000, 1, 1);
  h.movement(date(2060, 1, 1), 1e9);
  h.call();
  EXPECT_EQ(value_at_loan_date(h), 635);
  ASSERT_EQ(h.memory.stores.size(), 1u);
  EXPECT_EQ(h.memory.stores[0].Cuota, 94341);
}

TEST(LedgerMovement, NoIntervalMeansNoDiscounting) {
  LoanHost h;
  h.trace_on();
  h.MSP.Amortizacion = 0;
  h.movement(date(2023, 7, 31), 200000);
  h.call();
  EXPECT_EQ(value_at_loan_date(h), 200000);
}

TEST(LedgerMovement, OnlyTheLoansOwnCountedRowsAddUp) {
  LoanHost h;
  h.trace_on();
  h.movement(date(2023, 7, 31), 200000);
  h.movement(date(2023, 3, 15), 50000);              // 48058 at the loan date
  h.movement(date(2023, 5, 1), 4000, 0, "", "   ");  // not counted
  h.movement_of("E101", "P-1", date(2023, 5, 1), 1000);
  h.movement_of("E100", "P-2", date(2023, 5, 1), 2000);
  h.movement_of("e100", "P-1", date(2023, 5, 1), 8000);  // letter case counts
  h.call();
  EXPECT_EQ(value_at_loan_date(h), 175729 + 48058);
  EXPECT_EQ(plain_sum(h), 250000);
}

TEST(LedgerMovement, CodesCompareIgnoringTrailingBlanks) {
  LoanHost h;
  h.movement_of("E100", "P-1", date(2023, 5, 1), 1000);
  h.movement_of("E100  ", "P-1 ", date(2023, 5, 1), 2000);
  h.MSP.Empleado = "E100   ";
  EXPECT_EQ(plain_sum_from_capital(h), 3000);
}

// Net amounts and sums past the largest REAL are held there. Two opposite
// overflowing movements then cancel, and the capital stays capped by the
// rest; as infinities they made a NaN that no cap compared against, and the
// whole installment was booked.
TEST(LedgerMovement, AmountsPastTheLargestRealAreHeldThere) {
  constexpr double kMax = std::numeric_limits<double>::max();
  LoanHost h;
  h.trace_on();
  h.movement(date(2023, 3, 1), kMax, -kMax);
  h.movement(date(2023, 4, 1), -kMax, kMax);
  h.movement(date(2023, 5, 1), 1000);
  EXPECT_EQ(plain_sum_from_capital(h), 1000);
  EXPECT_TRUE(all_values_finite(h.trace()));

  LoanHost one;
  one.trace_on();
  one.movement(one.MSP.F_Prestamo, kMax, -kMax);  // at face value
  one.MSP.Cuota = 0;  // the installment too sees the movement at the loan date
  one.call();
  EXPECT_EQ(plain_sum(one), kMax);
  EXPECT_EQ(value_at_loan_date(one), kMax);
  EXPECT_TRUE(all_values_finite(one.trace()));
}

// Codes that would change an unquoted statement select exactly the rows
// that hold them, and the ledger is intact afterwards.
TEST(LedgerQuery, HostileCodesSelectOnlyTheirOwnRows) {
  const std::vector<std::string> codes = {
      "E1",     "O'Brien",    "' OR '1'='1",   "';DROP TABLE LIB;--", "x' --", "/*", "*/ OR 1=1 /*",
      "a;b",    "'' OR ''='", "\\' OR 1=1 --", "SELECT * FROM",       "E1'",   "%",  "E_",
      "\"E1\"", "'",
  };
  LoanHost h;
  // Each row's amount is its own bit, so a sum names the rows it took.
  const auto n = static_cast<int>(codes.size());
  for (int i = 0; i < n; ++i) {
    h.movement_of(codes[static_cast<std::size_t>(i)], "P-1", date(2023, 5, 1), std::ldexp(1, i));
    h.movement_of("E1", codes[static_cast<std::size_t>(i)], date(2023, 5, 1), std::ldexp(1, n + i));
  }
  for (int i = 0; i < n; ++i) {
    const auto& code = codes[static_cast<std::size_t>(i)];
    SCOPED_TRACE(code);
    h.MSP.Empleado = code;
    h.MSP.N_Prestamo = "P-1";
    EXPECT_EQ(plain_sum_from_capital(h), std::ldexp(1, i));
    h.MSP.Empleado = "E1";
    h.MSP.N_Prestamo = code;
    EXPECT_EQ(plain_sum_from_capital(h), std::ldexp(1, n + i));
  }
  EXPECT_TRUE(h.memory.stop_messages.empty());
  h.MSP.Empleado = "E1";
  h.MSP.N_Prestamo = "P-1";
  EXPECT_EQ(plain_sum_from_capital(h), 1);
}

TEST(LedgerFailure, StopMessageThenTheStatementOnTheClipboard) {
  LoanHost h;
  h.memory.ledger_failure = host::MemoryHost::LedgerFailure{"Error de archivo", "sin conexion"};
  h.call();
  const auto statement = ledger_statement("'E100'", "'P-1'");
  // Both runs fail and go on: the installment is computed without movements.
  EXPECT_EQ(h.memory.stop_messages,
            (std::vector<std::string>(2, "Error de archivo LIB  sin conexion")));
  EXPECT_EQ(h.memory.clipboard, (std::vector<std::string>{statement, statement}));
  ASSERT_EQ(h.memory.stores.size(), 1u);
  EXPECT_EQ(h.memory.stores[0].Cuota, 94560);
  EXPECT_FALSE(h.thread.ended_by_user);
}

TEST(LedgerFailure, TheEnginesOwnMessageIsShown) {
  LoanHost h;
  h.MSP.Cuota = 94560;
  h.movement(date(2023, 7, 31), std::nan(""));
  h.call();
  EXPECT_EQ(h.memory.stop_messages,
            (std::vector<std::string>{
                "LIB ledger row refused LIB  ledger row 1: VALOR is not a finite number"}));
  EXPECT_EQ(h.memory.clipboard.size(), 1u);
}

TEST(LedgerFailure, EndingTheApplicationStoresAndAppendsNothingMore) {
  struct Case {
    const char* name;
    double cuota;  // 0: the first failure is in the installment computation
  };
  for (const Case c : {Case{"installment run", 0}, Case{"capital run", 94560}}) {
    for (const auto answer : {host::StopAnswer::kContinue, host::StopAnswer::kEnd}) {
      const bool ends = answer == host::StopAnswer::kEnd;
      SCOPED_TRACE(std::string{c.name} + (ends ? ", user ends" : ", user goes on"));
      LoanHost h;
      h.trace_on();
      h.CMP.Cpto_I = "";  // with the balance below, going on books the capital
      h.memory.balances["P-1"]["K001"] = 1000000;
      h.MSP.Cuota = c.cuota;
      h.memory.ledger_failure = host::MemoryHost::LedgerFailure{"Error", "caida"};
      h.memory.stop_answer = answer;
      h.call();
      EXPECT_EQ(h.thread.ended_by_user, ends);
      if (ends) {
        EXPECT_EQ(h.memory.stop_messages.size(), 1u);
        EXPECT_TRUE(h.memory.clipboard.empty());
        EXPECT_TRUE(h.memory.stores.empty());
        EXPECT_TRUE(h.entries().empty());
        EXPECT_TRUE(std::isnan(traced(h.trace(), " wFact ", " wFact ")));
        EXPECT_TRUE(std::isnan(plain_sum(h)));
      } else {
        EXPECT_EQ(h.memory.stores.size(), c.cuota > 0 ? 0u : 1u);
        EXPECT_EQ(h.entries(), (std::vector<Entry>{{"K001", 94560}}));
      }
    }
  }
}

}  // namespace
}  // namespace deduction::testing
