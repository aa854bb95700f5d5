// SPDX-License-Identifier: Apache-2.0
// A loan of a period already closed is explained as its liquidation saw it,
// on both engines: over a year of the demo's monthly payroll liquidated and
// closed period after period, every loan of every closed period gets the
// entries its run stored, from the program, its library and the period's
// page alike; and what changed since a liquidation is named, with status 10,
// rather than told as if the run had seen it.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "explain_command.h"
#include "host/day_serial.h"
#include "report_html.h"
#include "sqlhost/liquidation.h"
#include "sqlhost/periods.h"
#include "sqlhost/test_support.h"

namespace sqlhost {
namespace {

using testing::Entry;
using testing::run_tavek;
using testing::RunResult;

struct Quiet : LiquidationObserver {
  void loan_done(const LoanResult&) override {}
};

bool holds(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

class ExplainPostedTest : public testing::DemoPayrollTest {
 protected:
  // Liquidates and closes `count` monthly periods from February 2024 on,
  // adding each after the first; returns their codes.
  std::vector<std::string> close_months(int count) {
    std::vector<std::string> codes;
    for (int m = 0; m < count; ++m) {
      const int months = 1 + m;  // after January 2024
      const int year_number = 2024 + months / 12;
      const unsigned in_year = static_cast<unsigned>(months % 12 + 1);
      const auto code = fmt::format("{}-{:02}-MEN", year_number, in_year);
      if (m > 0) {
        using namespace std::chrono;
        const year_month first{year{year_number} / std::chrono::month{in_year}};
        add_period(*connect(), code, "MEN",
                   {host::to_serial(first / 1), host::to_serial(first / last)});
      }
      LiquidationOptions run;
      run.db = db();
      run.period = code;
      Quiet quiet;
      liquidate(run, quiet);
      close_period(db(), code, "test");
      codes.push_back(code);
    }
    return codes;
  }

  RunResult explain(const std::string& period, const std::string& loan,
                    std::vector<std::string> more = {}) {
    std::vector<std::string> args{"explain", "--db", db(), "--period", period, "--loan", loan};
    args.insert(args.end(), more.begin(), more.end());
    return run_tavek(args);
  }

  std::vector<std::string> monthly_loans() {
    auto rows = connect()->query(
        "SELECT n_prestamo FROM msp WHERE tipo_nomina = 'MEN' ORDER BY n_prestamo");
    std::vector<std::string> numbers;
    while (rows->next()) numbers.push_back(rows->text(0));
    return numbers;
  }
};

INSTANTIATE_TEST_SUITE_P(Sqlite, ExplainPostedTest, ::testing::Values(Engine::kSqlite),
                         testing::EngineName{});
INSTANTIATE_TEST_SUITE_P(Pg, ExplainPostedTest, ::testing::Values(Engine::kPostgres),
                         testing::EngineName{});

TEST_P(ExplainPostedTest, EveryLoanOfAClosedYearGetsTheEntriesItsRunStored) {
  const auto periods = close_months(12);
  const auto loans = monthly_loans();
  ASSERT_EQ(loans.size(), 24U);
  cli::LoanExplainer explainer{db()};
  std::size_t entries = 0;
  for (const auto& period : periods) {
    SCOPED_TRACE(period);
    std::map<std::string, std::vector<Entry>> stored;
    for (const auto& entry : testing::stored_entries(*connect(), period))
      stored[entry.n_prestamo].push_back(entry);
    for (const auto& loan : loans) {
      SCOPED_TRACE(loan);
      const auto explained = explainer.explain(period, loan);
      ASSERT_TRUE(explained.account.failure.empty()) << explained.account.failure;
      EXPECT_TRUE(explained.notes.empty());
      std::vector<Entry> told;
      for (const auto& entry : explained.account.entries)
        told.push_back({loan, entry.concept_code, entry.amount});
      EXPECT_EQ(told, stored[loan]);
      entries += told.size();
    }
  }
  EXPECT_GT(entries, 400U);

  // The program and the page tell a closed period as the library does.
  const auto details = cli::stored_loan_details(db(), periods[4]);
  for (const auto* loan : {"P24003", "P24006", "P24012"}) {
    SCOPED_TRACE(loan);
    const auto text = explain(periods[4], loan);
    ASSERT_EQ(text.status, 0) << text.err;
    EXPECT_EQ(text.out, explain::render_text(explainer.explain(periods[4], loan).account));
    report_page::Loan on_page{};
    on_page.loan = loan;
    details(on_page);
    ASSERT_TRUE(on_page.explanation);
    EXPECT_EQ(on_page.explanation->substr(0, text.out.size()), text.out);
  }
  const auto json = explain(periods.back(), "P24006", {"--format", "json"});
  ASSERT_EQ(json.status, 0) << json.err;
  std::vector<Entry> told;
  const auto account = nlohmann::json::parse(json.out);
  for (const auto& entry : account.at("entries"))
    told.push_back(
        {"P24006", entry.at("concept").get<std::string>(), entry.at("amount").get<double>()});
  std::vector<Entry> stored;
  for (const auto& entry : testing::stored_entries(*connect(), periods.back()))
    if (entry.n_prestamo == "P24006") stored.push_back(entry);
  EXPECT_EQ(told, stored);
}

// What the account of a closed period needs, changed since its liquidation:
// named, status 10, nothing on standard output. A change elsewhere in what
// the whole payroll read leaves the account the run's, with a note.
TEST_P(ExplainPostedTest, WhatChangedSinceTheLiquidationIsNamedNotGuessed) {
  const auto periods = close_months(2);
  const std::string& february = periods[0];
  struct Row {
    const char* name;
    const char* change;
    const char* undo;
    const char* loan;
    int status;
    const char* message;  // on standard error
  };
  const Row rows[] = {
      {"nothing changed", "SELECT 1", "SELECT 1", "P24003", 0, ""},
      {"the loan's row edited", "UPDATE msp SET valor = valor + 1 WHERE n_prestamo = 'P24003'",
       "UPDATE msp SET valor = valor - 1 WHERE n_prestamo = 'P24003'", "P24003", 10,
       "tavek explain: loan \"P24003\": its row in msp was edited since period \"2024-02-MEN\" "
       "was liquidated"},
      {"its entries edited",
       "UPDATE liquidacion SET valor = valor + 1 WHERE n_prestamo = 'P24003' AND orden = 1",
       "UPDATE liquidacion SET valor = valor - 1 WHERE n_prestamo = 'P24003' AND orden = 1",
       "P24003", 10,
       "tavek explain: loan \"P24003\": its entries of period \"2024-02-MEN\" changed since the "
       "liquidation"},
      {"a run parameter of the type",
       "INSERT INTO parametro (tipo_nomina, nombre, valor) VALUES ('MEN', 'X:Nuevo', '1')",
       "DELETE FROM parametro WHERE nombre = 'X:Nuevo'", "P24003", 10,
       "tavek explain: period \"2024-02-MEN\": the run parameters of the payroll type changed "
       "since its liquidation"},
      {"the loan's own ledger, so that its capital is held back",
       "INSERT INTO lib (empleado, n_prestamo, fecha, codigo, valor, valor_menos, referencia) "
       "VALUES ('E0115', 'P24003', '2024-02-10', 'PAGO', 1900000, 0, 'R1')",
       "DELETE FROM lib WHERE referencia = 'R1'", "P24003", 10,
       "gives I300 36975, K300 12500, where the run wrote I300 36975, K300 129765 (the ledger of "
       "the payroll's loans changed since)"},
      {"another loan's ledger",
       "INSERT INTO lib (empleado, n_prestamo, fecha, codigo, valor, valor_menos, referencia) "
       "VALUES ('E0115', 'P24003', '2024-02-10', 'PAGO', 1000, 0, 'R1')",
       "DELETE FROM lib WHERE referencia = 'R1'", "P24006", 0,
       "note: since period 2024-02-MEN was liquidated, the ledger of the payroll's loans "
       "changed: this account reads it as it stands, and gives the entries the run wrote"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    connect()->execute(row.change);
    const auto run = explain(february, row.loan);
    connect()->execute(row.undo);
    EXPECT_EQ(run.status, row.status) << run.err;
    EXPECT_TRUE(holds(run.err, row.message)) << run.err;
    EXPECT_EQ(run.out.empty(), row.status != 0) << run.out;
  }

  // A loan its liquidation did not take.
  connect()->execute(
      "INSERT INTO msp (empleado, n_prestamo, clase, tipo_nomina, f_prestamo, valor, plazo, "
      "amortizacion, pag_interes, f_ult_dscto, cuota) VALUES "
      "('E0900', 'PNEW', 'CAL', 'MEN', '2023-12-31', 1000, 360, 30, '', '2024-01-31', 100)");
  const auto added = explain(february, "PNEW");
  EXPECT_EQ(added.status, 6) << added.err;
  EXPECT_TRUE(holds(added.err, "loan \"PNEW\" was not liquidated in period \"2024-02-MEN\""))
      << added.err;
  connect()->execute("DELETE FROM msp WHERE n_prestamo = 'PNEW'");

  // A loan gone since: its entries, balances and ledger first, which name it.
  for (const auto* table : {"liquidacion", "saldo", "lib", "msp"})
    connect()->execute(fmt::format("DELETE FROM {} WHERE n_prestamo = 'P24003'", table));
  const auto gone = explain(february, "P24003");
  EXPECT_EQ(gone.status, 10) << gone.err;
  EXPECT_TRUE(holds(gone.err,
                    "tavek explain: loan \"P24003\" is no longer in the database; "
                    "period \"2024-02-MEN\" liquidated it"))
      << gone.err;
  EXPECT_EQ(gone.out, "");
}

}  // namespace
}  // namespace sqlhost
