// SPDX-License-Identifier: Apache-2.0
// The period's page from what the run stored, on both engines: the stored
// entries read back with their loans' classes, the refusals of `tavek
// report --html`, and each loan's explanation and schedule chart.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <sstream>
#include <streambuf>
#include <tuple>

#include "host/text.h"
#include "report_html.h"
#include "sqlhost/stored_entries.h"
#include "sqlhost/test_support.h"

namespace sqlhost {
namespace {

using testing::run_tavek;
using testing::TestDatabase;

constexpr const char* kPeriod = "2024-02-MEN";

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in{path, std::ios::binary};
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

bool holds(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

std::map<std::string, nlohmann::json> loans_on_page(const std::string& html);

// The demo payroll, its monthly period liquidated by the program.
class StoredPage : public ::testing::TestWithParam<Engine> {
 protected:
  void SetUp() override {
    if (GetParam() == Engine::kPostgres && !testing::pg_cluster_uri())
      GTEST_SKIP() << "TAVEK_TEST_PG_URI is not set";
    database_ = std::make_unique<TestDatabase>(GetParam());
    auto run = run_tavek({"init", "--db", db(), "--demo"});
    ASSERT_EQ(run.status, 0) << run.err;
    run = run_tavek({"liquidate", "--db", db(), "--period", kPeriod, "--out", "/dev/null"});
    ASSERT_EQ(run.status, 0) << run.err;
  }

  const std::string& db() const { return database_->db(); }
  std::unique_ptr<Connection> connect() const { return database_->open(); }

  std::unique_ptr<TestDatabase> database_;
};

INSTANTIATE_TEST_SUITE_P(Sqlite, StoredPage, ::testing::Values(Engine::kSqlite),
                         testing::EngineName{});
INSTANTIATE_TEST_SUITE_P(Pg, StoredPage, ::testing::Values(Engine::kPostgres),
                         testing::EngineName{});

TEST_P(StoredPage, HoldsEveryStoredEntryInOrderWithItsLoansClass) {
  const auto connection = connect();
  const auto page = cli::read_stored_page(*connection, kPeriod);
  EXPECT_EQ(page.period, kPeriod);
  EXPECT_EQ(page.payroll_type, "MEN");
  EXPECT_EQ(page.from, "2024-02-01");
  EXPECT_EQ(page.to, "2024-02-29");

  std::vector<testing::Entry> on_page;
  double sum = 0;
  for (const auto& loan : page.loans)
    for (const auto& entry : loan.entries) {
      on_page.push_back({loan.loan, entry.concept_code, entry.amount});
      sum += entry.amount;
    }
  const auto stored = testing::stored_entries(*connection, kPeriod);
  ASSERT_FALSE(stored.empty());
  EXPECT_EQ(on_page, stored);  // amounts exact: as stored
  // Entry by entry as the one reader of stored entries gives them, with the
  // loan's employee and class.
  const auto read = read_stored_entries(*connection, kPeriod);
  ASSERT_EQ(read.size(), on_page.size());
  std::size_t at = 0;
  for (const auto& loan : page.loans)
    for (const auto& entry : loan.entries) {
      const auto& e = read[at++];
      EXPECT_EQ(std::tie(loan.loan, loan.employee, loan.loan_class, entry.concept_code),
                std::tie(e.n_prestamo, e.empleado, e.clase, e.concepto));
      EXPECT_EQ(entry.amount, e.valor) << e.n_prestamo << " " << e.orden;
    }
  EXPECT_DOUBLE_EQ(report_page::grand_total(page).amount, sum);

  std::map<std::string, std::pair<std::string, std::string>> loans;  // employee, class
  auto rows = connection->query("SELECT n_prestamo, empleado, clase FROM msp");
  while (rows->next()) loans[rows->text(0)] = {rows->text(1), rows->text(2)};
  std::map<std::string, std::string> names;
  rows = connection->query("SELECT clase, nombre FROM cmp");
  while (rows->next()) names[rows->text(0)] = rows->text(1);
  std::set<std::string> classes_of_loans;
  for (const auto& loan : page.loans) {
    EXPECT_EQ(loan.employee, loans[loan.loan].first) << loan.loan;
    EXPECT_EQ(loan.loan_class, loans[loan.loan].second) << loan.loan;
    EXPECT_FALSE(loan.explanation || loan.chart_svg);
    classes_of_loans.insert(loan.loan_class);
  }
  ASSERT_EQ(page.classes.size(), classes_of_loans.size());
  for (const auto& loan_class : page.classes) EXPECT_EQ(loan_class.name, names[loan_class.code]);
}

// Every loan the run ran is on the page, those with no entry with the
// reason the run's record gives; the same once the period is closed.
TEST_P(StoredPage, ListsEveryLoanOfThePeriodWithWhyItGotNoEntry) {
  // Before a new run: one loan's balance row gone.
  auto connection = connect();
  const std::array<Value, 1> gone{std::string{"P24010"}};
  connection->execute("DELETE FROM saldo WHERE n_prestamo = $1", gone);
  auto run = run_tavek({"liquidate", "--db", db(), "--period", kPeriod, "--out", "/dev/null"});
  ASSERT_EQ(run.status, 0) << run.err;

  std::map<std::string, std::string> expected;  // loan: its reason, "" when deducted
  auto rows = connection->query(
      "SELECT p.n_prestamo, p.saldo_despues, (SELECT count(*) FROM liquidacion l WHERE "
      "l.periodo = p.periodo AND l.n_prestamo = p.n_prestamo) FROM contabilizacion p "
      "WHERE p.periodo = $1",
      std::array<Value, 1>{std::string{kPeriod}});
  std::map<std::string, double> balance_after;
  while (rows->next()) {
    expected[rows->text(0)] = rows->integer(2) > 0 ? "" : "?";
    balance_after[rows->text(0)] = rows->real(1);
  }
  ASSERT_GT(expected.size(), 20U);
  // The demo's loans that get nothing in February, and why: P24012 has
  // never had a balance row, P24005 has one of 0.
  const std::map<std::string, report_page::Reason> why = {
      {"P24004", report_page::Reason::kNotDue},
      {"P24009", report_page::Reason::kNotDue},
      {"P24022", report_page::Reason::kNotDue},
      {"P24005", report_page::Reason::kPaidOff},
      {"P24012", report_page::Reason::kNoBalanceRow},
      {"P24010", report_page::Reason::kNoBalanceRow}};

  for (const bool closed : {false, true}) {
    if (closed) {
      run = run_tavek({"close", "--db", db(), "--period", kPeriod});
      ASSERT_EQ(run.status, 0) << run.err;
    }
    const auto page = cli::read_stored_page(*connect(), kPeriod);
    ASSERT_EQ(page.loans.size(), expected.size()) << closed;
    std::size_t at = 0;
    for (const auto& [number, deducted] : expected) {
      const auto& loan = page.loans[at++];
      ASSERT_EQ(loan.loan, number) << "in loan order";
      EXPECT_EQ(loan.entries.empty(), deducted == "?") << number;
      const auto reason = why.find(number);
      EXPECT_EQ(loan.reason, reason == why.end() ? report_page::Reason::kDeducted : reason->second)
          << number << (closed ? ", closed" : "");
      if (loan.reason == report_page::Reason::kNoBalanceRow) {
        EXPECT_FALSE(loan.balance_after) << number;
      } else {
        EXPECT_EQ(loan.balance_after, balance_after[number]) << number;
      }
    }
    // Installment n of N, by the loan's dates: P24001 (3600 days, an
    // installment every 30) gets its first; P24002 its 36th of 60.
    EXPECT_EQ(std::tie(page.loans[0].installment, page.loans[0].installments), std::tuple(1, 120));
    EXPECT_EQ(std::tie(page.loans[1].installment, page.loans[1].installments), std::tuple(36, 60));
    // The concepts are named by what they are to their class.
    std::map<std::string, std::string> concepts;
    for (const auto& c : page.concepts) concepts[c.code] = c.name;
    EXPECT_EQ(concepts["K100"], "capital, Vivienda");
    EXPECT_EQ(concepts["I100"], "interest, Vivienda");

    // The page says it, and counts them.
    run = run_tavek({"report", "--db", db(), "--period", kPeriod, "--html", "-", "--details", "0"});
    ASSERT_EQ(run.status, 0) << run.err;
    const auto loans = loans_on_page(run.out);
    EXPECT_EQ(loans.at("P24004").value("reason", ""), "not-due");
    EXPECT_EQ(loans.at("P24010").value("reason", ""), "no-balance-row");
    EXPECT_EQ(loans.at("P24005").value("reason", ""), "paid-off");
    EXPECT_FALSE(loans.at("P24001").contains("reason"));
    EXPECT_TRUE(holds(run.out, fmt::format("{} loans, 6 not deducted.", expected.size())))
        << run.out.substr(0, 3000);
    EXPECT_TRUE(
        holds(run.err, fmt::format("{} loans, {} deducted", expected.size(), expected.size() - 6)))
        << run.err;
  }
}

// A loan the clerk skipped in the period is on the page as skipped, with
// the clerk's reason, though it owes; the loans that have ended (written
// off here, before or after the period's last day) are on it as ended and
// counted so, while one lent after the period is not on it at all.
TEST_P(StoredPage, NamesTheSkippedLoansWithTheirReasonAndCountsTheEndedOnes) {
  // February closed: March is the period skipped in, its page the one read.
  constexpr const char* kMarch = "2024-03-MEN";
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"close", "--db", db(), "--period", kPeriod},
        std::vector<std::string>{"periods", "--db", db(), "--add-next", "MEN"}}) {
    const auto run = run_tavek(args);
    ASSERT_EQ(run.status, 0) << run.err;
  }
  const std::vector<std::vector<std::string>> operations = {
      {"loan", "skip", "--loan", "P24001", "--period", kMarch, "--reason", "unpaid leave"},
      {"loan", "settle", "--loan", "P24002", "--write-off", "--date", "2024-02-10", "--reason",
       "left the company"},
      {"loan", "settle", "--loan", "P24003", "--write-off", "--date", "2024-05-10", "--reason",
       "deceased"}};
  for (auto args : operations) {
    args.insert(args.begin() + 2, {"--db", db()});
    const auto run = run_tavek(args);
    ASSERT_EQ(run.status, 0) << run.err;
  }
  {
    // A loan lent after the period, written off: nothing of February.
    const auto connection = connect();
    const std::array<Value, 1> later{std::string{"P24006"}};
    connection->execute("UPDATE msp SET f_prestamo = '2024-04-01' WHERE n_prestamo = $1", later);
    auto run = run_tavek({"loan", "settle", "--db", db(), "--loan", "P24006", "--write-off",
                          "--date", "2024-04-02", "--reason", "mistake"});
    ASSERT_EQ(run.status, 0) << run.err;
  }
  auto run = run_tavek({"liquidate", "--db", db(), "--period", kMarch, "--out", "/dev/null"});
  ASSERT_EQ(run.status, 0) << run.err;

  const auto page = cli::read_stored_page(*connect(), kMarch);
  std::map<std::string, const report_page::Loan*> by_number;
  for (const auto& loan : page.loans) by_number[loan.loan] = &loan;
  ASSERT_TRUE(by_number.contains("P24001"));
  const auto& skipped = *by_number["P24001"];
  EXPECT_TRUE(skipped.entries.empty());
  EXPECT_EQ(skipped.reason, report_page::Reason::kSkipped);
  EXPECT_EQ(skipped.skip_reason, "unpaid leave");
  EXPECT_TRUE(skipped.balance_after);  // worked out as usual
  for (const char* ended : {"P24002", "P24003"}) {
    ASSERT_TRUE(by_number.contains(ended)) << ended;
    const auto& loan = *by_number[ended];
    EXPECT_EQ(loan.reason, report_page::Reason::kEnded) << ended;
    EXPECT_TRUE(loan.entries.empty()) << ended;
    EXPECT_FALSE(loan.employee.empty() || loan.loan_class.empty()) << ended;
  }
  EXPECT_FALSE(by_number.contains("P24006"));
  EXPECT_TRUE(std::is_sorted(page.loans.begin(), page.loans.end(),
                             [](const auto& a, const auto& b) { return a.loan < b.loan; }));
  const auto summary = report_page::summary_of(page);
  EXPECT_EQ(summary.loans_with(report_page::Reason::kSkipped), 1U);
  EXPECT_EQ(summary.loans_with(report_page::Reason::kEnded), 2U);

  run = run_tavek({"report", "--db", db(), "--period", kMarch, "--html", "-", "--details", "0"});
  ASSERT_EQ(run.status, 0) << run.err;
  const auto loans = loans_on_page(run.out);
  EXPECT_EQ(loans.at("P24001").value("reason", ""), "skipped");
  EXPECT_EQ(loans.at("P24001").value("why", ""), "unpaid leave");
  EXPECT_EQ(loans.at("P24002").value("reason", ""), "ended");
  EXPECT_FALSE(loans.contains("P24006"));
  EXPECT_TRUE(holds(run.out,
                    "<tr data-reason=\"ended\"><td>ended: paid off, settled or written "
                    "off</td><td class=\"num\">2</td></tr>"))
      << run.out.substr(0, 3000);
  EXPECT_TRUE(holds(run.out,
                    "<tr data-reason=\"skipped\"><td>skipped</td><td "
                    "class=\"num\">1</td></tr>"));
}

// A period liquidated before the run kept its record of each loan: its
// loans with entries, with their classes, as the entries name them.
TEST_P(StoredPage, APeriodWithoutTheRunsRecordListsTheLoansWithEntries) {
  const auto connection = connect();
  const auto stored = testing::stored_entries(*connection, kPeriod);
  connection->execute("DELETE FROM contabilizacion WHERE periodo = $1",
                      std::array<Value, 1>{std::string{kPeriod}});
  const auto page = cli::read_stored_page(*connection, kPeriod);
  std::set<std::string> with_entries;
  for (const auto& entry : stored) with_entries.insert(entry.n_prestamo);
  ASSERT_EQ(page.loans.size(), with_entries.size());
  std::map<std::string, std::string> classes;
  auto rows = connection->query("SELECT n_prestamo, clase FROM msp");
  while (rows->next()) classes[rows->text(0)] = rows->text(1);
  for (const auto& loan : page.loans) {
    EXPECT_TRUE(with_entries.contains(loan.loan)) << loan.loan;
    EXPECT_EQ(loan.loan_class, classes[loan.loan]) << loan.loan;
    EXPECT_FALSE(loan.balance_after) << loan.loan;
  }
}

TEST_P(StoredPage, RefusesAPeriodThatIsNotThere) {
  try {
    cli::read_stored_page(*connect(), "2030-01-MEN");
    ADD_FAILURE() << "no refusal";
  } catch (const UnknownPeriod& e) {
    EXPECT_STREQ(e.what(), "the period \"2030-01-MEN\" does not exist");
  }
}

TEST_P(StoredPage, TheCommandWritesThePageForItsOwnerOrRefusesAndLeavesTheFile) {
  const auto page = database_->file("period.html");
  auto run = run_tavek({"report", "--db", db(), "--period", kPeriod, "--html", page.string()});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(holds(run.err, fmt::format("the page is in {}", page.string()))) << run.err;
  const std::string html = read_file(page);
  EXPECT_TRUE(holds(html, "<title>Loan deductions of period 2024-02-MEN</title>"));
  struct stat status {};
  ASSERT_EQ(::stat(page.c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0600U);

  run = run_tavek({"report", "--db", db(), "--period", kPeriod, "--html", "-"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(holds(run.out, "<title>Loan deductions of period 2024-02-MEN</title>"));

  const std::string database_file = GetParam() == Engine::kSqlite ? db() : "";
  const struct {
    const char* what;
    std::vector<std::string> args;
    int status;
    const char* says;
  } refusals[] = {
      {"a period that is not there",
       {"--db", db(), "--period", "2030-01-MEN"},
       6,
       "the period \"2030-01-MEN\" does not exist"},
      {"a directory",
       {"--db", db(), "--period", kPeriod, "--html", database_->file("").string()},
       6,
       "is a directory"},
      {"a database that cannot be opened",
       {"--db", database_->file("none.sqlite").string(), "--period", kPeriod},
       1,
       "none.sqlite"},
  };
  for (const auto& refusal : refusals) {
    auto args = refusal.args;
    args.insert(args.begin(), "report");
    if (std::find(args.begin(), args.end(), "--html") == args.end())
      args.insert(args.end(), {"--html", page.string()});
    run = run_tavek(args);
    EXPECT_EQ(run.status, refusal.status) << refusal.what << "\n" << run.err;
    EXPECT_TRUE(holds(run.err, refusal.says)) << refusal.what << "\n" << run.err;
    EXPECT_TRUE(holds(run.err, "no page of period")) << refusal.what;
    EXPECT_EQ(read_file(page), html) << refusal.what << ": the page that was there is gone";
  }
  if (!database_file.empty()) {
    const std::string before = read_file(database_file);
    run = run_tavek({"report", "--db", db(), "--period", kPeriod, "--html", database_file});
    EXPECT_EQ(run.status, 6) << run.err;
    EXPECT_TRUE(holds(run.err, "a file of the database")) << run.err;
    EXPECT_EQ(read_file(database_file), before);
  }
}

TEST_P(StoredPage, ALoansDetailsGoOnThePageFromWhoeverMakesThemForTheFirstLoans) {
  const auto page = cli::read_stored_page(*connect(), kPeriod);
  ASSERT_GT(page.loans.size(), 3U);
  for (const std::size_t limit : {std::size_t{3}, cli::PageOptions::kDetailsLimit}) {
    const cli::PageOptions options{
        .db = db(), .period = kPeriod, .html = "-", .details_limit = limit};
    std::vector<std::string> asked;
    std::ostringstream out, err;
    const int status = cli::run_page(options, out, err, [&](report_page::Loan& loan) {
      asked.push_back(loan.loan);
      loan.explanation = fmt::format("Why {} pays what it pays.", loan.loan);
    });
    ASSERT_EQ(status, 0) << err.str();
    ASSERT_EQ(asked.size(), std::min(limit, page.loans.size()));
    for (std::size_t i = 0; i < page.loans.size(); ++i) {
      const auto& loan = page.loans[i].loan;
      const bool explained = i < asked.size();
      if (explained) {
        EXPECT_EQ(asked[i], loan);
      }
      EXPECT_EQ(
          holds(out.str(), fmt::format("\"explanation\":\"Why {} pays what it pays.\"", loan)),
          explained)
          << loan;
    }
  }
}

// The loans of the page's JSON blocks, by loan number, as its script reads them.
std::map<std::string, nlohmann::json> loans_on_page(const std::string& html) {
  const std::string block = "class=\"loan-data\"";
  std::map<std::string, nlohmann::json> loans;
  for (auto at = html.find(block); at != std::string::npos; at = html.find(block, at + 1)) {
    const auto from = html.find('>', at) + 1;
    for (auto& loan : nlohmann::json::parse(html.substr(from, html.find("</script>", from) - from)))
      loans[loan["loan"]] = loan;
  }
  return loans;
}

TEST_P(StoredPage, EachLoanIsExplainedAndChartedAsExplainAndScheduleTellIt) {
  const auto page = cli::read_stored_page(*connect(), kPeriod);
  const auto details = cli::stored_loan_details(db(), kPeriod);
  ASSERT_GT(page.loans.size(), 10U);
  for (auto loan : page.loans) {
    details(loan);
    ASSERT_TRUE(loan.explanation) << loan.loan;
    EXPECT_TRUE(holds(*loan.explanation, fmt::format("Loan {} of employee", loan.loan)))
        << *loan.explanation;
    // A loan paid off may have no schedule ahead; one deducted has.
    if (loan.entries.empty()) continue;
    ASSERT_TRUE(loan.chart_svg) << loan.loan;
    EXPECT_FALSE(holds(*loan.explanation, "No ")) << *loan.explanation;
    EXPECT_TRUE(holds(*loan.chart_svg, "<svg")) << loan.loan;
  }
  // Three loans against the commands that tell one loan: the same account,
  // the same chart, and the account's entries are the run's stored ones.
  for (const std::size_t i : {std::size_t{0}, std::size_t{1}, page.loans.size() - 1}) {
    auto loan = page.loans[i];
    details(loan);
    const auto explained =
        run_tavek({"explain", "--db", db(), "--period", kPeriod, "--loan", loan.loan});
    ASSERT_EQ(explained.status, 0) << explained.err;
    EXPECT_EQ(*loan.explanation, explained.out);
    const auto entries_line = loan.explanation->substr(loan.explanation->find("\nEntries: "));
    for (const auto& entry : loan.entries)
      EXPECT_TRUE(holds(entries_line, entry.concept_code + " ")) << entries_line;

    const auto chart = database_->file(loan.loan + ".svg");
    const auto scheduled =
        run_tavek({"schedule", "--db", db(), "--loan", loan.loan, "--period", kPeriod, "--periods",
                   std::to_string(cli::kChartPeriods), "--until-paid", "--chart", chart.string()});
    ASSERT_EQ(scheduled.status, 0) << scheduled.err;
    EXPECT_EQ(*loan.chart_svg, read_file(chart)) << loan.loan;
  }
}

TEST_P(StoredPage, ALoanWhoseDetailsCannotBeMadeGetsANoteAndThePageIsWritten) {
  const auto page = cli::read_stored_page(*connect(), kPeriod);
  ASSERT_GT(page.loans.size(), 3U);
  const std::string moved = page.loans[0].loan, unbalanced = page.loans[1].loan;
  {
    // After the run: one loan moved to the fortnightly payroll, one loan's
    // balances gone.
    const auto connection = connect();
    const std::array<Value, 1> first{moved}, second{unbalanced};
    connection->execute("UPDATE msp SET tipo_nomina = 'QUI' WHERE n_prestamo = $1", first);
    connection->execute("DELETE FROM saldo WHERE n_prestamo = $1", second);
  }
  const auto run = run_tavek({"report", "--db", db(), "--period", kPeriod, "--html", "-"});
  ASSERT_EQ(run.status, 0) << run.err;

  auto loans = loans_on_page(run.out);
  ASSERT_EQ(loans.size(), page.loans.size());
  const auto& moved_loan = loans[moved];
  EXPECT_EQ(moved_loan.value("explanation", ""),
            fmt::format("No explanation: loan \"{}\" is on payroll type \"QUI\"; period \"{}\" "
                        "liquidates the loans of payroll type \"MEN\"\n"
                        "No schedule: period \"{}\" is of payroll type \"MEN\"; loan \"{}\" is "
                        "on payroll type \"QUI\"\n",
                        moved, kPeriod, kPeriod, moved));
  EXPECT_FALSE(moved_loan.contains("chart")) << moved_loan;

  // Its explanation is the run's (a balance not stored reads 0); only its
  // schedule is left out.
  const std::string unbalanced_text = loans[unbalanced].value("explanation", "");
  EXPECT_TRUE(holds(unbalanced_text, fmt::format("Loan {} of employee", unbalanced)))
      << unbalanced_text;
  EXPECT_TRUE(holds(unbalanced_text,
                    "\nNo schedule: the loan has no balance on its capital "
                    "concept"))
      << unbalanced_text;
  EXPECT_FALSE(loans[unbalanced].contains("chart"));

  // The others as ever.
  const auto& other = loans[page.loans[2].loan];
  EXPECT_TRUE(holds(other.value("chart", ""), "<svg")) << other;
  EXPECT_FALSE(holds(other.value("explanation", ""), "No ")) << other;
}

TEST_P(StoredPage, TheCommandGivesDetailsToAsManyLoansAsAskedAndTheTotalsWhenAsked) {
  const auto page = cli::read_stored_page(*connect(), kPeriod);
  for (const std::size_t details : {std::size_t{0}, std::size_t{2}, std::size_t{100000}}) {
    const auto run = run_tavek({"report", "--db", db(), "--period", kPeriod, "--html", "-",
                                "--details", std::to_string(details)});
    ASSERT_EQ(run.status, 0) << run.err;
    auto loans = loans_on_page(run.out);
    ASSERT_EQ(loans.size(), page.loans.size());
    for (std::size_t i = 0; i < page.loans.size(); ++i) {
      const auto& loan = loans[page.loans[i].loan];
      EXPECT_EQ(loan.contains("explanation"), i < details) << details << " " << loan;
      if (!page.loans[i].entries.empty()) {
        EXPECT_EQ(loan.contains("chart"), i < details) << details << " " << loan;
      } else if (i >= details) {
        EXPECT_FALSE(loan.contains("chart")) << details << " " << loan;
      }
    }
  }

  // --html alone writes the page only; with --by the totals follow, as
  // `report --by` writes them.
  const auto file = database_->file("period.html").string();
  auto run = run_tavek({"report", "--db", db(), "--period", kPeriod, "--html", file});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "");
  const auto totals = run_tavek({"report", "--db", db(), "--period", kPeriod, "--by", "class"});
  ASSERT_EQ(totals.status, 0) << totals.err;
  run = run_tavek({"report", "--db", db(), "--period", kPeriod, "--html", file, "--by", "class"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, totals.out);
  EXPECT_TRUE(holds(read_file(file), "<title>Loan deductions of period 2024-02-MEN</title>"));
}

// Several threads make the details, each loan's once and on its own loan:
// the page is the one a single thread makes.
TEST_P(StoredPage, ThreadsMakingTheDetailsGiveThePageOneThreadGives) {
  std::map<unsigned, std::map<std::string, nlohmann::json>> pages;
  for (const unsigned threads : {1U, cli::PageOptions::kDetailThreads}) {
    std::mutex guard;
    std::map<std::string, int> asked;
    const auto details = cli::stored_loan_details(db(), kPeriod);
    const cli::PageOptions options{
        .db = db(), .period = kPeriod, .html = "-", .detail_threads = threads};
    std::ostringstream out, err;
    const int status = cli::run_page(options, out, err, [&](report_page::Loan& loan) {
      {
        const std::scoped_lock lock{guard};
        ++asked[loan.loan];
      }
      details(loan);
    });
    ASSERT_EQ(status, 0) << err.str();
    pages[threads] = loans_on_page(out.str());
    ASSERT_EQ(asked.size(), pages[threads].size()) << threads;
    for (const auto& [loan, times] : asked) EXPECT_EQ(times, 1) << loan;
  }
  EXPECT_EQ(pages[cli::PageOptions::kDetailThreads], pages[1U]);
}

// A stream's buffer that counts the times `marker` has been written to it,
// to be read from any thread while one thread writes.
class MarkerCount : public std::streambuf {
 public:
  explicit MarkerCount(std::string marker) : marker_{std::move(marker)} {}
  std::size_t seen() const { return seen_.load(); }

 protected:
  int_type overflow(int_type c) override {
    if (!traits_type::eq_int_type(c, traits_type::eof())) take(traits_type::to_char_type(c));
    return traits_type::not_eof(c);
  }
  std::streamsize xsputn(const char* text, std::streamsize size) override {
    for (std::streamsize n = 0; n < size; ++n) take(text[n]);
    return size;
  }

 private:
  void take(char c) {
    last_ += c;
    if (last_.size() > marker_.size()) last_.erase(0, 1);
    if (last_ == marker_) ++seen_;
  }
  const std::string marker_;
  std::string last_;
  std::atomic<std::size_t> seen_{0};
};

// The detail threads run a few loans ahead of the page as it is written,
// never the whole page: what waits to be written is a few loans' details
// however many loans get them.
TEST_P(StoredPage, DetailThreadsRunOnlyAFewLoansAheadOfThePageWritten) {
  const auto page = cli::read_stored_page(*connect(), kPeriod);
  constexpr unsigned kThreads = 2;
  constexpr std::size_t kRowsAhead = 2;
  // A thread takes a loan at most kRowsAhead a thread past the last loan the
  // page took, and the page may not have written that one yet.
  constexpr std::size_t kAhead = kRowsAhead * kThreads + 1;
  ASSERT_GT(page.loans.size(), kAhead + 2);
  const cli::PageOptions options{.db = db(),
                                 .period = kPeriod,
                                 .html = "-",
                                 .detail_threads = kThreads,
                                 .rows_ahead = kRowsAhead};
  MarkerCount written{"(made for the page)"};
  std::ostream out{&written};
  std::ostringstream err;
  std::atomic<std::size_t> started{0};
  std::atomic<std::size_t> furthest{0};  // the most loans started past those written
  const int status = cli::run_page(options, out, err, [&](report_page::Loan& loan) {
    const std::size_t ahead = ++started - written.seen();
    for (auto seen = furthest.load(); ahead > seen && !furthest.compare_exchange_weak(seen, ahead);)
      ;
    loan.explanation = fmt::format("{} (made for the page)", loan.loan);
  });
  ASSERT_EQ(status, 0) << err.str();
  EXPECT_EQ(started.load(), page.loans.size());
  EXPECT_EQ(written.seen(), page.loans.size());
  EXPECT_LE(furthest.load(), kAhead);
}

// SQLite keeps whatever bytes SQL writes into a text; the page and its
// charts show what is not UTF-8 as U+FFFD, and say which loans they mended.
TEST_P(StoredPage, TextThatIsNotUtf8IsShownMendedAndTheLoansNamed) {
  if (GetParam() == Engine::kPostgres)
    GTEST_SKIP() << "PostgreSQL refuses a text that is not UTF-8";
  const auto page = cli::read_stored_page(*connect(), kPeriod);
  ASSERT_GT(page.loans.size(), 3U);
  const auto& named = page.loans[0];
  const auto& coded = page.loans[1];
  const std::string bad_concept = coded.entries[0].concept_code.substr(0, 3) + "\xC3";
  std::string other_class;  // a class of none of the two
  for (const auto& loan : page.loans)
    if (loan.loan_class != named.loan_class && loan.loan_class != coded.loan_class)
      other_class = loan.loan_class;
  ASSERT_FALSE(other_class.empty());
  {
    const auto connection = connect();
    // The employee's own row keeps its key: this is a loan's text gone bad.
    connection->execute("PRAGMA foreign_keys = OFF");
    const std::string employee = named.employee + "\xF1\xFF";  // Latin-1, a stray byte
    const std::array<Value, 2> to_employee{employee, named.loan};
    connection->execute("UPDATE msp SET empleado = $1 WHERE n_prestamo = $2", to_employee);
    connection->execute("UPDATE liquidacion SET empleado = $1 WHERE n_prestamo = $2", to_employee);
    // A code at its capacity of four bytes, its last one cut short.
    const std::array<Value, 3> to_concept{bad_concept, coded.entries[0].concept_code, coded.loan};
    connection->execute(
        "UPDATE liquidacion SET concepto = $1 WHERE concepto = $2 AND n_prestamo = $3", to_concept);
    const std::array<Value, 1> to_name{other_class};
    connection->execute("UPDATE cmp SET nombre = nombre || CAST(X'E1' AS TEXT) WHERE clase = $1",
                        to_name);
  }
  const auto run = run_tavek({"report", "--db", db(), "--period", kPeriod, "--html", "-"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(host::valid_utf8(run.out), run.out) << "the page is not UTF-8";
  const auto note = run.out.substr(run.out.find("<p id=\"mended\""));
  EXPECT_EQ(note.substr(0, note.find("</p>")),
            fmt::format("<p id=\"mended\" class=\"note\">Some texts are stored in a form that is "
                        "not UTF-8 and show \uFFFD where a byte could not be read: loans "
                        "<span class=\"key\">{}</span>, <span class=\"key\">{}</span>; the name "
                        "of class <span class=\"key\">{}</span>.",
                        named.loan, coded.loan, other_class));

  auto loans = loans_on_page(run.out);
  const auto mended = named.employee + "\uFFFD\uFFFD";
  EXPECT_EQ(loans[named.loan]["employee"], mended);
  EXPECT_EQ(loans[coded.loan]["entries"][0][0],
            coded.entries[0].concept_code.substr(0, 3) + "\uFFFD");
  // The chart names the employee as mended: an SVG that parses.
  const std::string chart = loans[named.loan].value("chart", "");
  EXPECT_TRUE(holds(chart, fmt::format("of employee {}: repayment schedule", mended))) << chart;
}

}  // namespace
}  // namespace sqlhost
