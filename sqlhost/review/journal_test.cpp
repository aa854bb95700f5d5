// SPDX-License-Identifier: Apache-2.0
// The journal and the payslip lines on a small period of hand-written
// entries, on both engines: amounts to the cent and each concept's rounding
// on lines of its own in every grouping, entries the other way round, and
// what a payslip line tells of its loan.
#include "sqlhost/journal.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "sqlhost/schema.h"
#include "sqlhost/test_support.h"

namespace sqlhost {
namespace {

using testing::TestDatabase;

// Checks the conversion to cents on its own, then the journal and the payslip lines on a database
// that SetUp fills for each test. The static helpers only return INSERT statements, which SetUp
// runs in turn; the tests then read the rows through db with period_journal or
// for_each_payslip_line. The expected figures are worked out by hand from those rows, so a changed
// row moves sums, counts and line positions in several tests. Tests that need other data alter the
// rows before they read.
constexpr const char* kPeriod = "2024-03-MEN";

// The halves are the point: 0.285 is split by its printed digits into 28 cents and a rest of
// 5000000000 in units of 10^-10 cent, exactly half, and so rounds up to 29. Arithmetic on the
// binary value, which lies just below the half, could give 28.
TEST(JournalCents, AnAmountIsTakenToTheCentAsItsShortestDecimalShowsIt) {
  struct Case {
    double amount;
    std::int64_t cents;
  };
  // Besides the halves, the rows cover both signs, amounts that print with an exponent and the
  // largest magnitudes. 5e-05 has the single digit 5 with its point moved four places to the left,
  // so no digit reaches the cents. 999999999999999.9 has 16 digits and needs a 17th, a 0, to be
  // whole cents.
  const Case cases[] = {
      {0, 0},
      {0.285, 29},  // 0.28499999999999998 in binary
      {2.675, 268},
      {1.005, 101},
      {0.125, 13},
      {-0.005, -1},
      {-2.5, -250},
      {0.004999, 0},
      {5e-05, 0},
      {1e-300, 0},
      {500.41666666666669, 50042},
      {123456789012.345, 12345678901235},
      {999999999999999.9, 99999999999999990},
  };
  for (const auto& c : cases) EXPECT_EQ(to_cents(c.amount), c.cents) << c.amount;
  // 1e15 itself is refused, as the bound is inclusive; the last case above lies just under it.
  // Infinity and NaN are turned away before any digits are read.
  for (const double refused : {1e15, -1e15, std::numeric_limits<double>::infinity(),
                               std::numeric_limits<double>::quiet_NaN()})
    EXPECT_THROW(to_cents(refused), std::domain_error) << refused;
  EXPECT_EQ(format_cents(0), "0.00");
  // The sign is written apart from the magnitude: -5 / 100 is 0, which alone would lose the minus.
  EXPECT_EQ(format_cents(-5), "-0.05");
  EXPECT_EQ(format_cents(123456), "1234.56");
}

class JournalTest : public ::testing::TestWithParam<Engine> {
 protected:
  // The skip comes before any database is made, and a skip in SetUp also keeps the test's body
  // from running, so db is never used while null. The schema is committed before the rows go in.
  void SetUp() override {
    if (GetParam() == Engine::kPostgres && !testing::pg_cluster_uri())
      GTEST_SKIP() << "TAVEK_TEST_PG_URI is not set";
    database_ = std::make_unique<TestDatabase>(GetParam());
    db = database_->open();
    db->begin_write();
    Transaction transaction{*db};
    init_schema(*db);
    transaction.commit();
    // Three loans of one class, two of them one employee's; three
    // surcharges of 0.335, each 0.34 to the cent, 1.005 together, 1.01; an
    // interest entry edited to below 0.
    const std::string digests = "'0', '0', '0', '0', '0', '0'";
    // The rows depend on each other. The three K1 and S1 amounts are alike, so that grouping
    // changes the number of lines but not the totals. All concepts debit D and credit an account
    // of their own, which lets a test tell them apart by account. The cierre row lets
    // period_journal run without the draft option, and the run's counts, 3 and 7, are those of the
    // loans and entries above.
    for (const auto& sql : std::vector<std::string>{
             "INSERT INTO tnm (tipo_nomina, dias_p) VALUES ('MEN', 30)",
             "INSERT INTO cpr (periodo, tipo_nomina, f_ini, f_fin) "
             "VALUES ('2024-03-MEN', 'MEN', '2024-03-01', '2024-03-31')",
             "INSERT INTO cmp (clase, cpto_k, cpto_i, cpto_adic) VALUES ('LIN', 'K1', 'I1', 'S1')",
             loan("E1", "P1", "2024-01-15", 360, 0, "J"),
             loan("E1", "P2", "2023-01-15", 100, 0, ""),
             loan("E2", "P3", "2024-01-15", 360, 60, "J"),
             entry("P1", 1, "E1", "K1", "100"),
             entry("P1", 2, "E1", "S1", "0.335"),
             entry("P2", 1, "E1", "K1", "100"),
             entry("P2", 2, "E1", "S1", "0.335"),
             entry("P3", 1, "E2", "I1", "-20"),
             entry("P3", 2, "E2", "K1", "100"),
             entry("P3", 3, "E2", "S1", "0.335"),
             posting("P1", "2024-03-15", 900),
             posting("P2", "2023-03-15", 400),
             "INSERT INTO liquidacion_corrida (periodo, liquidada, prestamos, asientos, "
             "huella_lib, huella_parametro, huella_variable, huella_cmp, huella_tnm, huella_cpr) "
             "VALUES ('2024-03-MEN', '2024-03-31T00:00:00Z', 3, 7, " +
                 digests + ")",
             "INSERT INTO cierre (periodo, cerrado, version) "
             "VALUES ('2024-03-MEN', '2024-04-01T00:00:00Z', 'test')",
             account("K1", "Capital", "D", "CK"),
             account("I1", "Intereses", "D", "CI"),
             account("S1", "Seguro", "D", "CS"),
         })
      db->execute(sql);
  }

  // The installment interval is fixed at 30, so plazo and grace alone set how many installments a
  // payslip line tells: (plazo - grace + 29) / 30 in whole numbers. 100 and 0 give 129 / 30 = 4,
  // the last one a part; 360 and 60 give 329 / 30 = 10.
  static std::string loan(std::string_view employee, std::string_view number, std::string_view date,
                          int plazo, int grace, std::string_view calendar) {
    return fmt::format(
        "INSERT INTO msp (empleado, n_prestamo, clase, tipo_nomina, f_prestamo, plazo, per_gr_k, "
        "amortizacion, calendar) VALUES ('{}', '{}', 'LIN', 'MEN', '{}', {}, {}, 30, '{}')",
        employee, number, date, plazo, grace, calendar);
  }
  // The amount is passed as text and set into the SQL unquoted, so 0.335 reaches the database
  // exactly as written here. The orden has to differ within a loan's entries, and the payslip test
  // expects the lines in that order.
  static std::string entry(std::string_view number, int orden, std::string_view employee,
                           std::string_view code, std::string_view amount) {
    return fmt::format(
        "INSERT INTO liquidacion (periodo, n_prestamo, orden, empleado, concepto, valor) "
        "VALUES ('2024-03-MEN', '{}', {}, '{}', '{}', {})",
        number, orden, employee, code, amount);
  }
  // The capital is fixed at 100, the K1 entry of the loans that use this, so the balance before is
  // the given one plus 100. The deducted date goes to f_ult_dscto_despues, the date up to which
  // the payslip lines count installments.
  static std::string posting(std::string_view number, std::string_view deducted, double balance) {
    return fmt::format(
        "INSERT INTO contabilizacion (periodo, n_prestamo, huella, concepto, con_saldo, "
        "saldo_antes, capital, saldo_despues, f_ult_dscto, f_ult_int, per_i, cuota, "
        "f_ult_dscto_despues, f_ult_int_despues, per_i_despues, cuota_despues, huella_asientos) "
        "VALUES ('2024-03-MEN', '{}', '0123456789abcdef', 'K1', 1, {}, 100, {}, NULL, NULL, 0, "
        "0, '{}', NULL, 0, 0, '0123456789abcdef')",
        number, balance + 100, balance, deducted);
  }
  static std::string account(std::string_view code, std::string_view name, std::string_view debit,
                             std::string_view credit) {
    return fmt::format(
        "INSERT INTO cuenta_concepto (concepto, nombre, cuenta_debito, cuenta_credito) "
        "VALUES ('{}', '{}', '{}', '{}')",
        code, name, debit, credit);
  }

  // Members are destroyed in reverse order, so the connection goes before the database that opened
  // it. Keep db declared last.
  std::unique_ptr<TestDatabase> database_;
  std::unique_ptr<Connection> db;
};

INSTANTIATE_TEST_SUITE_P(Sqlite, JournalTest, ::testing::Values(Engine::kSqlite),
                         testing::EngineName{});
// These instances exist even where no cluster is configured; SetUp then skips them, so they show
// as skipped instead of vanishing.
INSTANTIATE_TEST_SUITE_P(Pg, JournalTest, ::testing::Values(Engine::kPostgres),
                         testing::EngineName{});

// The surcharge lines come to 34 + 34 + 34 cents by entry, 68 + 34 by employee and 102 by account.
// The exact sum is 100.5 cents, rounded to 101, so each grouping has to book a difference of -1.
TEST_P(JournalTest, EveryGroupingHoldsEachAccountsExactTotalWithItsRoundingOnLinesOfItsOwn) {
  // Debits less credits, in cents: the pay owes 300 + 1.01 and gets 20
  // back from the interest account.
  const std::map<std::string, std::int64_t> net{
      {"D", 30101 - 2000}, {"CK", -30000}, {"CS", -101}, {"CI", 2000}};
  for (const auto by : {JournalBy::kEntry, JournalBy::kEmployee, JournalBy::kAccount}) {
    SCOPED_TRACE(static_cast<int>(by));
    const auto journal = period_journal(*db, kPeriod, {.by = by});
    EXPECT_EQ(journal.debits, journal.credits);
    EXPECT_EQ(journal.date, "2024-03-31");
    std::map<std::string, std::int64_t> seen;
    std::vector<JournalLine> rounding;
    for (const auto& line : journal.lines) {
      // Exactly one side of a line is above 0. By account, D has both debits and credits, and they
      // must come as two lines, 301.02 and 20.00, not as one net line.
      EXPECT_TRUE((line.debit > 0) != (line.credit > 0)) << line.description;
      seen[line.account] += line.debit - line.credit;
      EXPECT_EQ(line.reference, kPeriod);
      if (line.rounding) rounding.push_back(line);
    }
    // Comparing whole maps also fails on an account that should not appear at all.
    EXPECT_EQ(seen, net);
    // The surcharges' lines hold 1.02; their total is 1.01.
    ASSERT_EQ(rounding.size(), 2U);
    // The difference is negative, so its pair is reversed: the credit account CS is debited, and
    // the debit line is sent first.
    EXPECT_EQ(rounding[0].account, "CS");
    EXPECT_EQ(rounding[0].debit, 1);
    EXPECT_EQ(rounding[1].account, "D");
    EXPECT_EQ(rounding[1].credit, 1);
    EXPECT_EQ(rounding[0].description, "rounding to the cent of S1 surcharge, period 2024-03-MEN");
    EXPECT_EQ(rounding[0].concept_code, by == JournalBy::kAccount ? "" : "S1");
  }
  const auto by_entry = period_journal(*db, kPeriod, {});
  ASSERT_GE(by_entry.lines.size(), 2U);
  EXPECT_EQ(by_entry.lines[0].description, "loan P1 capital, period 2024-03-MEN");
  EXPECT_EQ((std::array{by_entry.lines[0].employee, by_entry.lines[0].loan}),
            (std::array<std::string, 2>{"E1", "P1"}));
  // The interest below 0 goes the other way round.
  const auto back = std::ranges::find(by_entry.lines, "loan P3 interest, period 2024-03-MEN",
                                      &JournalLine::description);
  // Must stop the test here, since the next check dereferences the iterator. The match found is
  // the first of the pair, the debit line.
  ASSERT_NE(back, by_entry.lines.end());
  EXPECT_EQ((std::array{back->account, format_cents(back->debit)}),
            (std::array<std::string, 2>{"CI", "20.00"}));
  // Two loans of one employee are one pair of lines by employee.
  const auto by_employee = period_journal(*db, kPeriod, {.by = JournalBy::kEmployee});
  // Two is one debit and one credit line of 200.00; without the grouping, P1 and P2 would give
  // four.
  EXPECT_EQ(std::ranges::count(by_employee.lines, "employee E1 K1 capital, period 2024-03-MEN",
                               &JournalLine::description),
            2);
}

TEST_P(JournalTest, APayslipLineTellsTheKindTheBalanceAndTheInstallmentOfItsLoan) {
  std::vector<PayslipLine> lines;
  for_each_payslip_line(*db, kPeriod, [&](const PayslipLine& l) { lines.push_back(l); });
  // Stops the test on a wrong count, as the loop below indexes expected by the position in lines.
  ASSERT_EQ(lines.size(), 7U);
  struct Expected {
    std::string loan, code;
    EntryKind kind;
    std::string name;
    std::optional<double> balance;
    std::optional<std::int64_t> n, of;
  };
  // P1: from 15.01 in actual days, 14.02 and 15.03: the second of 12. P2:
  // 15.01.2023 to 15.03.2023 in 30/360, the second of 100 / 30 days, 4. P3:
  // no posting, 300 days after its grace, 10.
  const Expected expected[] = {
      {"P1", "K1", EntryKind::kCapital, "Capital", 900, 2, 12},
      {"P1", "S1", EntryKind::kSurcharge, "Seguro", 900, 2, 12},
      {"P2", "K1", EntryKind::kCapital, "Capital", 400, 2, 4},
      {"P2", "S1", EntryKind::kSurcharge, "Seguro", 400, 2, 4},
      {"P3", "I1", EntryKind::kInterest, "Intereses", std::nullopt, std::nullopt, 10},
      {"P3", "K1", EntryKind::kCapital, "Capital", std::nullopt, std::nullopt, 10},
      {"P3", "S1", EntryKind::kSurcharge, "Seguro", std::nullopt, std::nullopt, 10},
  };
  for (std::size_t i = 0; i < lines.size(); ++i) {
    SCOPED_TRACE(i);
    const auto& l = lines[i];
    const auto& e = expected[i];
    EXPECT_EQ(l.entry.n_prestamo, e.loan);
    EXPECT_EQ(l.entry.concepto, e.code);
    EXPECT_EQ(l.kind, e.kind);
    EXPECT_EQ(l.concept_name, e.name);
    EXPECT_EQ(l.balance_after, e.balance);
    EXPECT_EQ(l.installment, e.n);
    EXPECT_EQ(l.installments, e.of);
  }
  // A concept the class no longer has: no kind, and the journal names the
  // concept instead.
  db->execute("UPDATE cmp SET cpto_adic = ''");
  // The visitor appends, so without this lines[1] would still be the one from the first reading.
  lines.clear();
  for_each_payslip_line(*db, kPeriod, [&](const PayslipLine& l) { lines.push_back(l); });
  EXPECT_EQ(lines[1].kind, EntryKind::kUnknown);
  // S1 keeps its row in cuenta_concepto, so the journal is still booked; only the kind, and with
  // it the wording, is lost.
  const auto journal = period_journal(*db, kPeriod, {});
  EXPECT_EQ(std::ranges::count(journal.lines, "loan P1 concept S1, period 2024-03-MEN",
                               &JournalLine::description),
            2);
}

// Each amount is below 10^15 and passes on its own; it is the running sum that fails. One entry is
// about 10^17 cents and 2^63 is about 9.22 x 10^18, so the 93rd of them goes over. The orden
// starts at 4, clear of P1's own 1 and 2.
TEST_P(JournalTest, AmountsBeyondWhatCentsHoldAreRefusedNotWrappedRound) {
  // A hundred entries of nearly 10^15 each: their cents pass 2^63.
  for (int orden = 4; orden < 104; ++orden)
    db->execute(entry("P1", orden, "E1", "K1", "999999999999999"));
  EXPECT_THROW(period_journal(*db, kPeriod, {}), std::domain_error);
}

// 1e300 is finite but far over the 10^15 limit. The conversion knows only the amount, so the
// builder catches its error and throws it again with the loan and concept in front; the text is
// checked to keep that prefix.
TEST_P(JournalTest, AnAmountWithNoCentsIsRefusedNamingItsLoan) {
  db->execute("UPDATE liquidacion SET valor = 1e300 WHERE n_prestamo = 'P2' AND orden = 1");
  try {
    period_journal(*db, kPeriod, {});
    ADD_FAILURE() << "journaled";
  } catch (const std::domain_error& e) {
    EXPECT_NE(std::string{e.what()}.find("loan P2, concept K1: the amount 1e+300 cannot be booked"),
              std::string::npos)
        << e.what();
  }
}

}  // namespace
}  // namespace sqlhost
