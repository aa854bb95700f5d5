// SPDX-License-Identifier: Apache-2.0
// The check of a payroll before its run, on both engines: each rule on a
// payroll of one loan spoilt in one way, from a payroll that has nothing to
// report.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "run/run_shape.h"
#include "sqlhost/liquidation.h"
#include "sqlhost/payroll_support.h"
#include "sqlhost/periods.h"
#include "sqlhost/review.h"
#include "sqlhost/schema.h"
#include "sqlhost/test_support.h"

namespace sqlhost {
namespace {

using testing::TestDatabase;

constexpr const char* kPeriod = "2024-03-MEN";

class CheckTest : public ::testing::TestWithParam<Engine> {
 protected:
  // Runs before every test, called by gtest, and again wherever a test loops over cases and calls
  // it: both members are then replaced, so rows spoilt for one case do not reach the next.
  void SetUp() override {
    // GTEST_SKIP returns from SetUp at once and keeps gtest from running the test body, so nothing
    // is opened without a cluster.
    if (GetParam() == Engine::kPostgres && !testing::pg_cluster_uri())
      GTEST_SKIP() << "TAVEK_TEST_PG_URI is not set";
    database_ = std::make_unique<TestDatabase>(GetParam());
    db = database_->open();
    db->begin_write();
    Transaction transaction{*db};
    init_schema(*db);
    transaction.commit();
    // A monthly loan at a simple 24 % a year, its installment stored: in
    // March interest 800 000 × 24 % / 360 × 30 = 16 000, capital 78 560.
    for (const char* sql : {
             "INSERT INTO tnm (tipo_nomina, div_adic, mult_adic, dias_p) "
             "VALUES ('MEN', 0.36, 1, 30)",
             "INSERT INTO cpr (periodo, tipo_nomina, f_ini, f_fin) "
             "VALUES ('2024-03-MEN', 'MEN', '2024-03-01', '2024-03-31')",
             "INSERT INTO parametro (tipo_nomina, nombre, valor) VALUES ('MEN', 'MSP:TpCalcInt', "
             "'N')",
             "INSERT INTO cmp (clase, cpto_k, cpto_i) VALUES ('LIN', 'K300', 'I300')",
             "INSERT INTO msp (empleado, n_prestamo, clase, tipo_nomina, f_prestamo, valor, plazo, "
             "amortizacion, pag_interes, i, per_i, f_ult_int, cuota, calendar) VALUES ('E1', 'P1', "
             "'LIN', 'MEN', '2023-01-15', 1000000, 360, 30, 'A', 24, 30, '2024-02-29', 94560, "
             "'C')",
             "INSERT INTO saldo (n_prestamo, concepto, saldo) VALUES ('P1', 'K300', 800000)",
         })
      db->execute(sql);
  }

  // Gathers the findings in the order check_payroll hands them over. The tests compare them by
  // position, so that order is part of what they expect.
  std::vector<Finding> check(CheckOptions options) {
    std::vector<Finding> findings;
    check_payroll(*db, options, [&](Finding f) { findings.push_back(std::move(f)); });
    return findings;
  }

  // The same with the calls made by a run of the period on `threads`.
  std::vector<Finding> check_in_a_run(CheckOptions options, unsigned threads) {
    options.db = database_->db();
    options.threads = threads;
    return check(options);
  }

  // Declared before db and so destroyed after it: members go in reverse order, and the connection
  // is released while its database object still exists.
  std::unique_ptr<TestDatabase> database_;
  std::unique_ptr<Connection> db;
};

INSTANTIATE_TEST_SUITE_P(Sqlite, CheckTest, ::testing::Values(Engine::kSqlite),
                         testing::EngineName{});
INSTANTIATE_TEST_SUITE_P(Pg, CheckTest, ::testing::Values(Engine::kPostgres),
                         testing::EngineName{});

struct Expected {
  std::string rule;
  Severity severity;
  std::string table, key, field;
  std::string says;  // a part of the message
};

// One way to spoil the payroll. The statements run in order on a fresh payroll, and findings lists
// everything the check must then report, in its order; an empty list means it must stay silent.
// trace_requested stands last so that cases may leave it out.
struct Case {
  std::string name;
  std::vector<std::string> sql;  // what spoils the payroll
  std::vector<Expected> findings;
  bool trace_requested = false;
};

std::string variable(std::string_view concept_code, std::string_view name, std::string_view value) {
  return fmt::format(
      "INSERT INTO variable_concepto (concepto, variable, valor) VALUES ('{}', '{}', '{}')",
      concept_code, name, value);
}

// The loan's capital entry, as its run would store it.
constexpr const char* kCapitalEntry =
    "INSERT INTO liquidacion (periodo, n_prestamo, orden, empleado, concepto, valor) "
    "VALUES ('2024-03-MEN', 'P1', 1, 'E1', 'K300', 78560)";

const std::vector<Case>& cases() {
  static const std::vector<Case> all{
      {"clean", {}, {}},
      // Read as "1": rate type A then compounds the yearly 24 % over one
      // period, and a year's interest falls into March.
      {"sub-periods cut to their first character",
       {variable("I300", "MSP:TipInt", "A"), variable("I300", "MSP:NPer", "12")},
       {{"variable-cut", Severity::kError, "variable_concepto", "I300/MSP:NPer", "valor",
         "\"12\" is read as \"1\""},
        {"interest-exceeds-installment", Severity::kError, "msp", "P1", "cuota",
         "192000, exceeds the installment 94560"}}},
      {"interest mode cut to four characters",
       {"UPDATE parametro SET valor = 'Normal' WHERE nombre = 'MSP:TpCalcInt'"},
       {{"variable-cut", Severity::kError, "parametro", "MEN/MSP:TpCalcInt", "valor",
         "\"Norm\": the procedure keeps only its first 4 characters, which is the day mode"}}},
      {"interest mode unknown",
       {"UPDATE parametro SET valor = 'X' WHERE nombre = 'MSP:TpCalcInt'"},
       {{"variable-value", Severity::kWarning, "parametro", "MEN/MSP:TpCalcInt", "valor",
         "\"X\" is not N or D: it is read as the day mode"}}},
      {"rate type unknown",
       {variable("I300", "MSP:TipInt", "S")},
       {{"variable-value", Severity::kWarning, "variable_concepto", "I300/MSP:TipInt", "valor",
         "is not A or E: it is read as the simple rate"}}},
      {"due check that reads as off",
       {variable("K300", "Msp:VerificaPag", "SI")},
       {{"variable-value", Severity::kWarning, "variable_concepto", "K300/Msp:VerificaPag", "valor",
         "\"SI\" is not S or N: it is read as the due check off"}}},
      // "0" and a letter are no count of sub-periods: rate type A splits the
      // rate in two for both, as for a missing row.
      {"sub-periods zero",
       {variable("I300", "MSP:TipInt", "A"), variable("I300", "MSP:NPer", "0")},
       {{"variable-value", Severity::kWarning, "variable_concepto", "I300/MSP:NPer", "valor",
         "\"0\" is not a digit from 1 to 9: it is read as 2 sub-periods under rate type A"}}},
      {"sub-periods not a digit",
       {variable("I300", "MSP:TipInt", "A"), variable("I300", "MSP:NPer", "x")},
       {{"variable-value", Severity::kWarning, "variable_concepto", "I300/MSP:NPer", "valor",
         "\"x\" is not a digit from 1 to 9: it is read as 2 sub-periods under rate type A"}}},
      {"trace switch not a number",
       {variable("I300", "MSP:TAVEK", "yes")},
       {{"variable-value", Severity::kWarning, "variable_concepto", "I300/MSP:TAVEK", "valor",
         "read as tracing off"}}},
      {"trace switch a multiple of 256",
       {variable("I300", "MSP:TAVEK", "256")},
       {{"variable-value", Severity::kWarning, "variable_concepto", "I300/MSP:TAVEK", "valor",
         "read as tracing off"}}},
      {"variable name in the wrong case",
       {variable("K300", "MSP:VerificaPag", "S")},
       {{"variable-name", Severity::kError, "variable_concepto", "K300/MSP:VerificaPag", "variable",
         "the procedure asks for \"Msp:VerificaPag\""}}},
      {"interest variable on the capital concept",
       {variable("K300", "MSP:TipInt", "A")},
       {{"variable-unread", Severity::kWarning, "variable_concepto", "K300/MSP:TipInt", "concepto",
         "K300 is the cpto_k of class LIN, so this row is never read"}}},
      {"pay code in small letters",
       {"UPDATE msp SET pag_interes = 'a'"},
       {{"pay-code", Severity::kWarning, "msp", "P1", "pag_interes",
         "only a capital A or V lets interest be computed"}}},
      {"pay code unknown",
       {"UPDATE msp SET pag_interes = 'S'"},
       {{"pay-code", Severity::kWarning, "msp", "P1", "pag_interes",
         "\"S\" is not A, V or blank: it is read as no interest"}}},
      {"calendar unknown",
       {"UPDATE msp SET calendar = '365'"},
       {{"calendar", Severity::kWarning, "msp", "P1", "calendar",
         "\"365\" is not J, C or blank: it is read as 30/360"}}},
      {"calendar in small letters",
       {"UPDATE msp SET calendar = 'j'"},
       {{"calendar", Severity::kWarning, "msp", "P1", "calendar", "write J"}}},
      {"no installment and no term",
       {"UPDATE msp SET cuota = 0, plazo = 0"},
       {{"no-term", Severity::kError, "msp", "P1", "plazo",
         "one installment of the whole amount"}}},
      {"no installment and a grace longer than the term",
       {"UPDATE msp SET cuota = 0, plazo = 30, per_gr_k = 60"},
       {{"no-term", Severity::kError, "msp", "P1", "plazo", "a negative installment"}}},
      {"no balance row",
       {"DELETE FROM saldo"},
       {{"no-balance", Severity::kWarning, "saldo", "P1/K300", "saldo", "its balance reads 0"}}},
      {"concept codes of one class that share their first four characters",
       {"UPDATE cmp SET cpto_adic = 'K3009'"},
       {{"shared-entry-code", Severity::kError, "cmp", "LIN", "cpto_adic/cpto_k",
         "\"K300\" (LIN cpto_k) and \"K3009\" (LIN cpto_adic) are all booked as \"K300\""}}},
      {"a class without a capital concept",
       {"UPDATE cmp SET cpto_k = ''"},
       {{"no-capital-concept", Severity::kWarning, "cmp", "LIN", "cpto_k",
         "its loans get no interest and no capital"}}},
      {"a trace asked for with tracing off",
       {variable("I300", "MSP:TAVEK", "0")},
       {{"trace-off", Severity::kWarning, "variable_concepto", "I300", "MSP:TAVEK",
         "no loan is traced"}},
       true},
      {"a trace asked for with tracing on", {variable("I300", "MSP:TAVEK", "1")}, {}, true},
      {"a ledger statement that fails",
       {"DROP TABLE lib"},
       {{"call-failed", Severity::kError, "lib", "P1", "-", "the loan's ledger statement fails"}}},
      // A payroll that keeps an account map must have every concept booked
      // in its entries there; one that keeps none does not journal.
      {"a concept with entries and no account",
       {kCapitalEntry,
        "INSERT INTO cuenta_concepto (concepto, cuenta_debito, cuenta_credito) "
        "VALUES ('I300', '250505', '421005')"},
       {{"no-account", Severity::kWarning, "cuenta_concepto", "K300", "concepto",
         "the concept has entries in period 2024-03-MEN and no account"}}},
      {"every concept with entries has an account",
       {kCapitalEntry,
        "INSERT INTO cuenta_concepto (concepto, cuenta_debito, cuenta_credito) "
        "VALUES ('K300', '250505', '136515')"},
       {}},
      {"entries and no account map", {kCapitalEntry}, {}},
      // What reads as no row at all is no finding.
      {"the defaults written out",
       {variable("I300", "MSP:TipInt", "No"), variable("I300", "MSP:NPer", "No"),
        variable("K300", "Msp:VerificaPag", "No")},
       {}},
  };
  return all;
}

// Runs the whole check, calls included, on every case. Equal counts plus a match at every position
// leave no room for an extra, missing or reordered finding.
TEST_P(CheckTest, EachRuleReportsItsProblemAndNothingElse) {
  for (const auto& c : cases()) {
    SCOPED_TRACE(c.name);
    SetUp();  // a fresh payroll for each case
    for (const auto& sql : c.sql) db->execute(sql);
    const auto findings = check({.period = kPeriod, .trace_requested = c.trace_requested});
    // ASSERT, not EXPECT: it leaves the test here when the counts differ, because the loop below
    // indexes both lists with one i. The lambda that joins all findings into text is called only
    // on failure.
    ASSERT_EQ(findings.size(), c.findings.size()) << [&] {
      std::string all;
      for (const auto& f : findings) all += format_finding(f) + "\n";
      return all;
    }();
    for (std::size_t i = 0; i < findings.size(); ++i) {
      const auto& f = findings[i];
      const auto& e = c.findings[i];
      EXPECT_EQ(f.rule, e.rule);
      EXPECT_EQ(f.severity, e.severity) << format_finding(f);
      EXPECT_EQ(f.table, e.table);
      EXPECT_EQ(f.key, e.key);
      EXPECT_EQ(f.field, e.field);
      EXPECT_NE(f.message.find(e.says), std::string::npos) << format_finding(f);
    }
  }
}

// Goes from the rules to the cases: a rule in check_rules() that no case expects fails here by
// name. It compares only the two lists and runs no check.
TEST_P(CheckTest, EveryRuleHasACase) {
  for (const auto& rule : check_rules()) {
    const bool covered = std::ranges::any_of(cases(), [&](const Case& c) {
      return std::ranges::any_of(c.findings,
                                 [&](const Expected& e) { return e.rule == rule.name; });
    });
    EXPECT_TRUE(covered) << rule.name;
  }
}

// Q1 belongs to payroll QUI and has no installment, no term, no balance row and the pay code 'x',
// so it is found when all payrolls are read and absent when the period, a MEN one, is given.
TEST_P(CheckTest, WithoutAPeriodEveryPayrollIsReadButNoCallIsRun) {
  for (const auto& sql :
       {variable("I300", "MSP:TipInt", "A"), variable("I300", "MSP:NPer", "12"),
        std::string{"INSERT INTO tnm (tipo_nomina, dias_p) VALUES ('QUI', 15)"},
        std::string{"INSERT INTO msp (empleado, n_prestamo, clase, tipo_nomina, f_prestamo, "
                    "amortizacion, pag_interes) VALUES ('E2', 'Q1', 'LIN', 'QUI', "
                    "'2023-01-15', 15, 'x')"}})
    db->execute(sql);
  const auto findings = check({});
  std::vector<std::string> seen;
  for (const auto& f : findings) seen.push_back(f.rule + " " + f.key);
  // The finding on a setting comes before those on loans. interest-exceeds-installment is absent
  // although I300 carries the rows that cause it for P1: it needs a call, and without a period
  // none is run.
  EXPECT_EQ(seen, (std::vector<std::string>{"variable-cut I300/MSP:NPer", "pay-code Q1",
                                            "no-term Q1", "no-balance Q1/K300"}));
  // The period's payroll holds only P1, whose call shows the interest.
  const auto in_period = check({.period = kPeriod});
  // The cut MSP:NPer comes first and the result of P1's call second, so index 1 is the interest.
  // With run_calls off one of the two is left.
  ASSERT_EQ(in_period.size(), 2U);
  EXPECT_EQ(in_period[1].rule, "interest-exceeds-installment");
  EXPECT_EQ(check({.period = kPeriod, .run_calls = false}).size(), 1U);
}

// The rules on the rows read only some columns of a loan when no call is
// run: they must find what they find when the whole records are read.
TEST_P(CheckTest, WithoutTheCallsTheRulesOnTheRowsFindTheSame) {
  for (const auto& c : cases()) {
    SCOPED_TRACE(c.name);
    SetUp();
    for (const auto& sql : c.sql) db->execute(sql);
    // The full check gives the yardstick: what is left of it once the rules that need calls are
    // taken out. Both checks read the same database, which works because a check writes nothing.
    auto expected = check({.period = kPeriod, .trace_requested = c.trace_requested});
    // In the sub-periods case two findings go in and variable-cut alone stays. The iterator is
    // dereferenced directly, so every rule that is reported must be listed in check_rules().
    std::erase_if(expected, [](const Finding& f) {
      return std::ranges::find(check_rules(), f.rule, &CheckRule::name)->needs_calls;
    });
    EXPECT_EQ(check({.period = kPeriod, .trace_requested = c.trace_requested, .run_calls = false}),
              expected);
  }
}

// Loans over several blocks, another payroll's among them, and codes with
// trailing blanks: each loan's balance is looked up as the run looks it up,
// without the blanks, also where that puts it before its block.
TEST_P(CheckTest, TheLoansOfManyBlocksAreEachLookedUpOnTheirCapitalConcept) {
  constexpr int kLoans = 1100;  // three blocks of the period's loans
  // Breaks the build if kBlockLoans grows to 550 or more, when these 1100 loans would no longer
  // reach into a third block.
  static_assert(kLoans > 2 * kBlockLoans);
  // Filled while the loans are added, so the expected findings follow the same conditions as the
  // rows. all_missing holds the other payroll's loans until men_missing is appended to it.
  std::vector<std::pair<std::string, std::string>> men_missing, all_missing;  // loan, key
  {
    db->begin_write();
    Transaction transaction{*db};
    for (const char* sql : {
             "INSERT INTO tnm (tipo_nomina, dias_p) VALUES ('QUI', 15)",
             "INSERT INTO cmp (clase, cpto_k, cpto_i) VALUES ('LIN2', 'K301 ', 'I301')",
             // No capital concept: one class of the other payroll's, one of none.
             "INSERT INTO cmp (clase, cpto_i) VALUES ('QCL', 'I900')",
             "INSERT INTO cmp (clase, cpto_i) VALUES ('NUL', 'I901')",
         })
      db->execute(sql);
    // Every loan gets an installment of 1000, a term of 360, pay code A and calendar C, so the
    // rules on these columns stay silent and only balances and capital concepts make a difference.
    const auto add_loan = [&](const std::string& n_prestamo, std::string_view clase,
                              std::string_view tipo_nomina) {
      const std::array<Value, 4> params{"E" + n_prestamo, n_prestamo, std::string{clase},
                                        std::string{tipo_nomina}};
      db->execute(
          "INSERT INTO msp (empleado, n_prestamo, clase, tipo_nomina, f_prestamo, amortizacion, "
          "pag_interes, cuota, plazo, calendar) VALUES ($1, $2, $3, $4, '2023-01-15', 30, 'A', "
          "1000, 360, 'C')",
          params);
    };
    const auto add_balance = [&](const std::string& n_prestamo, std::string_view concepto) {
      const std::array<Value, 2> params{n_prestamo, std::string{concepto}};
      db->execute("INSERT INTO saldo (n_prestamo, concepto, saldo) VALUES ($1, $2, 1000)", params);
    };
    for (int i = 1; i <= kLoans; ++i) {
      const auto loan = fmt::format("L{:04}", i);
      add_loan(loan, "LIN", "MEN");
      // Every seventh loan goes without a balance: 1100 / 7 gives 157 expected findings, L0007 to
      // L1099.
      if (i % 7 != 0)
        add_balance(loan, "K300");
      else
        men_missing.emplace_back(loan, loan + "/K300");
      // 1100 / 50 gives 22 loans of QUI. The one at 550 has class QCL, without a capital concept,
      // so there is no key to look a balance up on and no such finding is expected; 21 are left.
      if (i % 50 != 0) continue;
      // The other payroll's loans, among these and without balances.
      const auto other = loan + "q";
      add_loan(other, i == 550 ? "QCL" : "LIN", "QUI");
      if (i != 550) all_missing.emplace_back(other, other + "/K300");
    }
    // The loan that ends the first block of the period's payroll, then the
    // same number with a blank, which begins the next: its balance is the
    // one of the number without.
    const auto last_of_block = fmt::format("L{:04}", kBlockLoans);
    add_loan(last_of_block + " ", "LIN2", "MEN");
    add_balance(last_of_block, "K301");
    // 701 is not a multiple of 7, so L0701 has a balance row and the number with the blank must
    // add no finding.
    add_loan("L0701 ", "LIN", "MEN");  // within its block: L0701's balance
    transaction.commit();
  }
  all_missing.insert(all_missing.end(), men_missing.begin(), men_missing.end());
  // Pairs compare by loan first, which mixes the two payrolls in the order of the loan numbers, as
  // the check without a period must report them: 157 + 21 = 178.
  std::ranges::sort(all_missing);
  const auto seen = [](const std::vector<Finding>& findings) {
    std::vector<std::string> all;
    for (const auto& f : findings) all.push_back(f.rule + " " + f.key);
    return all;
  };
  const auto expected = [](std::vector<std::string> first, const auto& missing) {
    for (const auto& [loan, key] : missing) first.push_back("no-balance " + key);
    return first;
  };
  EXPECT_EQ(seen(check({.period = kPeriod, .run_calls = false})), expected({}, men_missing));
  // Without a period every class counts, even NUL, which no loan uses; the class findings come
  // before those on the loans.
  EXPECT_EQ(seen(check({})),
            expected({"no-capital-concept NUL", "no-capital-concept QCL"}, all_missing));
}

TEST_P(CheckTest, ThePeriodMustExistAndNothingIsWritten) {
  EXPECT_THROW(check({.period = "1999-01-XX"}), CheckError);
  // A loan without an installment has one computed by its call, which the
  // check does not store.
  db->execute("UPDATE msp SET cuota = 0");
  // Taken after the UPDATE, so the two dumps can differ only by what the check itself wrote.
  const auto before = testing::dump(*db);
  check({.period = kPeriod, .trace_requested = true});
  EXPECT_EQ(testing::dump(*db), before);
}

// The calls made by a run of the period, on its block reads and threads, find
// what the calls one after another on the check's connection find, each
// rule's findings in the same order.
TEST_P(CheckTest, TheCallsOfARunFindWhatTheCallsOneByOneFind) {
  for (const auto& c : cases()) {
    SCOPED_TRACE(c.name);
    SetUp();
    for (const auto& sql : c.sql) db->execute(sql);
    const CheckOptions options{.period = kPeriod, .trace_requested = c.trace_requested};
    const auto expected = check(options);
    for (const unsigned threads : {1U, 3U}) EXPECT_EQ(check_in_a_run(options, threads), expected);
  }
}

// A check takes no writer's lock: a writer commits beside it all along, and
// each check finds what one without the writer finds. On SQLite a commit
// while the run's connections open sends the check to the calls one by one.
TEST_P(CheckTest, AWriterCommittingBesideTheRunChangesNothingItFinds) {
  db->execute("UPDATE msp SET pag_interes = 'a'");
  db->execute("CREATE TABLE scratch (n integer)");
  const CheckOptions options{.period = kPeriod};
  const auto expected = check(options);
  ASSERT_FALSE(expected.empty());
  std::atomic<int> commits = 0;
  // Stopped as the test ends, whether it passed or not.
  std::jthread writer{[&](const std::stop_token& stop) {
    const auto other = database_->open();
    while (!stop.stop_requested()) {
      other->execute("INSERT INTO scratch (n) VALUES (1)");
      ++commits;
    }
  }};
  while (commits == 0) std::this_thread::yield();
  for (int k = 0; k < 20; ++k) EXPECT_EQ(check_in_a_run(options, 3), expected) << k;
}

std::string all_lines(const std::vector<Finding>& findings) {
  std::string all;
  for (const auto& f : findings) all += format_finding(f) + "\n";
  return all;
}

// A ledger whose movement of one loan holds no date: reading it fails within
// that loan's call alone.
void spoil_a_ledger_date(Connection& db, std::string_view n_prestamo) {
  db.execute("ALTER TABLE lib RENAME TO lib_rows");
  db.execute(fmt::format(
      "CREATE VIEW lib AS SELECT empleado, n_prestamo, CASE WHEN n_prestamo = '{}' THEN 'no date' "
      "ELSE CAST(fecha AS TEXT) END AS fecha, codigo, valor, valor_menos, referencia FROM lib_rows",
      n_prestamo));
}

// A call that fails is its loan's finding; the loans after it, on the same
// thread, are checked as if it had not failed.
TEST_P(CheckTest, ACallThatFailsIsItsLoansFindingAndTheCheckGoesOn) {
  for (const char* loan : {"P2", "P3"}) {
    const std::array<Value, 1> params{std::string{loan}};
    db->execute(
        "INSERT INTO msp (empleado, n_prestamo, clase, tipo_nomina, f_prestamo, valor, plazo, "
        "amortizacion, pag_interes, i, per_i, f_ult_int, cuota, calendar) SELECT empleado, $1, "
        "clase, tipo_nomina, f_prestamo, valor, "
        "plazo, amortizacion, pag_interes, i, per_i, f_ult_int, cuota, calendar FROM msp WHERE "
        "n_prestamo = 'P1'",
        params);
    db->execute("INSERT INTO saldo (n_prestamo, concepto, saldo) VALUES ($1, 'K300', 800000)",
                params);
  }
  db->execute(
      "INSERT INTO lib (empleado, n_prestamo, fecha, codigo, valor, valor_menos, referencia) "
      "VALUES ('E1', 'P2', '2024-03-05', 'ABONO', 1000, 0, 'X')");
  spoil_a_ledger_date(*db, "P2");
  const auto expected = check({.period = kPeriod});
  ASSERT_EQ(expected.size(), 1U) << all_lines(expected);
  EXPECT_EQ(expected[0].rule, "call-failed");
  EXPECT_EQ(expected[0].key, "P2");
  EXPECT_NE(expected[0].message.find("the loan's call fails: "), std::string::npos);
  EXPECT_NE(expected[0].message.find("is not a date"), std::string::npos) << expected[0].message;
  for (const unsigned threads : {1U, 2U})
    EXPECT_EQ(check_in_a_run({.period = kPeriod}, threads), expected);
}

struct NoObserver final : LiquidationObserver {
  void loan_done(const LoanResult&) override {}
};

// A closed period is one no run may liquidate again; it is checked all the
// same, as it was before it closed.
TEST_P(CheckTest, AClosedPeriodIsCheckedAsAnOpenOne) {
  for (const auto& sql : {variable("I300", "MSP:TipInt", "A"), variable("I300", "MSP:NPer", "12")})
    db->execute(sql);
  const CheckOptions options{.period = kPeriod};
  const auto open = check_in_a_run(options, 2);
  NoObserver none;
  liquidate({.db = database_->db(), .period = kPeriod, .ask = nullptr}, none);
  close_period(database_->db(), kPeriod, "test");
  const auto closed = check_in_a_run(options, 2);
  EXPECT_EQ(closed, check(options));
  EXPECT_EQ(closed, open);
  EXPECT_TRUE(std::ranges::any_of(closed, [](const Finding& f) {
    return f.rule == "interest-exceeds-installment";
  })) << all_lines(closed);
}

// The demo payroll and loans of several blocks on both of its payroll types,
// spoilt here and there: a run's calls find what the calls one by one find,
// on one thread and on several.
TEST_P(CheckTest, ARunOverManyBlocksFindsWhatTheCallsOneByOneFind) {
  database_ = std::make_unique<TestDatabase>(GetParam());
  db = database_->open();
  testing::create_demo(*db);
  constexpr std::size_t kLoans = 1200;  // three blocks of each payroll type
  testing::add_loans(*db, kLoans, "MEN");
  testing::add_loans(*db, kLoans, "QUI");
  const auto men = [](std::size_t n) { return testing::loan_number(n, "MEN"); };
  for (const auto& sql : {
           fmt::format("UPDATE msp SET pag_interes = 'a' WHERE n_prestamo IN ('{}', '{}')", men(3),
                       men(700)),
           fmt::format("UPDATE msp SET cuota = 0, plazo = 0 WHERE n_prestamo = '{}'", men(512)),
           fmt::format("DELETE FROM saldo WHERE n_prestamo IN ('{}', '{}')", men(9), men(1100)),
           fmt::format("UPDATE msp SET i = 900 WHERE n_prestamo IN ('{}', '{}')", men(600),
                       testing::loan_number(40, "QUI")),
       })
    db->execute(sql);
  // A housing loan of the second block, whose call always reads its ledger.
  std::string failing;
  {
    const std::array<Value, 1> after{men(600)};
    auto found = db->query(
        "SELECT n_prestamo FROM msp WHERE clase = 'VIV' AND tipo_nomina = 'MEN' AND n_prestamo > "
        "$1 ORDER BY n_prestamo",
        after);
    ASSERT_TRUE(found->next());
    failing = found->text(0);
  }
  const std::array<Value, 1> params{failing};
  db->execute(
      "INSERT INTO lib (empleado, n_prestamo, fecha, codigo, valor, valor_menos, referencia) "
      "SELECT empleado, n_prestamo, '2024-01-05', 'ABONO', 1000, 0, 'X' FROM msp WHERE n_prestamo "
      "= $1",
      params);
  spoil_a_ledger_date(*db, failing);
  for (const char* period : {"2024-02-MEN", "2024-02-Q2"}) {
    SCOPED_TRACE(period);
    const CheckOptions options{.period = period};
    const auto expected = check(options);
    std::set<std::string> rules;
    for (const auto& f : expected) rules.insert(f.rule);
    EXPECT_TRUE(rules.contains("interest-exceeds-installment")) << all_lines(expected);
    if (std::string_view{period} == "2024-02-MEN") {
      for (const char* rule : {"pay-code", "no-term", "no-balance", "call-failed"})
        EXPECT_TRUE(rules.contains(rule)) << rule;
    }
    for (const unsigned threads : {1U, 4U}) {
      const auto found = check_in_a_run(options, threads);
      EXPECT_EQ(found, expected) << threads << " threads:\n" << all_lines(found);
    }
  }
}

}  // namespace
}  // namespace sqlhost
