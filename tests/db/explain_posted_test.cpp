// SPDX-License-Identifier: Apache-2.0
// A loan of a period already closed is explained as its liquidation saw it,
// on both engines: over a year of the demo's monthly payroll liquidated and
// closed period after period, every loan of every closed period gets the
// entries its run stored, from the program, its library and the period's
// page alike; and what changed since a liquidation is named, with status 10,
// rather than told as if the run had seen it.
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <nlohmann/json.hpp>
#include <regex>
#include <string>
#include <vector>

#include "explain_command.h"
#include "host/day_serial.h"
#include "report_html.h"
#include "sqlhost/liquidation.h"
#include "sqlhost/periods.h"
#include "sqlhost/posted_loan.h"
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

// A connection of its own that notes the queries it runs, with their
// parameters, into `queries`.
struct Query {
  std::string sql;
  std::vector<Value> params;
};
class Noting final : public Connection {
 public:
  Noting(std::unique_ptr<Connection> db, std::vector<Query>& queries)
      : db_{std::move(db)}, queries_{queries} {}
  Engine engine() const override { return db_->engine(); }
  const Dialect& dialect() const override { return db_->dialect(); }
  bool failure_spoils_transaction() const override { return db_->failure_spoils_transaction(); }
  void execute(std::string_view sql, std::span<const Value> params) override {
    db_->execute(sql, params);
  }
  std::unique_ptr<Rows> query(std::string_view sql, std::span<const Value> params) override {
    queries_.push_back({std::string{sql}, {params.begin(), params.end()}});
    return db_->query(sql, params);
  }
  std::unique_ptr<Rows> scan(std::string_view sql, std::span<const Value> params) override {
    queries_.push_back({std::string{sql}, {params.begin(), params.end()}});
    return db_->scan(sql, params);
  }
  void begin_write() override { db_->begin_write(); }
  std::string share_snapshot() override { return db_->share_snapshot(); }
  void begin_snapshot(std::string_view snapshot) override { db_->begin_snapshot(snapshot); }
  bool in_transaction() const override { return db_->in_transaction(); }

 private:
  std::unique_ptr<Connection> db_;
  std::vector<Query>& queries_;
};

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

  // The run's record of `period` as a run of a payroll of 10^6 loans
  // keeps it: too large to read whole for one loan's account.
  void as_if_large(const std::string& period) {
    const std::array<Value, 1> code{period};
    connect()->execute("UPDATE liquidacion_corrida SET prestamos = 1000000 WHERE periodo = $1",
                       code);
  }

  // The plan of `q` as the engine makes it for any parameters, on `db`.
  std::string plan(Connection& db, const Query& q) {
    std::string lines;
    if (GetParam() == Engine::kSqlite) {
      auto rows = db.query("EXPLAIN QUERY PLAN " + q.sql, q.params);
      while (rows->next()) lines += rows->text(3) + "\n";
      return lines;
    }
    db.execute("SET plan_cache_mode = force_generic_plan");
    db.execute("PREPARE q AS " + q.sql);
    std::vector<std::string> arguments;
    for (const auto& value : q.params) {
      if (const auto* text = std::get_if<std::string>(&value))
        arguments.push_back(fmt::format("'{}'", *text));
      else
        arguments.push_back(fmt::format("{}", std::get<std::int64_t>(value)));
    }
    auto rows = db.query(arguments.empty()
                             ? std::string{"EXPLAIN EXECUTE q"}
                             : fmt::format("EXPLAIN EXECUTE q({})", fmt::join(arguments, ", ")));
    while (rows->next()) lines += rows->text(0) + "\n";
    db.execute("DEALLOCATE q");
    return lines;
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

// One loan of a large payroll is read by key: its rows, posting and
// entries, and what every loan of the period reads, with no pass over the
// payroll's loans, their ledger or their classes (the pass the reader
// leaves out is one this check sees).
TEST_P(ExplainPostedTest, OneLoanOfALargePayrollReadsByKeyAndScansNoTableOfThePayrollsSize) {
  const auto periods = close_months(1);
  as_if_large(periods[0]);
  auto db = connect();
  // SQLite plans as a payroll just loaded has it, with no statistics.
  if (GetParam() == Engine::kPostgres) {
    db->execute("ANALYZE");
    db->execute("SET enable_seqscan = off");
  }
  std::vector<Query> read, whole;
  {
    PostedLoanReader reader{std::make_unique<Noting>(connect(), read)};
    const auto kept = reader.read(periods[0], "P24003");
    ASSERT_TRUE(kept);
    EXPECT_FALSE(kept->payroll_checked);
    EXPECT_FALSE(kept->entries.empty());
  }
  {
    PostedLoanReader reader{std::make_unique<Noting>(connect(), whole)};
    ASSERT_TRUE(reader.read(periods[0], "P24003"));
    whole.clear();
    EXPECT_TRUE(reader.payroll_changes(periods[0]).empty());
  }
  ASSERT_GE(read.size(), 6U);
  // A scan of a table of the payroll's size, by its name or its alias, or
  // a walk of a payroll type's loans (the index by type).
  const std::regex pass = GetParam() == Engine::kSqlite
                              ? std::regex{"SCAN (msp|saldo|lib|contabilizacion|liquidacion|p|m)"
                                           "\\b|msp_nomina"}
                              : std::regex{"Seq Scan on (msp|saldo|lib|contabilizacion|"
                                           "liquidacion)|msp_nomina"};
  const auto passes = [&](const std::vector<Query>& queries) {
    std::vector<std::string> found;
    for (const auto& q : queries) {
      const auto lines = plan(*db, q);
      if (std::regex_search(lines, pass)) found.push_back(q.sql + "\n" + lines);
    }
    return found;
  };
  EXPECT_EQ(passes(read), std::vector<std::string>{})
      << fmt::format("{}", fmt::join(passes(read), "\n"));
  EXPECT_FALSE(passes(whole).empty());
}

// On a large payroll what the loan reads of the payroll's ledger and
// classes is checked by its entries: a change that gives other entries is
// named, with status 10; one that leaves the run's entries is not looked
// for.
TEST_P(ExplainPostedTest, OnALargePayrollALedgerChangeIsNamedWhenItGivesOtherEntries) {
  const auto periods = close_months(1);
  as_if_large(periods[0]);
  struct Row {
    const char* name;
    const char* loan;
    int status;
    const char* message;  // on standard error; empty: nothing
  };
  const Row rows[] = {
      {"the loan's own ledger, so that its capital is held back", "P24003", 10,
       "gives I300 36975, K300 12500, where the run wrote I300 36975, K300 129765 (the ledger of "
       "the payroll's loans changed since)"},
      {"another loan's ledger", "P24006", 0, ""},
  };
  connect()->execute(
      "INSERT INTO lib (empleado, n_prestamo, fecha, codigo, valor, valor_menos, referencia) "
      "VALUES ('E0115', 'P24003', '2024-02-10', 'PAGO', 1900000, 0, 'R1')");
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const auto run = explain(periods[0], row.loan);
    EXPECT_EQ(run.status, row.status) << run.err;
    if (*row.message == '\0')
      EXPECT_EQ(run.err, "");
    else
      EXPECT_TRUE(holds(run.err, row.message)) << run.err;
    EXPECT_EQ(run.out.empty(), row.status != 0) << run.out;
  }
}

}  // namespace
}  // namespace sqlhost
