// SPDX-License-Identifier: Apache-2.0
// A schedule is what the payroll will do: the projection of a loan made
// before any period is closed gives, period by period, exactly the entries,
// the balance and the posted loan fields that liquidating and closing those
// periods on the database gives, on both engines, on the demo payroll and
// on a generated payroll of a few hundred loans of every kind.
//
// The ledger is left alone while the periods run: the run counts every
// movement in every period whatever its date, and so does the schedule, so a
// movement dated in a later period is in both from the first period on. A
// movement recorded after the schedule was made is in neither: the schedule
// cannot foresee it, and the comparison would show only that.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "host/day_serial.h"
#include "host/text.h"
#include "schedule/projection.h"
#include "schedule_command.h"
#include "sqlhost/liquidation.h"
#include "sqlhost/payroll_support.h"
#include "sqlhost/periods.h"
#include "sqlhost/stored_loan.h"
#include "sqlhost/test_support.h"

namespace sqlhost {
namespace {

using testing::run_tavek;
using testing::TestDatabase;

// Two years of a monthly payroll, one of a fortnightly one.
constexpr int kPeriods = 24;

struct Quiet : LiquidationObserver {
  void loan_done(const LoanResult&) override {}
};

// What a period leaves of one loan, told as text: every amount and date as
// the program prints them (the shortest text that reads back as the same
// double, so two texts are equal exactly when the values are, bit for bit).
struct LoanAfterPeriod {
  std::string entries;  // "I100 12345.67, K100 ..." in the order booked
  std::string balance;  // on the class's capital concept; "none" with no row
  std::string posted;   // MSP:F_Ult_Dscto, F_Ult_Int, Per_I, Cuota

  friend bool operator==(const LoanAfterPeriod&, const LoanAfterPeriod&) = default;
  friend void PrintTo(const LoanAfterPeriod& a, std::ostream* out) {
    *out << "entries [" << a.entries << "], balance " << a.balance << ", " << a.posted;
  }
};

std::string amount(double value) { return fmt::format("{}", value); }

std::string posted_fields(const host::MspRecord& loan) {
  return fmt::format("f_ult_dscto {}, f_ult_int {}, per_i {}, cuota {}",
                     host::format_iso_date(loan.F_Ult_Dscto), host::format_iso_date(loan.F_Ult_Int),
                     loan.Per_I, amount(loan.Cuota));
}

void add_entry(std::string& entries, std::string_view code, double value) {
  if (!entries.empty()) entries += ", ";
  entries += fmt::format("{} {}", code, amount(value));
}

// What the schedule says of the loan after its period `p`. A loan with no
// balance row is read with a balance of 0, and keeps no row as long as the
// schedule leaves it at 0.
LoanAfterPeriod predicted(const schedule::Projection& projection, std::size_t p,
                          bool has_balance_row) {
  const auto& period = projection.periods.at(p);
  LoanAfterPeriod told;
  for (const auto& entry : period.entries)
    add_entry(told.entries, entry.concept_code(), entry.value());
  told.balance =
      has_balance_row || period.after.balance != 0 ? amount(period.after.balance) : "none";
  told.posted = posted_fields(period.after.record);
  return told;
}

// The loans of `payroll_type` as the database holds them after `period`.
std::map<std::string, LoanAfterPeriod> stored(Connection& db, const std::string& period,
                                              const std::string& payroll_type) {
  std::map<std::string, LoanAfterPeriod> loans;
  const std::array<Value, 1> by_type{payroll_type};
  auto rows = db.query(
      "SELECT msp.n_prestamo, saldo.saldo FROM msp JOIN cmp ON cmp.clase = msp.clase "
      "LEFT JOIN saldo ON saldo.n_prestamo = msp.n_prestamo AND saldo.concepto = cmp.cpto_k "
      "WHERE msp.tipo_nomina = $1",
      by_type);
  while (rows->next())
    loans[rows->text(0)].balance = rows->is_null(1) ? "none" : amount(rows->real(1));
  for (const auto& [number, record] : testing::loans(db))
    if (loans.contains(number)) loans[number].posted = posted_fields(record);
  for (const auto& entry : testing::stored_entries(db, period))
    add_entry(loans.at(entry.n_prestamo).entries, entry.concept_code, entry.valor);
  return loans;
}

std::vector<std::string> loans_of(Connection& db, const std::string& payroll_type) {
  const std::array<Value, 1> by_type{payroll_type};
  auto rows =
      db.query("SELECT n_prestamo FROM msp WHERE tipo_nomina = $1 ORDER BY n_prestamo", by_type);
  std::vector<std::string> numbers;
  while (rows->next()) numbers.push_back(rows->text(0));
  return numbers;
}

// A loan's schedule made before anything is closed, and whether it had a
// balance row then.
struct Forecast {
  schedule::Projection projection;
  bool has_balance_row = false;
};

class ScheduleTruthTest : public ::testing::TestWithParam<Engine> {
 protected:
  void SetUp() override {
    if (GetParam() == Engine::kPostgres && !testing::pg_cluster_uri())
      GTEST_SKIP() << "TAVEK_TEST_PG_URI is not set";
    database_ = std::make_unique<TestDatabase>(GetParam());
    testing::create_demo(*connect());
  }

  const std::string& db() const { return database_->db(); }
  std::unique_ptr<Connection> connect() const { return database_->open(); }

  // Every loan of `payroll_type` projected over kPeriods periods, as tavek
  // schedule --db projects it.
  std::map<std::string, Forecast> forecast(const std::string& payroll_type) const {
    std::map<std::string, Forecast> forecasts;
    for (const auto& number : loans_of(*connect(), payroll_type)) {
      const auto ahead = read_loan_ahead(db(), number);
      forecasts[number] = {.projection = cli::project_stored_loan(ahead, {.periods = kPeriods}),
                           .has_balance_row = ahead.loan.capital_balance().has_value()};
    }
    return forecasts;
  }

  // Adds the period unless it is there: through `tavek periods --add-next`,
  // which must make the same period the schedule made, or straight into the
  // table with the schedule's code and dates (the program is started for
  // the first few only, to keep the test quick).
  void add_if_missing(const schedule::Period& period, bool through_program) const {
    const auto c = connect();
    for (const auto& existing : list_periods(*c, period.payroll_type))
      if (existing.code == period.code) return;
    if (!through_program) {
      add_period(*c, period.code, period.payroll_type, period.record);
      return;
    }
    const auto run = run_tavek({"periods", "--db", db(), "--add-next", period.payroll_type});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(
        run.out.find(fmt::format("Added period {} of payroll type {}: {} to {}", period.code,
                                 period.payroll_type, host::format_iso_date(period.record.F_Ini),
                                 host::format_iso_date(period.record.F_Fin))),
        std::string::npos)
        << run.out;
  }

  // Liquidates and closes the kPeriods periods of `payroll_type` one after
  // another, and after each close compares every loan with its forecast.
  void run_and_compare(const std::string& payroll_type,
                       const std::map<std::string, Forecast>& forecasts,
                       bool add_through_program) const {
    ASSERT_FALSE(forecasts.empty());
    for (std::size_t p = 0; p < kPeriods; ++p) {
      const auto& period = forecasts.begin()->second.projection.periods.at(p).period;
      SCOPED_TRACE(payroll_type + " " + period.code);
      add_if_missing(period, add_through_program && p < 3);
      LiquidationOptions run;
      run.db = db();
      run.period = period.code;
      Quiet quiet;
      liquidate(run, quiet);
      close_period(db(), period.code, "test");

      const auto now = stored(*connect(), period.code, payroll_type);
      ASSERT_EQ(now.size(), forecasts.size());
      for (const auto& [number, forecast] : forecasts) {
        SCOPED_TRACE(number);
        ASSERT_EQ(forecast.projection.periods.at(p).period, period);
        EXPECT_EQ(now.at(number), predicted(forecast.projection, p, forecast.has_balance_row));
      }
    }
  }

  std::unique_ptr<TestDatabase> database_;
};

INSTANTIATE_TEST_SUITE_P(Sqlite, ScheduleTruthTest, ::testing::Values(Engine::kSqlite),
                         testing::EngineName{});
INSTANTIATE_TEST_SUITE_P(Pg, ScheduleTruthTest, ::testing::Values(Engine::kPostgres),
                         testing::EngineName{});

// The schedule `tavek schedule --format json` prints: every row the same
// amounts, bit for bit, as the library's projection.
void expect_same_schedule(const std::string& json, const schedule::Projection& projection) {
  const auto rows = nlohmann::json::parse(json);
  ASSERT_EQ(rows.size(), projection.periods.size());
  for (std::size_t p = 0; p < rows.size(); ++p) {
    const auto& row = rows[p];
    const auto& period = projection.periods[p];
    SCOPED_TRACE(period.period.code);
    EXPECT_EQ(row.at("periodo"), period.period.code);
    EXPECT_EQ(amount(row.at("interest")), amount(period.interest()));
    EXPECT_EQ(amount(row.at("capital")), amount(period.capital()));
    EXPECT_EQ(amount(row.at("surcharge")), amount(period.surcharge()));
    EXPECT_EQ(amount(row.at("balance")), amount(period.after.balance));
  }
}

TEST_P(ScheduleTruthTest, TheDemoPayrollRunsAsItsSchedulesSaidOverTwentyFourPeriods) {
  // February liquidated, not closed: the installments it computed are
  // stored, and the monthly schedules begin from them.
  const auto february = run_tavek({"liquidate", "--db", db(), "--period", "2024-02-MEN"});
  ASSERT_EQ(february.status, 0) << february.err;
  // Every schedule is made before the first period of either type closes.
  const std::map<std::string, std::map<std::string, Forecast>> by_type{{"MEN", forecast("MEN")},
                                                                       {"QUI", forecast("QUI")}};
  for (const auto& [payroll_type, forecasts] : by_type) {
    SCOPED_TRACE(payroll_type);
    // The program's own schedule of each loan it projects (a loan with no
    // balance row on its capital concept it refuses, and the run reads 0).
    std::size_t printed = 0;
    for (const auto& [number, forecast] : forecasts) {
      SCOPED_TRACE(number);
      const auto run = run_tavek({"schedule", "--db", db(), "--loan", number, "--periods",
                                  std::to_string(kPeriods), "--format", "json"});
      if (!forecast.has_balance_row &&
          !host::trim_right(forecast.projection.start.loan_class.Cpto_K).empty()) {
        EXPECT_EQ(run.status, 6) << run.err;
        continue;
      }
      ASSERT_EQ(run.status, 0) << run.err;
      expect_same_schedule(run.out, forecast.projection);
      ++printed;
    }
    EXPECT_GT(printed, forecasts.size() / 2);
  }
  for (const auto& [payroll_type, forecasts] : by_type)
    run_and_compare(payroll_type, forecasts, true);
}

TEST_P(ScheduleTruthTest, AGeneratedPayrollRunsAsItsSchedulesSaidOverTwentyFourPeriods) {
  testing::add_loans(*connect(), 160, "MEN");
  testing::add_loans(*connect(), 80, "QUI");
  // Payments already recorded for dates in the periods ahead, one loan in
  // ten: the run counts them in every period from the first on, whatever
  // their date, and so does the schedule.
  connect()->execute(
      "INSERT INTO lib (empleado, n_prestamo, fecha, codigo, valor, valor_menos, referencia) "
      "SELECT empleado, n_prestamo, '2025-03-10', 'ABONO', 150000, 0, 'RC-AHEAD' FROM msp "
      "WHERE n_prestamo LIKE 'L%5'");
  // Two months already added: the schedules go through them as stored,
  // then through the months they make.
  for (int month = 0; month < 2; ++month) {
    const auto run = run_tavek({"periods", "--db", db(), "--add-next", "MEN"});
    ASSERT_EQ(run.status, 0) << run.err;
  }
  // Every schedule is made before the first period of either type closes.
  const auto monthly = forecast("MEN");
  const auto fortnightly = forecast("QUI");
  run_and_compare("MEN", monthly, false);
  run_and_compare("QUI", fortnightly, false);
}

}  // namespace
}  // namespace sqlhost
