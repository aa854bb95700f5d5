// SPDX-License-Identifier: Apache-2.0
// A loan's life changed by the clerk's hand, end to end on both engines:
// a balance written off and a write-off undone, a period skipped, and what
// the runs and the closes then do with the loan. Each refusal is checked
// for its message, its exit status and a database left as it was, its
// record of commands included.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "sqlhost/test_support.h"

namespace sqlhost {
namespace {

using testing::run_tavek;
using testing::RunResult;

constexpr const char* kMonthly = "2024-02-MEN";

class LoanOperationsTest : public testing::DemoPayrollTest {
 protected:
  RunResult tavek(std::vector<std::string> args) {
    args.insert(args.begin() + (args.front() == "loan" ? 2 : 1), {"--db", db()});
    return run_tavek(args);
  }
  void ok(std::vector<std::string> args) {
    const auto done = tavek(std::move(args));
    ASSERT_EQ(done.status, 0) << done.err;
  }
  // Every table, the record of commands included.
  std::string state() const {
    return testing::dump(*connect(), testing::Times::kKept, testing::Audit::kKept);
  }
  std::string scalar(const std::string& sql) {
    auto rows = connect()->query(sql);
    if (!rows->next() || rows->is_null(0)) return "none";
    return rows->text(0);
  }
  std::string balance(const std::string& loan) {
    return scalar(fmt::format("SELECT saldo FROM saldo WHERE n_prestamo = '{}'", loan));
  }
  std::string entries(const std::string& loan) {
    return scalar(fmt::format("SELECT count(*) FROM liquidacion WHERE n_prestamo = '{}'", loan));
  }
  // The loan's records of commands, oldest first.
  nlohmann::json history(const std::string& loan) {
    const auto shown = tavek({"history", "--loan", loan, "--format", "json"});
    EXPECT_EQ(shown.status, 0) << shown.err;
    return nlohmann::json::parse(shown.out);
  }
};

INSTANTIATE_TEST_SUITE_P(Sqlite, LoanOperationsTest, ::testing::Values(Engine::kSqlite),
                         testing::EngineName{});
INSTANTIATE_TEST_SUITE_P(Pg, LoanOperationsTest, ::testing::Values(Engine::kPostgres),
                         testing::EngineName{});

std::vector<std::string> write_off(const std::string& loan, std::string reason = "left the firm") {
  return {"loan",   "settle",     "--loan",   loan,  "--write-off",
          "--date", "2024-02-10", "--reason", reason};
}

TEST_P(LoanOperationsTest, AWriteOffLeavesTheRunsKeepsItsAmountAndReactivatingPutsItBack) {
  const auto before = balance("P24001");
  ASSERT_NE(before, "0.0");
  const auto done = tavek(write_off("P24001"));
  ASSERT_EQ(done.status, 0) << done.err;
  EXPECT_NE(done.out.find("Wrote off loan P24001 on 2024-02-10"), std::string::npos) << done.out;
  EXPECT_EQ(std::stod(balance("P24001")), 0.0);
  EXPECT_EQ(scalar("SELECT estado FROM prestamo_estado WHERE n_prestamo = 'P24001'"), "castigado");
  EXPECT_EQ(std::stod(scalar("SELECT valor FROM prestamo_cancelacion WHERE n_prestamo = 'P24001'")),
            std::stod(before));
  ok({"liquidate", "--period", kMonthly});
  EXPECT_EQ(entries("P24001"), "0");
  ok({"close", "--period", kMonthly});
  EXPECT_EQ(std::stod(balance("P24001")), 0.0);

  ok({"loan", "reactivate", "--loan", "P24001"});
  EXPECT_EQ(balance("P24001"), before);
  EXPECT_EQ(scalar("SELECT count(*) FROM prestamo_estado WHERE n_prestamo = 'P24001'"), "0");
  // The write-off is kept, marked undone.
  EXPECT_EQ(scalar("SELECT anulada FROM prestamo_cancelacion WHERE n_prestamo = 'P24001'"), "1");
  ok({"periods", "--add-next", "MEN"});
  ok({"liquidate", "--period", "2024-03-MEN"});
  EXPECT_NE(entries("P24001"), "0");

  const auto rows = history("P24001");
  ASSERT_EQ(rows.size(), 2u) << rows.dump();
  EXPECT_EQ(rows[0].at("command"), "loan settle");
  EXPECT_EQ(rows[0].at("options").at("reason"), "left the firm");
  EXPECT_EQ(rows[0].at("changes").at("saldo.K100").at("after"), 0.0);
  EXPECT_EQ(rows[0].at("changes").at("saldo.K100").at("before"), std::stod(before));
  EXPECT_EQ(rows[0].at("changes").at("estado").at("after"), "castigado");
  EXPECT_EQ(rows[1].at("command"), "loan reactivate");
  EXPECT_EQ(rows[1].at("changes").at("saldo.K100").at("after"), std::stod(before));
  EXPECT_EQ(rows[1].at("changes").at("estado").at("after"), "activo");
}

TEST_P(LoanOperationsTest, SettleAndReactivateRefuseWhatCannotBeDoneWithNothingWritten) {
  // P24002 written off already; P24003 paid off.
  ok(write_off("P24002"));
  connect()->execute(
      "INSERT INTO prestamo_estado (n_prestamo, estado, fecha, registrado) "
      "VALUES ('P24003', 'pagado', '2024-01-31', '2024-01-31T10:00:00Z')");
  struct Case {
    const char* what;
    std::vector<std::string> args;
    const char* message;
  };
  const Case cases[] = {
      {"a loan that does not exist", write_off("P99999"), "there is no loan \"P99999\""},
      {"a loan written off already", write_off("P24002"),
       "loan P24002 is written off: there is nothing left to write off"},
      {"a loan paid off", write_off("P24003"), "loan P24003 is paid off"},
      {"a loan with no balance row", write_off("P24012"),
       "loan P24012 has no balance on its capital concept K300"},
      {"a loan that owes nothing", write_off("P24005"), "loan P24005 owes nothing"},
      {"no reason", write_off("P24001", "  "), "a write-off needs its reason (--reason)"},
      {"a date before the loan's",
       {"loan", "settle", "--loan", "P24010", "--write-off", "--date", "2020-01-01", "--reason",
        "x"},
       "the write-off's date 2020-01-01 is before the loan's, 2021-12-14"},
      {"a date that is none",
       {"loan", "settle", "--loan", "P24010", "--write-off", "--date", "10.02.2024", "--reason",
        "x"},
       "--date \"10.02.2024\" is not a date YYYY-MM-DD"},
      {"no way of settling",
       {"loan", "settle", "--loan", "P24010", "--date", "2024-02-10", "--reason", "x"},
       "say how the loan is settled"},
      {"reactivating an active loan",
       {"loan", "reactivate", "--loan", "P24001"},
       "loan P24001 is active, not written off: there is nothing to undo"},
      {"reactivating a loan paid off",
       {"loan", "reactivate", "--loan", "P24003"},
       "loan P24003 is paid off, not written off"},
  };
  const auto check = [&](const Case& c) {
    SCOPED_TRACE(c.what);
    const auto before = state();
    const auto refused = tavek(c.args);
    EXPECT_EQ(refused.status, 6) << refused.err;
    EXPECT_NE(refused.err.find(c.message), std::string::npos) << refused.err;
    EXPECT_NE(refused.err.find("\nnothing was written\n"), std::string::npos) << refused.err;
    EXPECT_EQ(refused.out, "");
    EXPECT_EQ(state(), before);
  };
  for (const auto& c : cases) check(c);
  // A period that ran the loan and is not closed deducts from the balance
  // being written off: it is closed first.
  ok({"liquidate", "--period", kMonthly});
  check({"a period liquidated and not closed", write_off("P24001"),
         "period 2024-02-MEN was liquidated with loan P24001 and is not closed: close it first"});
  ok({"close", "--period", kMonthly});
  ok(write_off("P24001"));
}

}  // namespace
}  // namespace sqlhost
