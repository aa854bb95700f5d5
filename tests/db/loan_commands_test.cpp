// SPDX-License-Identifier: Apache-2.0
// `tavek explain --db` and `tavek schedule --db` end to end, on both
// engines: one loan of the database explained with the amounts `tavek
// liquidate` writes for it, and projected over the periods ahead; what they
// refuse, with its message and exit status; and the database left as it was,
// whatever they do.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <sstream>

#include "sqlhost/test_support.h"

namespace sqlhost {
namespace {

using testing::Entry;
using testing::run_tavek;
using testing::RunResult;
using testing::TestDatabase;

constexpr const char* kMonthly = "2024-02-MEN";
constexpr const char* kFortnight = "2024-02-Q2";

std::string file_bytes(const std::filesystem::path& path) {
  std::ifstream in{path, std::ios::binary};
  return {std::istreambuf_iterator<char>{in}, {}};
}

std::vector<std::string> lines_of(const std::string& text) {
  std::istringstream in{text};
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

class LoanCommandsTest : public testing::DemoPayrollTest {
 protected:
  RunResult explain(const std::string& period, const std::string& loan,
                    std::vector<std::string> more = {}) {
    std::vector<std::string> args{"explain", "--db", db(), "--period", period, "--loan", loan};
    args.insert(args.end(), more.begin(), more.end());
    return run_tavek(args);
  }
  RunResult schedule(const std::string& loan, std::vector<std::string> more = {}) {
    std::vector<std::string> args{"schedule", "--db", db(), "--loan", loan};
    args.insert(args.end(), more.begin(), more.end());
    return run_tavek(args);
  }

  // What the database holds, and on SQLite its file's bytes: the commands
  // must leave both as they were.
  std::string state() const {
    auto tables = testing::dump(*connect());
    if (GetParam() == Engine::kSqlite) tables += file_bytes(db());
    return tables;
  }

  // A loan of the hardship class (capital K400 and no interest, due-checked)
  // of `valor`, paying `cuota` a month, last deducted at the end of January
  // 2024, with all of it still to pay.
  void add_short_loan(const std::string& n_prestamo, double valor, double cuota) {
    connect()->execute(fmt::format(
        "INSERT INTO msp (empleado, n_prestamo, clase, tipo_nomina, f_prestamo, valor, plazo, "
        "amortizacion, pag_interes, f_ult_dscto, cuota) VALUES "
        "('E0900', '{0}', 'CAL', 'MEN', '2023-12-31', {1}, 360, 30, '', '2024-01-31', {2})",
        n_prestamo, valor, cuota));
    connect()->execute(
        fmt::format("INSERT INTO saldo (n_prestamo, concepto, saldo) VALUES ('{}', 'K400', {})",
                    n_prestamo, valor));
  }
};

INSTANTIATE_TEST_SUITE_P(Sqlite, LoanCommandsTest, ::testing::Values(Engine::kSqlite),
                         testing::EngineName{});
INSTANTIATE_TEST_SUITE_P(Pg, LoanCommandsTest, ::testing::Values(Engine::kPostgres),
                         testing::EngineName{});

TEST_P(LoanCommandsTest, ExplainGivesTheEntriesLiquidateWritesAndWritesNothing) {
  // Loans of both payroll types: an installment to compute, ledger
  // movements, a surcharge, not due, tracing off, no balance row.
  const std::pair<const char*, const char*> loans[] = {
      {kMonthly, "P24001"}, {kMonthly, "P24002"}, {kMonthly, "P24004"},   {kMonthly, "P24006"},
      {kMonthly, "P24011"}, {kMonthly, "P24012"}, {kFortnight, "P24013"}, {kFortnight, "P24016"}};
  const auto before = state();
  std::map<std::string, std::vector<Entry>> explained;
  for (const auto& [period, loan] : loans) {
    SCOPED_TRACE(loan);
    const auto json = explain(period, loan, {"--format", "json"});
    ASSERT_EQ(json.status, 0) << json.err;
    const auto account = nlohmann::json::parse(json.out);
    EXPECT_EQ(account.at("loan"), loan);
    EXPECT_TRUE(account.at("finished").get<bool>());
    for (const auto& entry : account.at("entries"))
      explained[period].push_back(
          {loan, entry.at("concept").get<std::string>(), entry.at("amount").get<double>()});
    const auto text = explain(period, loan);
    ASSERT_EQ(text.status, 0) << text.err;
    EXPECT_NE(text.out.find(fmt::format("Loan {} of employee", loan)), std::string::npos)
        << text.out;
    EXPECT_NE(text.out.find("\nEntries: "), std::string::npos) << text.out;
  }
  // Tracing is off for the education loans' interest concept (MSP:TAVEK
  // "0"): the account tells their interest all the same.
  const auto untraced = explain(kMonthly, "P24011");
  EXPECT_NE(untraced.out.find("\nInterest (normal mode): balance 6 587 500 less 500 000 exempt"),
            std::string::npos)
      << untraced.out;
  // The loan with no balance row is explained as the run liquidates it, and
  // a note says why it gets nothing.
  const auto no_balance = explain(kMonthly, "P24012");
  EXPECT_NE(no_balance.err.find("note: loan P24012 has no balance on its capital concept K300 (no "
                                "row in table saldo); the run reads it as 0"),
            std::string::npos)
      << no_balance.err;
  EXPECT_EQ(state(), before);

  for (const auto* period : {kMonthly, kFortnight}) {
    const auto run = run_tavek({"liquidate", "--db", db(), "--period", period});
    ASSERT_EQ(run.status, 0) << run.err;
    std::vector<Entry> stored;
    for (const auto& entry : testing::stored_entries(*connect(), period)) {
      for (const auto& [p, loan] : loans)
        if (p == std::string{period} && entry.n_prestamo == loan) stored.push_back(entry);
    }
    EXPECT_EQ(explained[period], stored) << period;
  }
}

TEST_P(LoanCommandsTest, WhatExplainRefusesIsNamedWithItsStatus) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    int status;
    std::string message;
  };
  const Case cases[] = {
      {"no such period",
       {"explain", "--db", db(), "--period", "2099-01-MEN", "--loan", "P24001"},
       6,
       "tavek explain: the period \"2099-01-MEN\" does not exist"},
      {"no such loan",
       {"explain", "--db", db(), "--period", kMonthly, "--loan", "P99999"},
       6,
       "tavek explain: there is no loan \"P99999\""},
      {"a loan of another payroll type",
       {"explain", "--db", db(), "--period", kMonthly, "--loan", "P24013"},
       6,
       "loan \"P24013\" is on payroll type \"QUI\"; period \"2024-02-MEN\" liquidates the loans "
       "of payroll type \"MEN\""},
      {"no loan named",
       {"explain", "--db", db(), "--period", kMonthly},
       2,
       "a loan of a database takes all of --db, --period and --loan"},
      {"a case file and a database",
       {"explain", "case.json", "--db", db(), "--period", kMonthly, "--loan", "P24001"},
       2,
       "give a case file or a loan of a database (--db), not both"},
      {"nothing to explain", {"explain"}, 2, "give a case file, or --db, --period and --loan"},
      {"a database that is not there",
       {"explain", "--db", file("none.sqlite").string(), "--period", kMonthly, "--loan", "P24001"},
       1,
       "none.sqlite"},
  };
  const auto before = state();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto run = run_tavek(c.args);
    EXPECT_EQ(run.status, c.status) << run.err;
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    EXPECT_EQ(run.out, "");
  }
  EXPECT_EQ(state(), before);
}

TEST_P(LoanCommandsTest, AScheduleBeginsWithWhatLiquidateWritesAndWritesNothing) {
  // A second monthly period: the schedule goes through both, then on.
  connect()->execute(
      "INSERT INTO cpr (periodo, tipo_nomina, f_ini, f_fin) "
      "VALUES ('2024-03-MEN', 'MEN', '2024-03-01', '2024-03-31')");
  const auto before = state();
  const auto json = schedule("P24001", {"--periods", "4", "--format", "json"});
  ASSERT_EQ(json.status, 0) << json.err;
  const auto rows = nlohmann::json::parse(json.out);
  ASSERT_EQ(rows.size(), 4U);
  EXPECT_EQ(rows[0].at("periodo"), kMonthly);
  EXPECT_EQ(rows[1].at("periodo"), "2024-03-MEN");
  EXPECT_EQ(rows[2].at("periodo"), "2024-04-MEN");  // made after the stored ones
  EXPECT_EQ(rows[2].at("f_ini"), "2024-04-01");
  EXPECT_EQ(rows[3].at("f_fin"), "2024-05-31");
  // The balance falls by each period's capital.
  for (std::size_t n = 1; n < rows.size(); ++n) {
    EXPECT_EQ(rows[n].at("balance").get<double>(),
              rows[n - 1].at("balance").get<double>() - rows[n].at("capital").get<double>());
  }

  // The same schedule as a table with its total row, and as CSV.
  const auto table = schedule("P24001", {"--periods", "4"});
  ASSERT_EQ(table.status, 0) << table.err;
  const auto table_lines = lines_of(table.out);
  ASSERT_EQ(table_lines.size(), 8U) << table.out;
  EXPECT_EQ(table_lines.back().rfind("Total", 0), 0U) << table.out;
  const auto csv = schedule("P24001", {"--periods", "4", "--format", "csv"});
  ASSERT_EQ(csv.status, 0) << csv.err;
  EXPECT_EQ(lines_of(csv.out).front(),
            "periodo,f_ini,f_fin,due,interest,capital,surcharge,balance");
  EXPECT_EQ(lines_of(csv.out).size(), 5U);

  // The chart, drawn from the same projection.
  const auto chart = file("P24001.svg");
  const auto drawn = schedule("P24001", {"--periods", "4", "--chart", chart.string()});
  ASSERT_EQ(drawn.status, 0) << drawn.err;
  EXPECT_EQ(drawn.out, table.out);
  EXPECT_EQ(std::system(fmt::format("python3 {} {} 4 2024-02-MEN 2024-05-MEN", TAVEK_SVG_CHECK,
                                    chart.string())
                            .c_str()),
            0);
  // From a later period: it begins with what liquidating that period now
  // gives, the periods before it left out.
  const auto from_march =
      schedule("P24001", {"--period", "2024-03-MEN", "--periods", "2", "--format", "csv"});
  ASSERT_EQ(from_march.status, 0) << from_march.err;
  const auto march = run_tavek(
      {"liquidate", "--db", db(), "--period", "2024-03-MEN", "--dry-run", "--format", "csv"});
  ASSERT_EQ(march.status, 0) << march.err;
  EXPECT_NE(march.out.find("E0101,P24001,I100,368844\nE0101,P24001,K100,297822\n"),
            std::string::npos)
      << march.out;
  EXPECT_EQ(lines_of(from_march.out).at(1),
            "2024-03-MEN,2024-03-01,2024-03-31,666666,368844,297822,0,27702178");
  EXPECT_EQ(lines_of(from_march.out).at(2).rfind("2024-04-MEN,", 0), 0U);
  EXPECT_EQ(state(), before);

  // The first period is the period's run, to the unit.
  const auto run = run_tavek({"liquidate", "--db", db(), "--period", kMonthly});
  ASSERT_EQ(run.status, 0) << run.err;
  double interest = 0, capital = 0;
  for (const auto& entry : testing::stored_entries(*connect(), kMonthly)) {
    if (entry.n_prestamo != "P24001") continue;
    (entry.concept_code == "I100" ? interest : capital) += entry.valor;
  }
  EXPECT_EQ(rows[0].at("interest").get<double>(), interest);
  EXPECT_EQ(rows[0].at("capital").get<double>(), capital);
  EXPECT_EQ(rows[0].at("due").get<double>(), interest + capital);
}

TEST_P(LoanCommandsTest, UntilPaidEndsAtZeroAndALedgerMovementAheadIsKeptCovered) {
  add_short_loan("S1", 1'000'000, 250'000);
  const auto paid = schedule("S1", {"--until-paid", "--format", "csv"});
  ASSERT_EQ(paid.status, 0) << paid.err;
  const auto lines = lines_of(paid.out);
  ASSERT_EQ(lines.size(), 5U) << paid.out;  // four installments
  EXPECT_EQ(lines.back(), "2024-05-MEN,2024-05-01,2024-05-31,250000,0,250000,0,0");
  // Without a limit the schedule runs until paid too.
  EXPECT_EQ(schedule("S1", {"--format", "csv"}).out, paid.out);
  // --until-paid with --periods: whichever comes first.
  EXPECT_EQ(
      lines_of(schedule("S1", {"--until-paid", "--periods", "2", "--format", "csv"}).out).size(),
      3U);

  // A payment recorded for December counts in every period, as the run
  // counts it: the capital deducted leaves it covered, and the schedule
  // stops short of 0 until its limit.
  add_short_loan("S2", 1'000'000, 250'000);
  connect()->execute(
      "INSERT INTO lib (empleado, n_prestamo, fecha, codigo, valor, valor_menos, referencia) "
      "VALUES ('E0900', 'S2', '2024-12-20', 'ABONO', 300000, 0, 'RC-1')");
  const auto covered = schedule("S2", {"--until-paid", "--periods", "6", "--format", "csv"});
  ASSERT_EQ(covered.status, 0) << covered.err;
  const auto rows = lines_of(covered.out);
  ASSERT_EQ(rows.size(), 7U) << covered.out;
  EXPECT_EQ(rows.at(3), "2024-04-MEN,2024-04-01,2024-04-30,200000,0,200000,0,300000");
  EXPECT_EQ(rows.back(), "2024-07-MEN,2024-07-01,2024-07-31,0,0,0,0,300000");

  // A loan paid off already has nothing ahead, and says so.
  const auto done = schedule("P24005", {"--until-paid"});
  EXPECT_EQ(done.status, 0) << done.err;
  EXPECT_NE(done.err.find("note: loan P24005 is paid off already"), std::string::npos) << done.err;
}

// A schedule that cannot go on shows the periods it made, with status 0,
// and a note says where it stopped and why.
TEST_P(LoanCommandsTest, AScheduleCutShortShowsItsRowsAndSaysWhereAndWhy) {
  // An installment of 1 leaves the whole of it to interest: the balance
  // stays, and four years of periods (February 2024 to January 2028) show it.
  connect()->execute("UPDATE msp SET cuota = 1 WHERE n_prestamo = 'P24001'");
  const auto never = schedule("P24001", {"--until-paid", "--format", "csv"});
  ASSERT_EQ(never.status, 0) << never.err;
  const auto owed = lines_of(never.out);
  ASSERT_EQ(owed.size(), 49U) << never.out;
  EXPECT_EQ(owed.back().rfind("2028-01-MEN,2028-01-01,2028-01-31,", 0), 0U) << owed.back();
  EXPECT_NE(never.err.find("note: loan P24001: its balance stays at 28000000 through the 48 "
                           "periods from 2024-02-MEN to 2028-01-MEN"),
            std::string::npos)
      << never.err;
  EXPECT_NE(never.err.find("the payroll never pays it off"), std::string::npos) << never.err;

  // Near the calendar's end: the 120 months up to December 9999, of 200.
  connect()->execute(
      "INSERT INTO cpr (periodo, tipo_nomina, f_ini, f_fin) "
      "VALUES ('9990-01-MEN', 'MEN', '9990-01-01', '9990-01-31')");
  const auto last =
      schedule("P24001", {"--period", "9990-01-MEN", "--periods", "200", "--format", "csv"});
  ASSERT_EQ(last.status, 0) << last.err;
  const auto rows = lines_of(last.out);
  ASSERT_EQ(rows.size(), 121U) << last.err;
  EXPECT_EQ(rows.back().rfind("9999-12-MEN,9999-12-01,9999-12-31,", 0), 0U) << rows.back();
  EXPECT_NE(last.err.find("note: loan P24001: the schedule stops after 120 of the 200 periods: "
                          "payroll type MEN: the period after period 9999-12-MEN (9999-12-01 to "
                          "9999-12-31) would end after 9999-12-31, the last date a period holds"),
            std::string::npos)
      << last.err;
}

TEST_P(LoanCommandsTest, WhatScheduleRefusesIsNamedWithItsStatus) {
  struct Case {
    const char* name;
    std::vector<std::string> more;  // after schedule --db D
    int status;
    std::string message;
  };
  const Case cases[] = {
      {"no such loan", {"--loan", "P99999"}, 6, "tavek schedule: there is no loan \"P99999\""},
      {"no balance row",
       {"--loan", "P24012"},
       6,
       "loan P24012 has no balance on its capital concept K300 (no row in table saldo): the run "
       "reads it as 0, so there is nothing to project"},
      {"a first period that does not exist",
       {"--loan", "P24001", "--period", "2099-01-MEN"},
       6,
       "the period \"2099-01-MEN\" does not exist"},
      {"a first period of another payroll type",
       {"--loan", "P24001", "--period", kFortnight},
       6,
       "period \"2024-02-Q2\" is of payroll type \"QUI\"; loan \"P24001\" is on payroll type "
       "\"MEN\""},
      {"no loan named", {"--periods", "3"}, 2, "--loan"},
      {"no periods", {"--loan", "P24001", "--periods", "0"}, 2, "--periods"},
      {"an unknown format", {"--loan", "P24001", "--format", "xml"}, 2, "--format"},
      {"a chart where its directory is not",
       {"--loan", "P24001", "--chart", "/no/such/dir/c.svg"},
       1,
       "the chart cannot be written"},
  };
  const auto before = state();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args{"schedule", "--db", db()};
    args.insert(args.end(), c.more.begin(), c.more.end());
    const auto run = run_tavek(args);
    EXPECT_EQ(run.status, c.status) << run.err;
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    EXPECT_EQ(run.out, "");
  }
  EXPECT_EQ(state(), before);
  const auto missing = run_tavek(
      {"schedule", "--db", file("none.sqlite").string(), "--loan", "P24001", "--periods", "2"});
  EXPECT_EQ(missing.status, 1) << missing.err;
  EXPECT_NE(missing.err.find("none.sqlite"), std::string::npos) << missing.err;
}

TEST_P(LoanCommandsTest, OnceAPeriodIsClosedTheLoanIsTakenFromTheNextPeriodStillToBePosted) {
  const auto rows_of = [](const RunResult& run) {
    EXPECT_EQ(run.status, 0) << run.err;
    return nlohmann::json::parse(run.out);
  };
  const auto ahead = rows_of(schedule("P24001", {"--periods", "4", "--format", "json"}));
  ASSERT_EQ(ahead.size(), 4U);
  const auto told_before = explain(kMonthly, "P24001");
  ASSERT_EQ(told_before.status, 0) << told_before.err;
  EXPECT_EQ(ahead[0].at("periodo"), kMonthly);
  for (const auto* command : {"liquidate", "close"}) {
    const auto run = run_tavek({command, "--db", db(), "--period", kMonthly});
    ASSERT_EQ(run.status, 0) << command << ": " << run.err;
  }
  // The schedule goes on from March as the one made before the close said.
  const nlohmann::json rest(ahead.begin() + 1, ahead.end());
  EXPECT_EQ(rows_of(schedule("P24001", {"--periods", "3", "--format", "json"})), rest);
  // The closed February is told as its liquidation left the loan: as
  // explain told it before, but for the installment the run computed,
  // which it stored with the loan.
  const auto told_after = explain(kMonthly, "P24001");
  EXPECT_EQ(told_after.status, 0) << told_after.err;
  auto before_lines = lines_of(told_before.out), after_lines = lines_of(told_after.out);
  ASSERT_EQ(after_lines.size(), before_lines.size()) << told_after.out;
  EXPECT_EQ(after_lines[1], "Installment: 666 666, as stored with the loan.");
  before_lines.erase(before_lines.begin() + 1);
  after_lines.erase(after_lines.begin() + 1);
  EXPECT_EQ(after_lines, before_lines);

  // A period of the type ending on or before the closed February is posted
  // as well, its loans have moved past it: the schedule leaves it out. One
  // that begins in February but ends after it can still be liquidated: the
  // schedule begins with it and explain tells it. Those never liquidated
  // have no liquidation to be told from.
  connect()->execute(
      "INSERT INTO cpr (periodo, tipo_nomina, f_ini, f_fin) VALUES "
      "('2024-01-MEN', 'MEN', '2024-01-01', '2024-01-31'), "
      "('2024-02-LATE', 'MEN', '2024-02-16', '2024-02-29')");
  EXPECT_EQ(rows_of(schedule("P24001", {"--periods", "3", "--format", "json"})), rest);
  const auto before = state();
  const struct {
    std::vector<std::string> args;
    std::string message;
  } refusals[] = {
      {{"explain", "--db", db(), "--period", "2024-01-MEN", "--loan", "P24001"},
       "tavek explain: period \"2024-01-MEN\" is already posted: it ends on 2024-01-31, not "
       "after period 2024-02-MEN of payroll type MEN, which is closed"},
      {{"explain", "--db", db(), "--period", "2024-02-LATE", "--loan", "P24001"},
       "tavek explain: period \"2024-02-LATE\" is already posted: it ends on 2024-02-29"},
      {{"schedule", "--db", db(), "--period", kMonthly, "--loan", "P24001"},
       "tavek schedule: period \"2024-02-MEN\" is already posted: it is closed"},
      {{"schedule", "--db", db(), "--period", "2024-01-MEN", "--loan", "P24001"},
       "tavek schedule: period \"2024-01-MEN\" is already posted: it ends on 2024-01-31"},
  };
  for (const auto& refusal : refusals) {
    SCOPED_TRACE(refusal.args[3]);
    const auto run = run_tavek(refusal.args);
    EXPECT_EQ(run.status, 6) << run.err;
    EXPECT_NE(run.err.find(refusal.message), std::string::npos) << run.err;
    EXPECT_EQ(run.out, "");
  }
  EXPECT_EQ(state(), before);

  connect()->execute(
      "INSERT INTO cpr (periodo, tipo_nomina, f_ini, f_fin) VALUES "
      "('2024-03-OVER', 'MEN', '2024-02-20', '2024-03-31')");
  const auto overlapping = rows_of(schedule("P24001", {"--periods", "2", "--format", "json"}));
  EXPECT_EQ(overlapping.at(0).at("periodo"), "2024-03-OVER");
  const auto told = explain("2024-03-OVER", "P24001", {"--format", "json"});
  EXPECT_EQ(told.status, 0) << told.err;
  const auto run = run_tavek({"liquidate", "--db", db(), "--period", "2024-03-OVER"});
  EXPECT_EQ(run.status, 0) << run.err;
}

TEST_P(LoanCommandsTest, AChartIsNeverWrittenOverTheDatabase) {
  if (GetParam() != Engine::kSqlite) GTEST_SKIP() << "a PostgreSQL database is no file";
  const auto before = state();
  for (const auto& chart : {db(), db() + "-wal", db() + "-shm"}) {
    SCOPED_TRACE(chart);
    const auto run = schedule("P24001", {"--periods", "2", "--chart", chart});
    EXPECT_EQ(run.status, 6) << run.err;
    EXPECT_NE(run.err.find("the database or one of its files"), std::string::npos) << run.err;
  }
  EXPECT_EQ(state(), before);
}

TEST_P(LoanCommandsTest, TheHelpSaysWhatEachCommandDoesAndEndsWithTheExitStatuses) {
  if (GetParam() != Engine::kSqlite) GTEST_SKIP() << "the help does not depend on the engine";
  const auto schedule_help = run_tavek({"schedule", "--help"});
  EXPECT_EQ(schedule_help.status, 0);
  for (const auto* part : {"--loan", "--period", "--periods", "--until-paid", "--format", "--chart",
                           "nothing is written", "6  the input was refused"})
    EXPECT_NE(schedule_help.out.find(part), std::string::npos) << part << "\n" << schedule_help.out;
  const auto explain_help = run_tavek({"explain", "--help"});
  EXPECT_EQ(explain_help.status, 0);
  for (const auto* part :
       {"--db", "--period", "--loan", "whatever MSP:TAVEK says", "6  the input was refused"})
    EXPECT_NE(explain_help.out.find(part), std::string::npos) << part << "\n" << explain_help.out;
  const auto help = run_tavek({"--help"});
  EXPECT_NE(help.out.find("schedule"), std::string::npos) << help.out;
}

}  // namespace
}  // namespace sqlhost
