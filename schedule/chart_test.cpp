// SPDX-License-Identifier: Apache-2.0
// The schedule's chart: a valid SVG document with the series and labels of
// its projection, checked with an XML parser.
#include "schedule/chart.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "schedule/render.h"

namespace schedule {
namespace {

host::DaySerial iso(const char* text) { return *host::parse_iso_date(text); }

// A 24-month loan of 1200000 at 24% a year, projected to its end.
Projection projected_loan(double surcharge_rate = 0) {
  host::MemoryHost memory;
  memory.parameters.emplace("MSP:TpCalcInt", "N");
  LoanCase loan;
  auto& msp = loan.loan.record;
  msp.Empleado = "E<&>1";  // a name that must be escaped
  msp.N_Prestamo = "P-1";
  msp.F_Prestamo = iso("2023-12-31");
  msp.Valor = 1200000;
  msp.Amortizacion = 30;
  msp.Plazo = 660;  // 22 installments
  msp.Pag_Interes = "A";
  msp.I = 24;
  msp.Per_I = 30;
  msp.Calendar = "C";
  msp.Tasa_Adic = surcharge_rate;
  loan.loan_class.Cpto_Adic = "S001";
  loan.loan.balance = msp.Valor;
  loan.loan_class.Cpto_K = "K001";
  loan.loan_class.Cpto_I = "I001";
  loan.payroll_type = {"MEN", {0.36, 1, 30}};
  const Timeline timeline{.upcoming = {},
                          .existing = {{"DEC", "MEN", {iso("2023-12-01"), iso("2023-12-31")}}}};
  return project(memory, loan, timeline, {.periods = 36, .until_paid = true});
}

// Runs the chart checker on `svg`; its exit status, 0 when the chart holds
// `periods` periods and shows each of `codes`.
int check(const std::string& svg, std::size_t periods, const std::string& codes) {
  const auto file =
      std::filesystem::path{::testing::TempDir()} /
      (std::string{::testing::UnitTest::GetInstance()->current_test_info()->name()} + ".svg");
  std::ofstream{file} << svg;
  const std::string command = "python3 '" TAVEK_SVG_CHECK "' '" + file.string() + "' " +
                              std::to_string(periods) + " " + codes;
  const int status = std::system(command.c_str());
  std::filesystem::remove(file);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(Chart, IsAnSvgWithTheSeriesAndLabels) {
  const Projection projection = projected_loan();
  // Paid off in its 22 installments, the last one paying what is left.
  ASSERT_EQ(projection.periods.size(), 22u);
  ASSERT_TRUE(projection.paid_off);
  const std::string svg = schedule_chart_svg(projection);
  EXPECT_EQ(check(svg, 22, "2024-01-MEN 2025-10-MEN"), 0);
  EXPECT_NE(svg.find("Loan P-1 of employee E&lt;&amp;&gt;1: repayment schedule"),
            std::string::npos);
  // The left axis reaches past the largest installment, in round steps,
  // its digits grouped as the period's page groups them.
  EXPECT_NE(svg.find(">60\u00a0000</text>"), std::string::npos);
  EXPECT_EQ(svg.find(",000"), std::string::npos);
  // No surcharge was booked: the legend has no key for it.
  EXPECT_EQ(svg.find("Surcharge"), std::string::npos);
}

TEST(Chart, ASurchargeIsStackedOnTopAndInTheLegend) {
  const Projection projection = projected_loan(1.2);
  ASSERT_EQ(projection.periods.size(), 22u);
  const std::string svg = schedule_chart_svg(projection);
  EXPECT_EQ(check(svg, 22, "2024-01-MEN"), 0);
  std::size_t bars = 0;
  for (auto at = svg.find("<rect class=\"surcharge\""); at != std::string::npos;
       at = svg.find("<rect class=\"surcharge\"", at + 1))
    ++bars;
  EXPECT_EQ(bars, 22u);
  EXPECT_NE(svg.find(">Surcharge</text>"), std::string::npos);
}

TEST(Chart, TheCheckerCatchesAMissingSeries) {
  // The checker is what the test above relies on: it fails a chart that has
  // lost its balance line, or is cut short.
  const std::string svg = schedule_chart_svg(projected_loan());
  std::string no_line = svg;
  const auto at = no_line.find("<polyline");
  ASSERT_NE(at, std::string::npos);
  no_line.erase(at, no_line.find("/>", at) + 2 - at);
  EXPECT_EQ(check(no_line, 22, ""), 1);
  EXPECT_EQ(check(svg.substr(0, svg.size() / 2), 22, ""), 1);
  EXPECT_EQ(check(svg, 22, "2025-11-MEN"), 1);
}

TEST(Chart, TextThatIsNotUtf8ShowsAsReplacementsAndTheChartStillParses) {
  Projection projection = projected_loan();
  // Any bytes a database holds: a Latin-1 name, a stray byte in a period's
  // code, and U+FFFF, which is UTF-8 but no XML character.
  projection.start.loan.record.Empleado = "Mu\xF1oz \xEF\xBF\xBF";
  projection.periods[0].period.code = "2024-01\xFF";
  const std::string svg = schedule_chart_svg(projection);
  EXPECT_EQ(check(svg, 22, "2025-10-MEN"), 0);
  EXPECT_NE(svg.find("Loan P-1 of employee Mu\uFFFDoz \uFFFD: repayment schedule"),
            std::string::npos);
  EXPECT_NE(svg.find(">2024-01\uFFFD</text>"), std::string::npos);
}

TEST(Chart, AProjectionWithNoPeriodStillDrawsItsFrame) {
  Projection empty;
  empty.start.loan.record.N_Prestamo = "P-9";
  const std::string svg = schedule_chart_svg(empty);
  EXPECT_NE(svg.find("No period to show"), std::string::npos);
  EXPECT_EQ(svg.find("<polyline"), std::string::npos);
  EXPECT_EQ(svg.rfind("</svg>\n"), svg.size() - 7);
}

}  // namespace
}  // namespace schedule
