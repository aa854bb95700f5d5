// SPDX-License-Identifier: Apache-2.0
// A loan serviced by the clerk's hand, end to end on both engines: `tavek
// loan` and its subcommands, the loans that have ended leaving the runs,
// and the record of who did what (`tavek history`). Each refusal is checked
// for its message, its exit status and a database left as it was, its
// record of commands included.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "sqlhost/test_support.h"

namespace sqlhost {
namespace {

using testing::run_tavek;
using testing::RunResult;

constexpr const char* kMonthly = "2024-02-MEN";

class LoanServicingTest : public testing::DemoPayrollTest {
 protected:
  RunResult tavek(std::vector<std::string> args) {
    args.insert(args.begin() + (args.front() == "loan" ? 2 : 1), {"--db", db()});
    return run_tavek(args);
  }
  // Every table, the record of commands included.
  std::string state() const {
    return testing::dump(*connect(), testing::Times::kKept, testing::Audit::kKept);
  }
  nlohmann::json history(std::vector<std::string> more = {}) {
    std::vector<std::string> args{"history", "--format", "json"};
    args.insert(args.end(), more.begin(), more.end());
    const auto shown = tavek(args);
    EXPECT_EQ(shown.status, 0) << shown.err;
    return nlohmann::json::parse(shown.out);
  }
  std::vector<std::string> commands(const nlohmann::json& rows) {
    std::vector<std::string> all;
    for (const auto& row : rows) all.push_back(row.at("command").get<std::string>());
    return all;
  }
  std::string scalar(std::string_view sql) {
    auto rows = connect()->query(sql);
    if (!rows->next() || rows->is_null(0)) return "none";
    return rows->text(0);
  }
};

INSTANTIATE_TEST_SUITE_P(Sqlite, LoanServicingTest, ::testing::Values(Engine::kSqlite),
                         testing::EngineName{});
INSTANTIATE_TEST_SUITE_P(Pg, LoanServicingTest, ::testing::Values(Engine::kPostgres),
                         testing::EngineName{});

TEST_P(LoanServicingTest, HistoryKeepsEveryCommandThatWroteAndAPeriodClosedReopenedAndClosedAgain) {
  for (const auto& step : std::vector<std::vector<std::string>>{{"liquidate", "--period", kMonthly},
                                                                {"close", "--period", kMonthly},
                                                                {"reopen", "--period", kMonthly},
                                                                {"close", "--period", kMonthly}}) {
    const auto done = tavek(step);
    ASSERT_EQ(done.status, 0) << done.err;
  }
  // A refused command records nothing.
  const auto before = state();
  const auto refused = tavek({"close", "--period", kMonthly});
  EXPECT_EQ(refused.status, 9) << refused.err;
  EXPECT_EQ(state(), before);
  // Nor does one that writes nothing.
  ASSERT_EQ(tavek({"liquidate", "--period", "2024-02-Q2", "--dry-run"}).status, 0);
  ASSERT_EQ(tavek({"schedule", "--loan", "P24001", "--periods", "2"}).status, 0);
  EXPECT_EQ(state(), before);

  const auto period = history({"--period", kMonthly});
  EXPECT_EQ(commands(period), (std::vector<std::string>{"liquidate", "close", "reopen", "close"}));
  for (const auto& row : period) {
    EXPECT_EQ(row.at("period"), kMonthly);
    EXPECT_FALSE(row.at("user").get<std::string>().empty());
    EXPECT_EQ(row.at("db_user").get<std::string>().empty(), GetParam() == Engine::kSqlite);
    EXPECT_EQ(row.at("options").at("period"), kMonthly);
  }
  EXPECT_EQ(period[0].at("changes").at("loans"), 24);
  EXPECT_EQ(period[1].at("changes").at("balances_moved"), 19);
  EXPECT_EQ(period[2].at("changes").at("loans"), 24);
  EXPECT_TRUE(history({"--loan", "P24001"}).empty());

  const auto csv = tavek({"history", "--format", "csv", "--period", kMonthly});
  ASSERT_EQ(csv.status, 0) << csv.err;
  EXPECT_TRUE(csv.out.starts_with("id,at,who,command,loan,period,options,changes\n")) << csv.out;
  const auto table = tavek({"history", "--period", kMonthly});
  ASSERT_EQ(table.status, 0) << table.err;
  EXPECT_NE(table.out.find("  reopen  "), std::string::npos) << table.out;
  const auto both = tavek({"history", "--period", kMonthly, "--loan", "P24001"});
  EXPECT_EQ(both.status, 2) << both.err;
}

TEST_P(LoanServicingTest, TheRecordKeepsNoPasswordOfTheDatabase) {
  if (GetParam() == Engine::kSqlite) GTEST_SKIP() << "an SQLite file has no password";
  // The test cluster trusts its users: any password is taken, and must be
  // kept nowhere.
  const auto with_password = db() + "&password=s3cret-word";
  const auto done = run_tavek({"liquidate", "--db", with_password, "--period", kMonthly});
  ASSERT_EQ(done.status, 0) << done.err;
  const auto all = run_tavek({"history", "--db", with_password, "--format", "csv"});
  ASSERT_EQ(all.status, 0) << all.err;
  EXPECT_NE(all.out.find("liquidate"), std::string::npos) << all.out;
  EXPECT_EQ(all.out.find("s3cret"), std::string::npos) << all.out;
  EXPECT_EQ(state().find("s3cret"), std::string::npos);
}

TEST_P(LoanServicingTest, ALoanThatHasEndedIsHandedToNoProcedureAndItsPeriodStillCloses) {
  // P24001 books interest and capital in the period; recorded as paid off,
  // the run leaves it out and the close does not take it for a loan added.
  connect()->execute(
      "INSERT INTO prestamo_estado (n_prestamo, estado, fecha, registrado) "
      "VALUES ('P24001', 'pagado', '2024-01-31', '2024-01-31T10:00:00Z')");
  const auto balance = scalar("SELECT saldo FROM saldo WHERE n_prestamo = 'P24001'");
  const auto run = tavek({"liquidate", "--period", kMonthly, "--format", "csv"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out.find("P24001"), std::string::npos) << run.out;
  EXPECT_EQ(scalar("SELECT count(*) FROM liquidacion WHERE n_prestamo = 'P24001'"), "0");
  EXPECT_EQ(scalar("SELECT count(*) FROM contabilizacion WHERE n_prestamo = 'P24001'"), "0");
  EXPECT_EQ(scalar("SELECT prestamos FROM liquidacion_corrida"), "23");
  const auto closed = tavek({"close", "--period", kMonthly});
  ASSERT_EQ(closed.status, 0) << closed.err;
  EXPECT_EQ(scalar("SELECT saldo FROM saldo WHERE n_prestamo = 'P24001'"), balance);
}

}  // namespace
}  // namespace sqlhost
