// SPDX-License-Identifier: Apache-2.0
// A period's life through the `tavek` program, on both engines: liquidated,
// closed (its loans posted), reopened, and the next one added; a year of
// periods run one after another; and every refusal, each with its message,
// its exit status and the database left as it was.
#include "sqlhost/periods.h"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>
#include <span>
#include <sstream>
#include <thread>

#include "sqlhost/payroll_support.h"
#include "sqlhost/schema.h"
#include "sqlhost/test_support.h"

namespace sqlhost {
namespace {

using testing::Process;
using testing::run_tavek;
using testing::RunResult;
using testing::TestDatabase;
using testing::Times;

// The only MEN period a fresh demo payroll still has to post. The first month add_next_month()
// adds after it is 2024-03-MEN, so the codes written out in the tests count on this start.
constexpr const char* kFebruary = "2024-02-MEN";

// A loan's balance on its class's capital concept (none when it has no
// balance row), and the entry code that capital is booked under.
struct Capital {
  // An absent row and a balance of 0 are kept apart: nullopt equals only nullopt, so a close that
  // created a row for a loan that booked nothing would show up in the comparison.
  std::optional<double> balance;
  std::string entry_code;
  friend bool operator==(const Capital&, const Capital&) = default;
};

// Each test gets its own TestDatabase holding the demo payroll, on the engine given as the
// parameter. The helpers are public because the free setup functions further down, such as
// closed(), call them on a PeriodsTest& from outside the class.
class PeriodsTest : public ::testing::TestWithParam<Engine> {
 public:
  void SetUp() override {
    // GTEST_SKIP returns from SetUp at once, so no database is made, and googletest does not run
    // the body of a test skipped here.
    if (GetParam() == Engine::kPostgres && !testing::pg_cluster_uri())
      GTEST_SKIP() << "TAVEK_TEST_PG_URI is not set";
    fresh_demo();
  }

  // Also called in the middle of a test to start over. The new TestDatabase is constructed before
  // the assignment destroys the old one, and a reference taken from db() earlier no longer holds
  // afterwards.
  void fresh_demo() {
    database_ = std::make_unique<TestDatabase>(GetParam());
    const auto run = run_tavek({"init", "--db", db(), "--demo"});
    ASSERT_EQ(run.status, 0) << run.err;
  }

  const std::string& db() const { return database_->db(); }
  std::unique_ptr<Connection> connect() const { return database_->open(); }
  // Times are kept where a command must leave the database as it was or restore it, down to the
  // moments recorded. They are left out where two separate runs are compared, since each run
  // records its own.
  std::string dump_now(Times times = Times::kKept) const {
    return testing::dump(*connect(), times);
  }
  void sql(std::string_view statement) const { connect()->execute(statement); }

  // Returns the result without checking it, so that refusals can be examined; ok() is the variant
  // for commands that must succeed.
  RunResult tavek(std::string_view command, std::string_view period,
                  std::vector<std::string> more = {}) const {
    std::vector<std::string> args{std::string{command}, "--db", db(), "--period",
                                  std::string{period}};
    args.insert(args.end(), more.begin(), more.end());
    return run_tavek(args);
  }
  // Runs a command that must succeed.
  void ok(std::string_view command, std::string_view period) const {
    // A failed assertion here leaves only this helper, not the calling test, so failures reported
    // after it may follow from the first one.
    const auto run = tavek(command, period);
    ASSERT_EQ(run.status, 0) << command << " " << period << ": " << run.err;
  }
  // Adds the next monthly period and returns its code.
  std::string add_next_month() const {
    const auto run = run_tavek({"periods", "--db", db(), "--add-next", "MEN"});
    EXPECT_EQ(run.status, 0) << run.err;
    // The match holds iterators into run.out, which is alive until the return copies the code out.
    // EXPECT is used because googletest's ASSERT macros need a void function; with no match, the
    // code returned is an empty string.
    std::smatch code;
    const std::regex added{"Added period (\\S+) of payroll type MEN"};
    EXPECT_TRUE(std::regex_search(run.out, code, added)) << run.out;
    return code[1];
  }

  std::map<std::string, Capital> capital_of_loans() const {
    const auto c = connect();
    // The LEFT JOIN keeps a loan that has no balance row on its capital concept, with a null third
    // column. An inner join would drop it from the map, and the at() lookups of the callers would
    // throw. Balances the loan has on other concepts are left out by the join condition.
    auto rows = c->query(
        "SELECT msp.n_prestamo, cmp.cpto_k, saldo.saldo FROM msp JOIN cmp ON cmp.clase = "
        "msp.clase LEFT JOIN saldo ON saldo.n_prestamo = msp.n_prestamo AND saldo.concepto = "
        "cmp.cpto_k WHERE msp.tipo_nomina = 'MEN'");
    std::map<std::string, Capital> loans;
    while (rows->next()) {
      loans[rows->text(0)] = {
          .balance = rows->is_null(2) ? std::nullopt : std::optional<double>{rows->real(2)},
          .entry_code = std::string{entry_code(rows->text(1))}};
    }
    return loans;
  }

  // The capital entry of each loan in the period, by loan number.
  std::map<std::string, double> capital_entries(std::string_view period) const {
    // For periods of the type MEN only: the map holds just that type's loans, so at() would throw
    // std::out_of_range on an entry of another type's loan. A loan without a capital entry gets no
    // key, which is how callers recognise that its balance must stay put.
    const auto loans = capital_of_loans();
    std::map<std::string, double> capital;
    for (const auto& entry : testing::stored_entries(*connect(), period)) {
      if (entry.concept_code == loans.at(entry.n_prestamo).entry_code)
        capital[entry.n_prestamo] += entry.valor;
    }
    return capital;
  }

  // What each loan of the payroll type MEN booked in the period, as tavek
  // schedule names the amounts: by the concepts of its class.
  std::map<std::string, std::map<std::string, double>> booked(std::string_view period) const {
    const auto c = connect();
    auto rows = c->query(
        "SELECT msp.n_prestamo, cmp.cpto_i, cmp.cpto_k, cmp.cpto_adic FROM msp JOIN cmp ON "
        "cmp.clase = msp.clase WHERE msp.tipo_nomina = 'MEN'");
    std::map<std::string, std::map<std::string, std::string>> roles;  // loan -> code -> role
    while (rows->next()) {
      auto& of_loan = roles[rows->text(0)];
      const char* names[] = {"interest", "capital", "surcharge"};
      // Columns 1 to 3 of the query line up with names[0] to names[2]: column 2, cpto_k, gives
      // "capital". A class may lack one of the concepts, and a concept may have no entry code;
      // neither gets a role.
      for (int column = 1; column <= 3; ++column) {
        if (rows->is_null(column)) continue;
        const auto code = std::string{entry_code(rows->text(column))};
        if (!code.empty()) of_loan[code] = names[column - 1];
      }
    }
    std::map<std::string, std::map<std::string, double>> amounts;
    // Both at() calls throw on an entry whose loan or concept code is not expected, so a stray
    // entry fails the test rather than being left out of the sums. Entries of the same loan and
    // role add up.
    for (const auto& entry : testing::stored_entries(*c, period))
      amounts[entry.n_prestamo][roles.at(entry.n_prestamo).at(entry.concept_code)] += entry.valor;
    return amounts;
  }

  // Owns the database under test; fresh_demo() replaces it. The helpers go through this pointer at
  // each call, so they follow the replacement.
  std::unique_ptr<TestDatabase> database_;
};

INSTANTIATE_TEST_SUITE_P(Sqlite, PeriodsTest, ::testing::Values(Engine::kSqlite),
                         testing::EngineName{});
INSTANTIATE_TEST_SUITE_P(Pg, PeriodsTest, ::testing::Values(Engine::kPostgres),
                         testing::EngineName{});

TEST_P(PeriodsTest, ClosingPostsTheCapitalEntriesAndReopeningPutsEveryTableBack) {
  ok("liquidate", kFebruary);
  // Taken with its times, because reopening must bring back this very state, the recorded moments
  // of the liquidation included.
  const auto liquidated = dump_now();
  const auto before = capital_of_loans();
  const auto loans_before = testing::loans(*connect());
  const auto capital = capital_entries(kFebruary);
  // Without a single capital entry the loop below would only check balances that stay the same,
  // and the test would prove little.
  ASSERT_FALSE(capital.empty());

  const auto closed = tavek("close", kFebruary);
  ASSERT_EQ(closed.status, 0) << closed.err;
  EXPECT_NE(closed.out.find(fmt::format("Closed period {}", kFebruary)), std::string::npos)
      << closed.out;

  // Each balance falls by exactly the capital entry its loan booked, and by
  // nothing else; a loan that booked none keeps its balance.
  const auto after = capital_of_loans();
  const auto loans_after = testing::loans(*connect());
  for (const auto& [loan, was] : before) {
    SCOPED_TRACE(loan);
    const auto booked = capital.find(loan);
    if (booked == capital.end()) {
      EXPECT_EQ(after.at(loan), was);
      continue;
    }
    // The exact comparison is meant: the expected value comes from the same subtraction on the
    // same doubles. A missing balance counts as 0 before the close, but one still missing after it
    // equals no number and fails.
    EXPECT_EQ(after.at(loan).balance, was.balance.value_or(0) - booked->second);
    // The installment deducted moves the last deduction date on.
    const auto moved = loans_after.at(loan).F_Ult_Dscto;
    EXPECT_GT(moved, loans_before.at(loan).F_Ult_Dscto);
  }
  const auto periods = run_tavek({"periods", "--db", db()});
  ASSERT_EQ(periods.status, 0) << periods.err;
  // The two \S+ stand for times that differ from run to run. The rest is fixed by the demo:
  // February 2024 ends on the 29th, and 24 loans were liquidated.
  EXPECT_TRUE(std::regex_search(periods.out,
                                std::regex{"2024-02-MEN +MEN +2024-02-01 +2024-02-29 +closed "
                                           "\\S+ by tavek [0-9.]+; liquidated \\S+: 24 loans"}))
      << periods.out;

  // This dump is compared with one taken after a second close, which has a time of its own, so the
  // times are left out.
  const auto posted = dump_now(Times::kLeftOut);
  const auto reopened = tavek("reopen", kFebruary);
  ASSERT_EQ(reopened.status, 0) << reopened.err;
  // Compared with the times in, against the dump made before the close: no trace of the close may
  // remain in the tables.
  EXPECT_TRUE(testing::same_tables(liquidated, dump_now()));
  // Closed again, it posts the same.
  ok("close", kFebruary);
  EXPECT_TRUE(testing::same_tables(posted, dump_now(Times::kLeftOut)));
}

TEST_P(PeriodsTest, AYearOfMonthsLiquidatedAndClosedMovesTheBalancesDownPeriodByPeriod) {
  auto period = std::string{kFebruary};
  auto balances = capital_of_loans();
  // Each loan's schedule of the year, made before the first close (one with
  // no balance row on its capital concept has none: the program refuses it).
  std::map<std::string, nlohmann::json> schedules;
  // The schedules are forecasts from the opening balances. As they are all made before any period
  // is posted, the months below test twelve steps of the forecast against what the runs really
  // store.
  for (const auto& [loan, capital] : balances) {
    if (!capital.balance) continue;
    const auto run = run_tavek(
        {"schedule", "--db", db(), "--loan", loan, "--periods", "12", "--format", "json"});
    ASSERT_EQ(run.status, 0) << loan << ": " << run.err;
    schedules[loan] = nlohmann::json::parse(run.out);
  }
  // Guards against a demo in which nearly every loan is skipped above, which would leave the
  // comparison with the schedules empty.
  ASSERT_GT(schedules.size(), 20U);
  std::vector<std::string> periods;
  // Month 0 is 2024-02-MEN and month 11 is 2025-01-MEN. Each round liquidates, reads the entries,
  // closes, and only then adds the next period, because a period cannot be closed while an earlier
  // one of its type is open.
  for (int month = 0; month < 12; ++month) {
    SCOPED_TRACE(period);
    periods.push_back(period);
    ok("liquidate", period);
    // Read from the stored entries before the close, so the expected fall of each balance comes
    // from the liquidation and not from what the close wrote.
    const auto capital = capital_entries(period);
    ok("close", period);
    const auto now = capital_of_loans();
    std::size_t fell = 0;
    for (const auto& [loan, was] : balances) {
      SCOPED_TRACE(loan);
      const auto booked = capital.find(loan);
      if (booked == capital.end()) {
        EXPECT_EQ(now.at(loan), was);
      } else {
        // The strict comparison also asks that the capital entry be positive; the subtraction
        // alone would hold for an entry of 0 too.
        EXPECT_LT(*now.at(loan).balance, was.balance.value_or(0));
        EXPECT_EQ(*now.at(loan).balance, was.balance.value_or(0) - booked->second);
        ++fell;
      }
    }
    // A floor on the loans that really paid capital this month, so that a run booking next to
    // nothing cannot pass on unchanged balances.
    EXPECT_GT(fell, 10U);
    // The schedule said so: the same amounts, bit for bit, as stored.
    const auto amounts = booked(period);
    for (const auto& [loan, rows] : schedules) {
      SCOPED_TRACE(loan);
      // The schedule has a row for each period from the first one on, so the month counter is the
      // row index: month 2 must be the row whose periodo is 2024-04-MEN.
      const auto& row = rows.at(static_cast<std::size_t>(month));
      EXPECT_EQ(row.at("periodo"), period);
      const auto found = amounts.find(loan);
      for (const char* part : {"interest", "capital", "surcharge"}) {
        // A schedule row has each of the three parts, while the stored entries leave out what was
        // not booked. A missing loan or part is therefore read as 0.
        const double stored =
            found == amounts.end() || !found->second.contains(part) ? 0 : found->second.at(part);
        // fmt's "{}" prints the shortest text that reads back as the same double, so equal texts
        // mean equal values without a tolerance. It is stricter than == in one case: -0 prints as
        // "-0" and 0 as "0".
        EXPECT_EQ(fmt::format("{}", row.at(part).get<double>()), fmt::format("{}", stored)) << part;
      }
      // Dereferencing is sound here because a schedule exists only for loans that had a balance
      // row at the start.
      EXPECT_EQ(fmt::format("{}", row.at("balance").get<double>()),
                fmt::format("{}", *now.at(loan).balance));
    }
    // The balances just posted are the starting point of the next month. The last round adds no
    // period, so the year ends on a closed one.
    balances = now;
    if (month < 11) period = add_next_month();
  }
  EXPECT_EQ(periods.back(), "2025-01-MEN");
  // Not the same amounts twice: each month's entries are its own.
  EXPECT_NE(testing::stored_entries(*connect(), periods[0]),
            testing::stored_entries(*connect(), periods[1]));

  const auto year = dump_now(Times::kLeftOut);
  // Only the last closed period of a type can be reopened, so the round trip at the end of the
  // year is made on 2025-01-MEN.
  ok("reopen", periods.back());
  ok("close", periods.back());
  EXPECT_TRUE(testing::same_tables(year, dump_now(Times::kLeftOut)));
}

// Each refusal: what is set up on a fresh demo payroll, the command, its
// exit status and a part of its message; nothing is written.
struct Refusal {
  const char* name;
  // A std::function rather than a function pointer, since liquidated_then() returns a lambda that
  // captures its statement. It runs after fresh_demo() and may change the database freely; the
  // state it leaves is what the refused command must not alter.
  std::function<void(PeriodsTest&)> setup;
  const char* command;
  const char* period;
  // The cases use four: 6 for a period that does not exist, 9 for one whose state or place in the
  // order forbids the command, 10 for data changed since the liquidation or the close, and 1 for
  // writes that fail.
  int status;
  const char* message;
};

void liquidated(PeriodsTest& t) { t.ok("liquidate", kFebruary); }
void closed(PeriodsTest& t) {
  liquidated(t);
  t.ok("close", kFebruary);
}
// The statement is captured by copy because the returned function runs long after this call has
// ended.
std::function<void(PeriodsTest&)> liquidated_then(std::string statement) {
  return [statement](PeriodsTest& t) {
    liquidated(t);
    t.sql(statement);
  };
}
// Liquidated, then the loan fields the close is to write for loan P24001
// made ones that msp refuses (a close writes them as it checks the rest):
// no check of a close looks at them.
void liquidated_with_unwritable_posting(PeriodsTest& t) {
  liquidated(t);
  // Each engine needs its own bad value. A PostgreSQL number column takes 'NaN' but no other word,
  // while SQLite can keep a text in a numeric column. Either way the value goes into
  // contabilizacion and fails only when the close carries it over to msp.
  t.sql(fmt::format("UPDATE contabilizacion SET cuota_despues = {} WHERE n_prestamo = 'P24001'",
                    t.GetParam() == Engine::kPostgres ? "'NaN'" : "'none'"));
}

TEST_P(PeriodsTest, EachRefusalSaysWhyAndWritesNothing) {
  const auto march = [](PeriodsTest& t) {
    closed(t);
    EXPECT_EQ(t.add_next_month(), "2024-03-MEN");
    t.ok("liquidate", "2024-03-MEN");
    t.ok("close", "2024-03-MEN");
  };
  const Refusal refusals[] = {
      {"a period never liquidated", [](PeriodsTest&) {}, "close", kFebruary, 9,
       "period 2024-02-MEN has not been liquidated"},
      {"a period closed already", closed, "close", kFebruary, 9,
       "period 2024-02-MEN is closed already"},
      {"a period that does not exist", [](PeriodsTest&) {}, "close", "2024-13-MEN", 6,
       "the period \"2024-13-MEN\" does not exist"},
      {"an earlier period still open",
       [](PeriodsTest& t) {
         EXPECT_EQ(t.add_next_month(), "2024-03-MEN");
         t.ok("liquidate", "2024-03-MEN");
       },
       "close", "2024-03-MEN", 9,
       "period 2024-02-MEN of payroll type MEN, before 2024-03-MEN, is still open"},
      {"a balance changed",
       liquidated_then("UPDATE saldo SET saldo = 750000 WHERE n_prestamo = "
                       "'P24003' AND concepto = 'K300'"),
       "close", kFebruary, 10, "loan P24003: balance 1912500 at liquidation, 750000 now"},
      {"a loan changed", liquidated_then("UPDATE msp SET plazo = 7300 WHERE n_prestamo = 'P24004'"),
       "close", kFebruary, 10, "loan P24004: its row in msp changed since liquidation"},
      {"a posted field changed",
       liquidated_then("UPDATE msp SET f_ult_int = '2024-01-15' WHERE n_prestamo = 'P24002'"),
       "close", kFebruary, 10,
       "loan P24002: msp.f_ult_int 2024-01-31 at liquidation, 2024-01-15 now"},
      {"a loan added",
       liquidated_then("INSERT INTO msp (empleado, n_prestamo, clase, tipo_nomina, f_prestamo, "
                       "amortizacion) VALUES ('E0101', 'P29999', 'VIV', 'MEN', '2023-01-15', 30)"),
       "close", kFebruary, 10, "loan P29999: added to the payroll since liquidation"},
      {"a loan gone to another payroll",
       liquidated_then("UPDATE msp SET tipo_nomina = 'QUI' WHERE n_prestamo = 'P24005'"), "close",
       kFebruary, 10, "loan P24005: its row in msp changed since liquidation"},
      {"the ledger changed",
       liquidated_then("INSERT INTO lib (empleado, n_prestamo, fecha, codigo, valor, valor_menos, "
                       "referencia) VALUES ('E0101', 'P24001', '2024-02-10', 'ABONO', 1000, 0, "
                       "'')"),
       "close", kFebruary, 10, "the ledger of the payroll's loans changed"},
      {"a run parameter changed",
       liquidated_then("INSERT INTO parametro (tipo_nomina, nombre, valor) VALUES ('MEN', "
                       "'MSP:Otro', 'D')"),
       "close", kFebruary, 10, "the run parameters of the payroll type changed"},
      {"a concept variable changed",
       liquidated_then("INSERT INTO variable_concepto (concepto, variable, valor) VALUES "
                       "('I100', 'MSP:TAVEK', '1')"),
       "close", kFebruary, 10, "the concept variables changed"},
      {"a class changed", liquidated_then("UPDATE cmp SET vlr_i_exc = vlr_i_exc + 1"), "close",
       kFebruary, 10, "the classes of the payroll's loans changed"},
      {"the payroll type changed",
       liquidated_then("UPDATE tnm SET dias_p = 31 WHERE tipo_nomina = 'MEN'"), "close", kFebruary,
       10, "the payroll type changed"},
      {"the period's dates changed",
       liquidated_then("UPDATE cpr SET f_fin = '2024-02-28' WHERE periodo = '2024-02-MEN'"),
       "close", kFebruary, 10, "the period's payroll type or dates changed"},
      // The entries are what the payroll deducts: a close posts only the
      // entries the run wrote, as the run wrote them.
      {"a loan's entries deleted",
       liquidated_then("DELETE FROM liquidacion WHERE n_prestamo = 'P24001'"), "close", kFebruary,
       10,
       "loan P24001: its entries were deleted since liquidation\nliquidate the period again, "
       "then close it"},
      {"one entry of a loan deleted",
       liquidated_then("DELETE FROM liquidacion WHERE n_prestamo = 'P24002' AND orden = 2"),
       "close", kFebruary, 10, "loan P24002: its entries changed since liquidation"},
      {"an entry's amount edited",
       liquidated_then(
           "UPDATE liquidacion SET valor = valor + 0.01 WHERE n_prestamo = 'P24002' AND orden = 1"),
       "close", kFebruary, 10, "loan P24002: its entries changed since liquidation"},
      {"an entry's concept edited",
       liquidated_then(
           "UPDATE liquidacion SET concepto = 'X999' WHERE n_prestamo = 'P24003' AND orden = 1"),
       "close", kFebruary, 10, "loan P24003: its entries changed since liquidation"},
      {"an entry added to a loan's",
       liquidated_then("INSERT INTO liquidacion (periodo, n_prestamo, orden, empleado, concepto, "
                       "valor) VALUES ('2024-02-MEN', 'P24006', 3, 'E0107', 'K100', 1)"),
       "close", kFebruary, 10, "loan P24006: its entries changed since liquidation"},
      {"an entry of a loan that had none",
       liquidated_then("INSERT INTO liquidacion (periodo, n_prestamo, orden, empleado, concepto, "
                       "valor) VALUES ('2024-02-MEN', 'P24004', 1, 'E0122', 'K100', 1)"),
       "close", kFebruary, 10, "loan P24004: entries added since liquidation, which wrote it none"},
      {"an entry of a loan of another payroll type",
       liquidated_then("INSERT INTO liquidacion (periodo, n_prestamo, orden, empleado, concepto, "
                       "valor) VALUES ('2024-02-MEN', 'P24013', 1, 'E0127', 'K100', 1)"),
       "close", kFebruary, 10,
       "loan P24013: entries added since liquidation, which did not liquidate it"},
      {"a posting's digest of its loan's entries made no digest",
       liquidated_then(
           "UPDATE contabilizacion SET huella_asientos = 'none' WHERE n_prestamo = 'P24005'"),
       "close", kFebruary, 10, "loan P24005: its entries changed since liquidation"},
      {"an entry edited once the period was reopened",
       [](PeriodsTest& t) {
         closed(t);
         t.ok("reopen", kFebruary);
         t.sql("UPDATE liquidacion SET valor = 0 WHERE n_prestamo = 'P24001' AND orden = 1");
       },
       "close", kFebruary, 10, "loan P24001: its entries changed since liquidation"},
      {"the close's writes failing", liquidated_with_unwritable_posting, "close", kFebruary, 1,
       "cuota"},
      {"the close's writes failing, and a balance changed: the change is told",
       [](PeriodsTest& t) {
         liquidated_with_unwritable_posting(t);
         t.sql("UPDATE saldo SET saldo = 750000 WHERE n_prestamo = 'P24003' AND concepto = 'K300'");
       },
       "close", kFebruary, 10, "loan P24003: balance 1912500 at liquidation, 750000 now"},
      {"reopening a period not closed", liquidated, "reopen", kFebruary, 9,
       "period 2024-02-MEN is not closed"},
      {"reopening a period before the last closed", march, "reopen", kFebruary, 9,
       "period 2024-02-MEN is not the last closed period of payroll type MEN: 2024-03-MEN is"},
      {"reopening over a balance changed since the close",
       [](PeriodsTest& t) {
         closed(t);
         t.sql("UPDATE saldo SET saldo = 1 WHERE n_prestamo = 'P24001' AND concepto = 'K100'");
       },
       "reopen", kFebruary, 10, "loan P24001: balance 27702178 as closed, 1 now"},
      {"liquidating a closed period", closed, "liquidate", kFebruary, 9,
       "period 2024-02-MEN is closed (on "},
      {"liquidating a period before the last closed",
       [](PeriodsTest& t) {
         closed(t);
         t.sql(
             "INSERT INTO cpr (periodo, tipo_nomina, f_ini, f_fin) VALUES ('2024-01-MEN', 'MEN', "
             "'2024-01-01', '2024-01-31')");
       },
       "liquidate", "2024-01-MEN", 9,
       "period 2024-01-MEN ends on 2024-01-31, not after period 2024-02-MEN of payroll type MEN"},
  };
  for (const auto& refusal : refusals) {
    SCOPED_TRACE(refusal.name);
    fresh_demo();
    refusal.setup(*this);
    const auto before = dump_now();
    const auto run = tavek(refusal.command, refusal.period);
    EXPECT_EQ(run.status, refusal.status) << run.err;
    EXPECT_NE(run.err.find(refusal.message), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("nothing"), std::string::npos) << run.err;
    EXPECT_TRUE(testing::same_tables(before, dump_now()));
  }
}

// Changes of every kind at once are told together, in this order, and at
// most five loans of each kind, in loan order: here every loan of the
// payroll changed, every balance moved, every entry's amount, and loans
// were added in a class of their own, which changes the classes of the
// payroll's loans.
TEST_P(PeriodsTest, ManyChangesAreToldTogetherFiveLoansOfEachKindAtMost) {
  liquidated(*this);
  sql("INSERT INTO cmp (clase, nombre) VALUES ('NUE', 'Nueva')");
  for (int loan = 29991; loan <= 29997; ++loan)
    sql(
        fmt::format("INSERT INTO msp (empleado, n_prestamo, clase, tipo_nomina, f_prestamo, "
                    "amortizacion) VALUES ('E0101', 'P{}', 'NUE', 'MEN', '2023-01-15', 30)",
                    loan));
  sql("UPDATE msp SET plazo = plazo + 1 WHERE tipo_nomina = 'MEN' AND clase <> 'NUE'");
  sql("UPDATE saldo SET saldo = saldo + 1 WHERE n_prestamo IN (SELECT n_prestamo FROM msp WHERE "
      "tipo_nomina = 'MEN')");
  sql("UPDATE liquidacion SET valor = valor + 1");
  const auto before = dump_now();
  const auto run = tavek("close", kFebruary);
  EXPECT_EQ(run.status, 10) << run.err;
  constexpr std::string_view kChanges =
      "and the database has changed since:\n"
      "  the classes of the payroll's loans changed\n"
      "  loan P24001: balance 28000000 at liquidation, 28000001 now\n"
      "  loan P24002: balance 15600000 at liquidation, 15600001 now\n"
      "  loan P24003: balance 1912500 at liquidation, 1912501 now\n"
      "  loan P24004: balance 1250000 at liquidation, 1250001 now\n"
      "  loan P24005: balance 0 at liquidation, 1 now\n"
      "  and more loans\n"
      "  loan P24001: its row in msp changed since liquidation\n"
      "  loan P24002: its row in msp changed since liquidation\n"
      "  loan P24003: its row in msp changed since liquidation\n"
      "  loan P24004: its row in msp changed since liquidation\n"
      "  loan P24005: its row in msp changed since liquidation\n"
      "  and more loans changed\n"
      "  loan P24001: its entries changed since liquidation\n"
      "  loan P24002: its entries changed since liquidation\n"
      "  loan P24003: its entries changed since liquidation\n"
      "  loan P24006: its entries changed since liquidation\n"
      "  loan P24007: its entries changed since liquidation\n"
      "  and more loans whose entries changed\n"
      "  loan P29991: added to the payroll since liquidation\n"
      "  loan P29992: added to the payroll since liquidation\n"
      "  loan P29993: added to the payroll since liquidation\n"
      "  loan P29994: added to the payroll since liquidation\n"
      "  loan P29995: added to the payroll since liquidation\n"
      "  and more loans added\n"
      "liquidate the period again, then close it";
  EXPECT_NE(run.err.find(kChanges), std::string::npos) << run.err;
  EXPECT_TRUE(testing::same_tables(before, dump_now()));
}

// A close checks on threads and connections of their own while it writes
// (in this process, where the thread sanitizer sees them): what it counts
// is the period's postings, and a refusal leaves nothing written.
TEST_P(PeriodsTest, ThreadsOfACloseCountThePostingsAndARefusalWritesNothing) {
  liquidated(*this);
  sql("UPDATE saldo SET saldo = 1 WHERE n_prestamo = 'P24001' AND concepto = 'K100'");
  const auto before = dump_now();
  // Called directly and not through the program, so the refusal arrives as an exception type;
  // through the program the same change gives exit status 10.
  EXPECT_THROW(close_period(db(), kFebruary, "test"), StalePeriodError);
  EXPECT_TRUE(testing::same_tables(before, dump_now()));

  // Putting back the balance the liquidation read is enough to close without a new run: the check
  // compares values, not whether a row was written to in between.
  sql("UPDATE saldo SET saldo = 28000000 WHERE n_prestamo = 'P24001' AND concepto = 'K100'");
  const auto count = [&](std::string_view which) {
    auto rows = connect()->query(fmt::format(
        "SELECT count(*) FROM contabilizacion WHERE periodo = '{}'{}", kFebruary, which));
    rows->next();
    return static_cast<std::size_t>(rows->integer(0));
  };
  const auto closed = close_period(db(), kFebruary, "test");
  EXPECT_EQ(closed.loans, count(""));
  EXPECT_EQ(closed.balances_moved, count(" AND capital > 0"));
  // Some loans pay capital and some do not, so the two counts differ. Without these bounds, a
  // close that returned the same number for both could pass.
  EXPECT_GT(closed.balances_moved, 0U);
  EXPECT_LT(closed.balances_moved, closed.loans);
}

TEST_P(PeriodsTest, AddingTheNextPeriodFollowsThePayrollTypeAndRefusesWhatDoesNotFit) {
  // The fortnight after the demo's second half of February.
  const auto added = run_tavek({"periods", "--db", db(), "--add-next", "QUI"});
  ASSERT_EQ(added.status, 0) << added.err;
  EXPECT_NE(added.out.find("Added period 2024-03-Q1 of payroll type QUI: 2024-03-01 to "
                           "2024-03-15, after 2024-02-Q2."),
            std::string::npos)
      << added.out;
  const auto named = run_tavek({"periods", "--db", db(), "--add-next", "MEN", "--code", "MARZO"});
  ASSERT_EQ(named.status, 0) << named.err;
  EXPECT_NE(named.out.find("Added period MARZO of payroll type MEN: 2024-03-01 to 2024-03-31"),
            std::string::npos)
      << named.out;

  const struct {
    const char* name;
    std::vector<std::string> args;
    const char* message;
  } refusals[] = {
      {"a code in use",
       {"--add-next", "MEN", "--code", "2024-03-Q1"},
       "the code 2024-03-Q1 is taken"},
      {"a code too long", {"--add-next", "MEN", "--code", "2024-04-MENSUAL"}, "2024-04-MENSUAL"},
      {"no such payroll type", {"--add-next", "XYZ"}, "there is no payroll type \"XYZ\""},
  };
  for (const auto& refusal : refusals) {
    SCOPED_TRACE(refusal.name);
    const auto before = dump_now();
    std::vector<std::string> args{"periods", "--db", db()};
    args.insert(args.end(), refusal.args.begin(), refusal.args.end());
    const auto run = run_tavek(args);
    EXPECT_EQ(run.status, 6) << run.err;
    EXPECT_NE(run.err.find(refusal.message), std::string::npos) << run.err;
    EXPECT_TRUE(testing::same_tables(before, dump_now()));
  }
  const auto usage = run_tavek({"periods", "--db", db(), "--code", "X"});
  EXPECT_EQ(usage.status, 2) << usage.err;
}

// The list goes by payroll type, then by date, whatever the codes: a code
// that sorts first is listed where its dates put it.
TEST_P(PeriodsTest, TheListGoesByPayrollTypeThenDate) {
  for (const char* code : {"1-MARZO", "0-ABRIL"}) {
    const auto added = run_tavek({"periods", "--db", db(), "--add-next", "MEN", "--code", code});
    ASSERT_EQ(added.status, 0) << added.err;
  }
  const auto run = run_tavek({"periods", "--db", db()});
  ASSERT_EQ(run.status, 0) << run.err;
  std::vector<std::string> listed;
  std::istringstream lines{run.out};
  for (std::string line; std::getline(lines, line);)
    listed.push_back(line.substr(0, line.find(' ')));
  const std::vector<std::string> wanted{"periodo", "2024-02-MEN", "1-MARZO", "0-ABRIL"};
  ASSERT_GE(listed.size(), wanted.size()) << run.out;
  EXPECT_TRUE(std::ranges::equal(wanted, std::span{listed}.first(wanted.size()))) << run.out;
  // The fortnights follow, after every month.
  std::istringstream rest{run.out};
  std::size_t fortnights = 0;
  for (std::string line; std::getline(rest, line);)
    if (line.find(" QUI ") != std::string::npos) ++fortnights;
  EXPECT_EQ(fortnights, listed.size() - wanted.size()) << run.out;
  EXPECT_GT(fortnights, 0U) << run.out;
}

// Adders of periods at the same time, each a process of its own: each reads
// the periods the one before it added, so no two take the same dates, and
// one that asks for a code taken meanwhile is refused in the program's words.
TEST_P(PeriodsTest, AddersAtTheSameTimeFollowOneAnotherAndALoserIsRefused) {
  const struct {
    const char* name;
    std::vector<std::string> codes;  // the --code of each adder; empty: none
    std::size_t added;               // how many of the adders add a period
  } rounds[] = {
      {"codes made from the dates", {"", "", "", ""}, 4},
      {"a code of each adder's own", {"Q1-1", "Q1-2", "Q1-3", "Q1-4"}, 4},
      {"one code for all", {"SAME", "SAME", "SAME", "SAME"}, 1},
  };
  for (const auto& round : rounds) {
    SCOPED_TRACE(round.name);
    fresh_demo();
    std::vector<RunResult> runs(round.codes.size());
    {
      std::vector<std::jthread> adders;
      for (std::size_t n = 0; n < runs.size(); ++n) {
        adders.emplace_back([&, n] {
          std::vector<std::string> args{"periods", "--db", db(), "--add-next", "QUI"};
          if (!round.codes[n].empty()) args.insert(args.end(), {"--code", round.codes[n]});
          runs[n] = run_tavek(args);
        });
      }
    }
    std::size_t added = 0;
    for (const auto& run : runs) {
      if (run.status == 0) {
        ++added;
        continue;
      }
      EXPECT_EQ(run.status, 6) << run.err;
      EXPECT_NE(run.err.find("the code SAME is taken by period SAME"), std::string::npos)
          << run.err;
      EXPECT_NE(run.err.find("nothing was written"), std::string::npos) << run.err;
    }
    EXPECT_EQ(added, round.added);
    // The fortnights follow one another from the demo's last one, 2024-02-Q2.
    std::vector<std::string> firsts;
    std::optional<host::DaySerial> last_end;
    for (const auto& p : list_periods(*connect(), "QUI")) {
      if (last_end) {
        EXPECT_GT(p.dates.F_Ini, *last_end) << p.code;
      }
      last_end = p.dates.F_Fin;
      firsts.push_back(host::format_iso_date(p.dates.F_Ini));
    }
    const std::vector<std::string> made{"2024-03-01", "2024-03-16", "2024-04-01", "2024-04-16"};
    ASSERT_GE(firsts.size(), round.added);
    EXPECT_TRUE(
        std::ranges::equal(std::span{made}.first(round.added), std::span{firsts}.last(round.added)))
        << fmt::format("{}", fmt::join(firsts, " "));
  }
}

// An adder held just before its commit, with its period added: the next
// adder waits for it, then follows its period, or is refused when it asks
// for the code the first one took.
TEST_P(PeriodsTest, AnAdderWaitsForTheOneBeforeItToCommit) {
  if (!TAVEK_TEST_HOOKS) GTEST_SKIP() << "the program of this build has no test hooks";
  const struct {
    const char* name;
    const char* second_code;
    int status;
    const char* second_first_day;  // of the period the second adds
  } cases[] = {
      {"codes of their own", "Q1-B", 0, "2024-03-16"},
      {"the same code", "Q1-A", 6, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fresh_demo();
    auto held = testing::tavek({"periods", "--db", db(), "--add-next", "QUI", "--code", "Q1-A"});
    held.env.push_back("TAVEK_TEST_STOP_AT_COMMIT=1");
    Process first{held};
    ASSERT_TRUE(first.wait_stopped()) << first.wait().err;
    Process second{
        testing::tavek({"periods", "--db", db(), "--add-next", "QUI", "--code", c.second_code})};
    // The second has read the periods by now unless something holds it.
    std::this_thread::sleep_for(std::chrono::milliseconds{500});
    first.resume();
    const auto added = first.wait();
    ASSERT_EQ(added.exit_status, 0) << added.err;
    const auto next = second.wait();
    EXPECT_EQ(next.exit_status, c.status) << next.err;
    std::vector<std::pair<std::string, std::string>> periods;
    for (const auto& p : list_periods(*connect(), "QUI"))
      periods.emplace_back(p.code, host::format_iso_date(p.dates.F_Ini));
    std::vector<std::pair<std::string, std::string>> wanted{{"2024-02-Q2", "2024-02-16"},
                                                            {"Q1-A", "2024-03-01"}};
    if (c.second_first_day != nullptr) {
      wanted.emplace_back(c.second_code, c.second_first_day);
    } else {
      EXPECT_NE(next.err.find("tavek periods: period Q1-A (2024-03-16 to 2024-03-31): the code "
                              "Q1-A is taken by period Q1-A (2024-03-01 to 2024-03-15)"),
                std::string::npos)
          << next.err;
    }
    EXPECT_EQ(periods, wanted);
  }
}

TEST_P(PeriodsTest, ThePeriodsStillToBePostedAreThoseAfterTheLastClosedOne) {
  const auto codes = [](const std::vector<PeriodStatus>& periods) {
    std::vector<std::string> all;
    for (const auto& p : periods) all.push_back(p.code);
    return all;
  };
  EXPECT_EQ(codes(periods_to_post(*connect(), "MEN")), std::vector<std::string>{kFebruary});
  ok("liquidate", kFebruary);
  ok("close", kFebruary);
  EXPECT_EQ(add_next_month(), "2024-03-MEN");
  EXPECT_EQ(add_next_month(), "2024-04-MEN");
  // Leaves one period of each kind to post: March liquidated, April still open.
  ok("liquidate", "2024-03-MEN");
  // A period of the type from before the last closed one is never posted.
  sql("INSERT INTO cpr (periodo, tipo_nomina, f_ini, f_fin) VALUES ('2024-01-MEN', 'MEN', "
      "'2024-01-01', '2024-01-31')");

  const auto c = connect();
  const auto to_post = periods_to_post(*c, "MEN");
  EXPECT_EQ(codes(to_post), (std::vector<std::string>{"2024-03-MEN", "2024-04-MEN"}));
  // Stops the test before the elements are indexed if the list is shorter than expected.
  ASSERT_EQ(to_post.size(), 2U);
  EXPECT_EQ(to_post[0].state, PeriodState::kLiquidated);
  EXPECT_EQ(to_post[0].loans, 24U);
  EXPECT_EQ(to_post[0].entries, testing::stored_entries(*c, "2024-03-MEN").size());
  EXPECT_EQ(to_post[1].state, PeriodState::kOpen);
  EXPECT_EQ(codes(periods_to_post(*c, "QUI")), std::vector<std::string>{"2024-02-Q2"});

  const auto all = list_periods(*c, "MEN");
  // January was inserted last but is listed first, so the order follows the periods' dates and not
  // their insertion.
  EXPECT_EQ(codes(all),
            (std::vector<std::string>{"2024-01-MEN", kFebruary, "2024-03-MEN", "2024-04-MEN"}));
  EXPECT_EQ(all[1].state, PeriodState::kClosed);
  EXPECT_FALSE(all[1].closed_at.empty());
  EXPECT_FALSE(all[1].closed_by.empty());
  // Without a type the list covers the whole payroll: the four MEN periods and 2024-02-Q2 of QUI.
  EXPECT_EQ(list_periods(*c).size(), 5U);
}

TEST_P(PeriodsTest, AVersionThreeDatabaseIsUpgradedInPlaceAndItsPeriodsCanBeClosed) {
  const auto current = dump_now();
  {
    // Turns the fresh database into an old one by removing the tables that runs write to and
    // setting the version back. The block ends the connection before the program opens the
    // database.
    const auto c = connect();
    for (const auto& table : run_tables()) c->execute(fmt::format("DROP TABLE {}", table.name));
    c->execute("UPDATE schema_version SET version = 3");
  }
  // An old schema is refused with status 1 and a hint, not upgraded on the fly; only init
  // upgrades.
  const auto stale = tavek("liquidate", kFebruary);
  EXPECT_EQ(stale.status, 1);
  EXPECT_NE(stale.err.find("upgrade it with tavek init"), std::string::npos) << stale.err;
  // Run without --demo, so the demo rows compared next are those that were there before and not
  // newly loaded ones.
  const auto init = run_tavek({"init", "--db", db()});
  ASSERT_EQ(init.status, 0) << init.err;
  EXPECT_NE(init.out.find("Upgraded the payroll schema"), std::string::npos) << init.out;
  EXPECT_TRUE(testing::same_tables(current, dump_now()));
  ok("liquidate", kFebruary);
  ok("close", kFebruary);
}

// A liquidated period of a version 7 database, whose entries and postings
// were plain tables, can be run again and closed once `tavek init` has
// partitioned them: the run puts its partition in place of the one the
// upgrade made.
TEST_P(PeriodsTest, AVersionSevenDatabasesLiquidatedPeriodRunsAgainAndClosesOnceUpgraded) {
  ok("liquidate", kFebruary);
  const auto liquidated = dump_now(Times::kLeftOut);
  // The postings as the upgrade leaves them: with no digest of the loans'
  // entries, which version 7 did not keep.
  sql("UPDATE contabilizacion SET huella_asientos = ''");
  const auto upgraded = dump_now(Times::kLeftOut);
  {
    const auto c = connect();
    testing::unpartition_period_tables(*c);
    testing::drop_entry_digests(*c);
    c->execute("UPDATE schema_version SET version = 7");
  }
  const auto init = run_tavek({"init", "--db", db()});
  ASSERT_EQ(init.status, 0) << init.err;
  EXPECT_NE(init.out.find("Upgraded the payroll schema"), std::string::npos) << init.out;
  EXPECT_EQ(dump_now(Times::kLeftOut), upgraded);
  ok("liquidate", kFebruary);
  EXPECT_EQ(dump_now(Times::kLeftOut), liquidated);
  ok("close", kFebruary);
}

// A period liquidated in a version 9 database, whose postings kept no
// digest of the loans' entries: once upgraded, nothing tells whether its
// entries are still those the payroll deducted, and closing it is refused
// until it is liquidated again, which writes the same entries and digests.
TEST_P(PeriodsTest, AVersionNineDatabasesLiquidatedPeriodClosesOnceLiquidatedAgain) {
  ok("liquidate", kFebruary);
  const auto liquidated = dump_now(Times::kLeftOut);
  {
    const auto c = connect();
    testing::drop_entry_digests(*c);
    c->execute("UPDATE schema_version SET version = 9");
  }
  const auto init = run_tavek({"init", "--db", db()});
  ASSERT_EQ(init.status, 0) << init.err;
  EXPECT_NE(init.out.find("Upgraded the payroll schema"), std::string::npos) << init.out;
  const auto before = dump_now();
  const auto refused = tavek("close", kFebruary);
  EXPECT_EQ(refused.status, 9) << refused.err;
  EXPECT_NE(refused.err.find("by an earlier version of the program, which kept no digest of its "
                             "entries to check them against: liquidate it again, then close it"),
            std::string::npos)
      << refused.err;
  EXPECT_NE(refused.err.find("nothing was written"), std::string::npos) << refused.err;
  EXPECT_TRUE(testing::same_tables(before, dump_now()));
  ok("liquidate", kFebruary);
  EXPECT_EQ(dump_now(Times::kLeftOut), liquidated);
  ok("close", kFebruary);
}

}  // namespace
}  // namespace sqlhost
