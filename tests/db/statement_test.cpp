// SPDX-License-Identifier: Apache-2.0
// A borrower's statement and the report of what is owed, through the `tavek`
// program on both engines, over a year of the demo payroll's months
// liquidated and closed: each statement sums to the entries the runs wrote
// and ends at the balance in saldo, the report's totals are the sum of the
// balances, and its interest is what the next period's run books.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <map>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>

#include "sqlhost/schema.h"
#include "sqlhost/test_support.h"

namespace sqlhost {
namespace {

using nlohmann::json;
using testing::run_tavek;
using testing::RunResult;
using testing::TestDatabase;

// Runs the statement and report commands and compares their JSON, CSV and HTML with figures read
// straight from the database tables. The YearTest cases share one payroll per engine, built by the
// first case that needs it and kept in a static map until the suite ends; balances() and booked()
// give the expected numbers and tavek_json() the program's. close_months() makes that year by
// liquidating, closing and adding a next month in turn. The FreshDemoTest cases alter rows of
// their own payroll and close its first month themselves, and parse_csv() reads back what the CSV
// formats print.
constexpr const char* kFirst = "2024-02-MEN";
// From 2024-02 on, twelve closed months end at 2025-01, with 2025-02-MEN added and left open. The
// tests name that month, and reach others by index (periods[2] is 2024-04, periods[5] is 2024-07),
// so a change to either constant must be carried into them.
constexpr int kMonths = 12;

// The fields of CSV text, line by line, quotes and doubled quotes undone.
std::vector<std::vector<std::string>> parse_csv(std::string_view text) {
  // One pass with a single state, `quoted`: inside quotes, commas and line breaks are data,
  // outside they end a field or a line. A line is stored only when its line break is met, so the
  // text has to end with one for its last line to count.
  std::vector<std::vector<std::string>> lines;
  std::vector<std::string> fields;
  std::string field;
  bool quoted = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (quoted) {
      // Tested before the closing quote, since a doubled quote starts with the same character. In
      // "P,""9" the pair after the comma adds one quote and the extra step of `i` passes its
      // second half, giving P,"9.
      if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') {
        field += '"';
        ++i;
      } else if (c == '"') {
        // The field isn't stored yet; the comma or line break that follows does that.
        quoted = false;
      } else {
        field += c;
      }
    } else if (c == '"') {
      quoted = true;
    } else if (c == ',') {
      fields.push_back(std::move(field));
      // A moved-from string holds an unspecified value, so it is cleared before the next field is
      // built in it.
      field.clear();
    } else if (c == '\n') {
      // The line break ends the last field as well as the line: "a,b" gives two fields, and an
      // empty line gives one empty field.
      fields.push_back(std::move(field));
      field.clear();
      lines.push_back(std::move(fields));
      fields.clear();
    } else {
      field += c;
    }
  }
  return lines;
}

// A payroll of the demo with `months` monthly periods liquidated and closed,
// from February 2024 on; returns their codes.
std::vector<std::string> close_months(const std::string& db, int months) {
  std::vector<std::string> periods;
  std::string period = kFirst;
  for (int month = 0; month < months; ++month) {
    for (const char* command : {"liquidate", "close"}) {
      const auto run = run_tavek({command, "--db", db, "--period", period});
      // EXPECT, because gtest's ASSERT macros need a function returning void. The loop goes on
      // after a failure, and SetUp() checks HasFailure() once the list is back.
      EXPECT_EQ(run.status, 0) << command << " " << period << ": " << run.err;
    }
    // Stored before `period` moves on, so the list holds the months run here and leaves out the
    // one added last.
    periods.push_back(period);
    const auto added = run_tavek({"periods", "--db", db, "--add-next", "MEN"});
    std::smatch code;
    const std::regex pattern{"Added period (\\S+) of payroll type MEN"};
    EXPECT_TRUE(std::regex_search(added.out, code, pattern)) << added.out << added.err;
    // The next code is taken from the program's own message, not worked out here. With no match,
    // code[1] is an empty string, and the next turn runs with an empty period code. The match
    // points into `added.out`, so it has to be copied out within this turn.
    period = code[1];
  }
  return periods;
}

// One database a year on for each engine, made once: the tests only read it.
class YearTest : public ::testing::TestWithParam<Engine> {
 protected:
  // What outlives a single test: the database, and the codes of its closed months in the order
  // they were closed.
  struct Year {
    std::unique_ptr<TestDatabase> database;
    std::vector<std::string> periods;
  };

  void SetUp() override {
    // The skip returns from SetUp() with `year_` still null; gtest then leaves out the test body,
    // which would dereference it.
    if (GetParam() == Engine::kPostgres && !testing::pg_cluster_uri())
      GTEST_SKIP() << "TAVEK_TEST_PG_URI is not set";
    // The first use of an engine inserts an empty Year, and its null database is the sign that the
    // year has still to be built. Map elements stay where they are, so the address kept in `year_`
    // holds until the map is cleared.
    auto& year = years()[GetParam()];
    if (!year.database) {
      year.database = std::make_unique<TestDatabase>(GetParam());
      const auto init = run_tavek({"init", "--db", year.database->db(), "--demo"});
      ASSERT_EQ(init.status, 0) << init.err;
      // A movement inside the year, besides the demo's earlier ones, and
      // one that counts for nothing (no code, no reference).
      const auto c = year.database->open();
      // Both rows go in before the months are run, so that the May run meets them. They belong to
      // the same loan and month and differ in code and reference, which lets a later test tell a
      // counted movement from one left out.
      c->execute(
          "INSERT INTO lib (empleado, n_prestamo, fecha, codigo, valor, valor_menos, referencia) "
          "VALUES ('E0101', 'P24001', '2024-05-10', 'ABONO', 150000, 0, 'R-77'), "
          "('E0101', 'P24001', '2024-05-12', '', 9000, 0, '')");
      year.periods = close_months(year.database->db(), kMonths);
      // Turns the EXPECT failures of close_months() into a fatal one, so this test's body doesn't
      // run on a half-made year.
      ASSERT_FALSE(HasFailure());
    }
    year_ = &year;
  }
  // Destroys the databases when an engine's suite ends, rather than with the other statics at
  // process exit.
  static void TearDownTestSuite() { years().clear(); }

  const std::string& db() const { return year_->database->db(); }
  std::unique_ptr<Connection> connect() const { return year_->database->open(); }

  json tavek_json(std::vector<std::string> args) const {
    const auto run = run_tavek(args);
    // A failed command is recorded with its error text first; if its output isn't JSON, the parse
    // below then throws and ends the test.
    EXPECT_EQ(run.status, 0) << run.err;
    return json::parse(run.out);
  }

  // Each loan's balance on its class's capital concept, where it has a row.
  std::map<std::string, double> balances() const {
    // Inner joins: a loan with no row on its capital concept is absent from the map, and at()
    // reads it as 0.
    auto rows = connect()->query(
        "SELECT msp.n_prestamo, saldo.saldo FROM msp JOIN cmp ON cmp.clase = msp.clase "
        "JOIN saldo ON saldo.n_prestamo = msp.n_prestamo AND saldo.concepto = cmp.cpto_k");
    std::map<std::string, double> all;
    while (rows->next()) all[rows->text(0)] = rows->real(1);
    return all;
  }

  // What each loan's entries of `period` booked, by the concepts of its
  // class: interest, capital, surcharge.
  std::map<std::string, std::map<std::string, double>> booked(std::string_view period) const {
    // Two passes: the first learns, loan by loan, which role each concept code plays in its class;
    // the second adds the period's entries up under those roles.
    const auto c = connect();
    auto rows = c->query(
        "SELECT msp.n_prestamo, cmp.cpto_i, cmp.cpto_k, cmp.cpto_adic FROM msp JOIN cmp ON "
        "cmp.clase = msp.clase");
    std::map<std::string, std::map<std::string, std::string>> roles;
    while (rows->next()) {
      const char* names[] = {"interest", "capital", "surcharge"};
      for (int column = 1; column <= 3; ++column) {
        // A class may lack a concept: a null column or an empty code gives no role.
        if (rows->is_null(column)) continue;
        const auto code = std::string{entry_code(rows->text(column))};
        // The code is the key, so if two concepts of a class shared one, the later column would
        // win and take both amounts. The comparisons by kind rely on the codes being distinct.
        if (!code.empty()) roles[rows->text(0)][code] = names[column - 1];
      }
    }
    std::map<std::string, std::map<std::string, double>> amounts;
    // Several entries of one role add up. at() throws for an entry whose loan or code has no role,
    // so a stray entry fails the test instead of dropping out of the sums. A loan with no entries
    // gets no key.
    for (const auto& e : testing::stored_entries(*c, period))
      amounts[e.n_prestamo][roles.at(e.n_prestamo).at(e.concept_code)] += e.valor;
    return amounts;
  }

  static std::map<Engine, Year>& years() {
    // gtest makes a new fixture object for each test, so the years live in a static, made on the
    // first call.
    static std::map<Engine, Year> all;
    return all;
  }
  Year* year_ = nullptr;
};

INSTANTIATE_TEST_SUITE_P(Sqlite, YearTest, ::testing::Values(Engine::kSqlite),
                         testing::EngineName{});
INSTANTIATE_TEST_SUITE_P(Pg, YearTest, ::testing::Values(Engine::kPostgres), testing::EngineName{});

double at(const std::map<std::string, double>& amounts, const std::string& key) {
  // Looks up without inserting, so it works on const maps and leaves their sizes alone; a missing
  // key counts as 0.
  const auto found = amounts.find(key);
  return found == amounts.end() ? 0 : found->second;
}

TEST_P(YearTest, EachLoansStatementSumsToItsPostedEntriesAndEndsAtItsBalance) {
  const auto now = balances();
  std::map<std::string, std::map<std::string, std::map<std::string, double>>> by_period;
  // Read once per month here, because the loop below goes loan by loan and would otherwise query
  // all the months again for each loan.
  for (const auto& p : year_->periods) by_period[p] = booked(p);
  std::size_t loans = 0;
  for (const auto& [loan, record] : testing::loans(*connect())) {
    SCOPED_TRACE(loan);
    const auto s = tavek_json({"statement", "--db", db(), "--loan", loan, "--format", "json"})
                       .at("loans")
                       .at(0);
    const bool monthly = s.at("tipo_nomina") == "MEN";
    // Only monthly periods were closed, so a fortnightly loan's statement has no periods, and its
    // closing must equal its balance as it stands.
    ASSERT_EQ(s.at("periods").size(), monthly ? year_->periods.size() : 0U);
    double capital = 0, entries = 0;
    for (const auto& p : s.at("periods")) {
      const std::string period = p.at("periodo");
      const auto found = by_period.at(period).find(loan);
      const auto amounts =
          found == by_period.at(period).end() ? std::map<std::string, double>{} : found->second;
      // The demo's classes book each kind under a code of its own.
      EXPECT_EQ(p.at("capital").get<double>(), at(amounts, "capital")) << period;
      EXPECT_EQ(p.at("interest").get<double>(), at(amounts, "interest")) << period;
      EXPECT_EQ(p.at("surcharge").get<double>(), at(amounts, "surcharge")) << period;
      EXPECT_EQ(p.at("closing").get<double>(),
                p.at("opening").get<double>() - p.at("capital").get<double>())
          << period;
      capital += p.at("capital").get<double>();
      entries += p.at("entries").get<double>();
    }
    // Compared exactly, though floating-point sums depend on the order of addition: these totals
    // are added up in the order the statement lists its periods.
    EXPECT_EQ(s.at("total").at("capital").get<double>(), capital);
    EXPECT_EQ(s.at("total").at("entries").get<double>(), entries);
    // Nothing changed the balances outside the closes: the opening less
    // the capital posted is the balance now, the one in saldo.
    EXPECT_EQ(s.at("adjustments").get<double>(), 0);
    EXPECT_TRUE(s.at("to_last_posted").get<bool>());
    EXPECT_EQ(s.at("balance_now").get<double>(), at(now, loan));
    EXPECT_EQ(s.at("closing").get<double>(), at(now, loan));
    // A tolerance here, since taking the whole sum off at once can round differently from taking
    // it off month by month.
    EXPECT_NEAR(s.at("opening").get<double>() - capital, at(now, loan), 1e-6);
    if (monthly && now.contains(loan)) ++loans;
  }
  // Keeps the test from passing on nothing: more than twenty monthly loans with a balance row must
  // have gone through the checks above.
  EXPECT_GT(loans, 20U);
}

TEST_P(YearTest, AStatementShowsTheRangeAskedForAndTheMovementsWhereTheyFall) {
  const auto& periods = year_->periods;
  const auto s = tavek_json({"statement", "--db", db(), "--loan", "P24001", "--from", periods[2],
                             "--to", periods[5], "--format", "json"})
                     .at("loans")
                     .at(0);
  // Both ends of the range count: 2024-04, 05, 06 and 07.
  ASSERT_EQ(s.at("periods").size(), 4U);
  EXPECT_EQ(s.at("periods").front().at("periodo"), periods[2]);
  EXPECT_EQ(s.at("periods").back().at("periodo"), periods[5]);
  EXPECT_EQ(s.at("opening"), s.at("periods").front().at("opening"));
  EXPECT_EQ(s.at("closing"), s.at("periods").back().at("closing"));
  // The range stops at July while months up to January are posted; the unrestricted statements of
  // the test above expect true.
  EXPECT_FALSE(s.at("to_last_posted").get<bool>());
  // May holds the two movements, the one without code or reference left
  // out by the run; the demo's earlier ones fall before the range.
  const auto& may = s.at("periods").at(1);
  ASSERT_EQ(may.at("periodo"), "2024-05-MEN");
  ASSERT_EQ(may.at("events").size(), 2U);
  // Movements come in date order: the 10th, which has a code and reference, then the 12th, which
  // has neither.
  EXPECT_EQ(may.at("events")[0].at("referencia"), "R-77");
  EXPECT_TRUE(may.at("events")[0].at("counted").get<bool>());
  EXPECT_FALSE(may.at("events")[1].at("counted").get<bool>());
  EXPECT_TRUE(s.at("other_events").empty());
  // The demo's movements come before the first period: outside them all.
  const auto early = tavek_json({"statement", "--db", db(), "--loan", "P24004", "--format", "json"})
                         .at("loans")
                         .at(0);
  EXPECT_FALSE(early.at("other_events").empty());
  // ISO dates compare as text in date order. "2024-01-31" is less than "2024-02", while
  // "2024-02-01" is not, being the longer of two texts that begin alike.
  for (const auto& e : early.at("other_events"))
    EXPECT_LT(e.at("fecha").get<std::string>(), "2024-02");
  for (const auto& p : early.at("periods")) EXPECT_TRUE(p.at("events").empty());

  // The employee's loans, one after another in loan order; the page puts
  // each on a page of its own.
  const auto both =
      tavek_json({"statement", "--db", db(), "--employee", "E0101", "--format", "json"})
          .at("loans");
  ASSERT_EQ(both.size(), 2U);
  EXPECT_EQ(both[0].at("n_prestamo"), "P24001");
  EXPECT_EQ(both[1].at("n_prestamo"), "P24030");
  const auto page =
      run_tavek({"statement", "--db", db(), "--employee", "E0101", "--format", "html"});
  ASSERT_EQ(page.status, 0) << page.err;
  EXPECT_NE(page.out.find("@page { size: A4"), std::string::npos);
  // The sibling selector breaks before each loan but the first, so the page doesn't open with a
  // blank sheet. These checks match the stylesheet's text literally, spacing included.
  EXPECT_NE(page.out.find("section.loan + section.loan { break-before: page"), std::string::npos);
  EXPECT_NE(page.out.find("default-src 'none'"), std::string::npos);
  std::size_t sections = 0;
  // Counts opening tags only: the stylesheet's "section.loan" has no "<" before it. Inside this
  // loop `at` is a position and hides the helper of that name.
  for (auto at = page.out.find("<section"); at != std::string::npos;
       at = page.out.find("<section", at + 1))
    ++sections;
  EXPECT_EQ(sections, 2U);
  // The whole page is searched, data included, so a name or reference holding one of these texts
  // would fail it too.
  for (const char* outside : {"src=", "href=", "http:", "https:", "url("})
    EXPECT_EQ(page.out.find(outside), std::string::npos) << outside;
}

TEST_P(YearTest, TheOutstandingTotalIsTheSumOfTheBalancesAndItsInterestWhatTheNextRunBooks) {
  // Balances and report are both taken before the liquidation further down, so the report's
  // interest is a forecast when it is made.
  const auto now = balances();
  const auto report = tavek_json({"report", "--db", db(), "--outstanding", "--format", "json"});
  double sum = 0;
  std::size_t active = 0;
  for (const auto& [loan, balance] : now) {
    // The report lists only loans that still owe something, so a row with a zero balance must not
    // be expected in it.
    if (balance == 0) continue;
    sum += balance;
    ++active;
  }
  ASSERT_EQ(report.at("loans").size(), active);
  EXPECT_EQ(report.at("total").at("loans").get<std::size_t>(), active);
  EXPECT_NEAR(report.at("total").at("balance").get<double>(), sum, 1e-6);
  double by_class = 0;
  for (const auto& c : report.at("classes")) by_class += c.at("balance").get<double>();
  EXPECT_NEAR(by_class, sum, 1e-6);

  // The next monthly period is the one the year added last; the report ran
  // it dry. Liquidating it for real books the interest the report counted.
  // The installments posted: the closed months that booked capital.
  std::map<std::string, std::int64_t> posted;
  // Counts months, not entries: a month adds one to a loan whose capital that month sums above
  // zero, however many entries made it up.
  for (const auto& p : year_->periods)
    for (const auto& [loan, amounts] : booked(p))
      if (at(amounts, "capital") > 0) ++posted[loan];
  // Liquidated but not closed: the refusal cases below expect 2025-02-MEN to be turned down as an
  // open period.
  const auto next = run_tavek({"liquidate", "--db", db(), "--period", "2025-02-MEN"});
  ASSERT_EQ(next.status, 0) << next.err;
  const auto amounts = booked("2025-02-MEN");
  std::size_t with_interest = 0;
  for (const auto& row : report.at("loans")) {
    const std::string loan = row.at("n_prestamo");
    SCOPED_TRACE(loan);
    EXPECT_EQ(row.at("balance").get<double>(), now.at(loan));
    // No fortnightly period was run, so of those loans only the balance is compared.
    if (row.at("tipo_nomina") != "MEN") continue;
    ASSERT_EQ(row.at("periodo"), "2025-02-MEN");
    const auto found = amounts.find(loan);
    const double interest = found == amounts.end() ? 0 : at(found->second, "interest");
    EXPECT_EQ(row.at("interest").get<double>(), interest);
    EXPECT_EQ(row.at("payoff").get<double>(), now.at(loan) + interest);
    EXPECT_EQ(row.at("deducted").get<std::int64_t>(), posted[loan]);
    // Says that `left` doesn't go below zero. With 36 installments and 12 deducted, left is 24;
    // with 12 installments and 15 deducted, the larger is 15 and left is 0.
    EXPECT_EQ(row.at("deducted").get<std::int64_t>() + row.at("left").get<std::int64_t>(),
              std::max(row.at("installments").get<std::int64_t>(),
                       row.at("deducted").get<std::int64_t>()));
    if (interest > 0) ++with_interest;
  }
  // Zero equals zero for a loan that books no interest, so enough loans with real interest must
  // have been compared.
  EXPECT_GT(with_interest, 10U);
}

TEST_P(YearTest, AsOfAClosedPeriodTheBalancesItsCloseLeft) {
  const auto& periods = year_->periods;
  // periods[4] is 2024-06-MEN, the fifth month closed; seven later closes have changed the
  // balances since, so the expected ones come from what that month's posting recorded.
  const auto report = tavek_json(
      {"report", "--db", db(), "--outstanding", "--as-of", periods[4], "--format", "json"});
  std::map<std::string, double> after;
  {
    auto rows = connect()->query(
        "SELECT n_prestamo, saldo_despues FROM contabilizacion WHERE periodo = $1 AND "
        "saldo_despues <> 0",
        std::array<Value, 1>{periods[4]});
    while (rows->next()) after[rows->text(0)] = rows->real(1);
  }
  const auto next = booked(periods[5]);
  // Equal counts, with after.at() throwing for an unknown loan below, rule out both missing and
  // extra loans.
  ASSERT_EQ(report.at("loans").size(), after.size());
  double sum = 0;
  for (const auto& row : report.at("loans")) {
    const std::string loan = row.at("n_prestamo");
    SCOPED_TRACE(loan);
    EXPECT_EQ(row.at("balance").get<double>(), after.at(loan));
    // Five months were closed by then; a loan that booked no capital in one of them has fewer.
    EXPECT_LE(row.at("deducted").get<std::int64_t>(), 5);
    // The period after it is posted: its interest is what its run booked.
    EXPECT_EQ(row.at("periodo"), periods[5]);
    const auto found = next.find(loan);
    EXPECT_EQ(row.at("interest").get<double>(),
              found == next.end() ? 0 : at(found->second, "interest"));
    sum += after.at(loan);
  }
  EXPECT_NEAR(report.at("total").at("balance").get<double>(), sum, 1e-6);
}

// Each refusal with its status and a part of its message.
TEST_P(YearTest, WhatIsNotThereOrDoesNotFitIsRefused) {
  struct Case {
    std::vector<std::string> args;
    int status;
    const char* message;
  };
  // Three statuses: 2 for options missing, in conflict or of an unknown value, 6 for something
  // that doesn't exist or doesn't match, 9 for a period that exists but is still open. 2025-02-MEN
  // gets 9 and not 6 because building the year added it.
  const std::vector<Case> cases = {
      {{"statement", "--loan", "P99999"}, 6, "there is no loan \"P99999\""},
      {{"statement", "--employee", "E9999"}, 6, "employee \"E9999\" has no loan"},
      {{"statement", "--loan", "P24001", "--from", "2024-06-MEN", "--to", "2024-03-MEN"},
       6,
       "--from 2024-06-MEN begins after --to 2024-03-MEN"},
      {{"statement", "--loan", "P24001", "--to", "1999-01-MEN"}, 6, "does not exist"},
      {{"statement", "--loan", "P24001", "--from", "2024-02-Q2"}, 6, "of payroll type QUI"},
      {{"statement"}, 2, "--loan or --employee is required"},
      {{"statement", "--loan", "P24001", "--employee", "E0101"}, 2, "excludes"},
      {{"statement", "--loan", "P24001", "--format", "pdf"}, 2, "pdf"},
      {{"report", "--outstanding", "--as-of", "1999-01-MEN"}, 6, "does not exist"},
      {{"report", "--outstanding", "--as-of", "2025-02-MEN"}, 9, "is not closed"},
      {{"report", "--outstanding", "--period", "2024-02-MEN"}, 2, "excludes"},
      {{"report", "--as-of", "2024-02-MEN"}, 2, "requires --outstanding"},
      {{"report"}, 2, "--period or --outstanding is required"},
  };
  for (const auto& c : cases) {
    auto args = c.args;
    // After the subcommand, which has to stay first: {"report"} becomes report --db and the
    // database.
    args.insert(args.begin() + 1, {"--db", db()});
    SCOPED_TRACE(fmt::format("{}", fmt::join(args, " ")));
    const auto run = run_tavek(args);
    EXPECT_EQ(run.status, c.status) << run.err;
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    // A refusal writes to the error stream alone, so redirected output holds no partial report.
    EXPECT_TRUE(run.out.empty()) << run.out;
  }
}

// A demo payroll of its own, changed by the test: names with quotes, commas
// and line breaks, a balance edited.
class FreshDemoTest : public testing::DemoPayrollTest {};

INSTANTIATE_TEST_SUITE_P(Sqlite, FreshDemoTest, ::testing::Values(Engine::kSqlite),
                         testing::EngineName{});
INSTANTIATE_TEST_SUITE_P(Pg, FreshDemoTest, ::testing::Values(Engine::kPostgres),
                         testing::EngineName{});

// Names with quotes, commas and line breaks come out as one field each.
TEST_P(FreshDemoTest, CsvAndJsonQuoteHostileNamesAndThePageEscapesThem) {
  // Each text carries the characters CSV must quote. This one has to be printed inside quotes with
  // its own quote doubled, and its line break must not end the record.
  const std::string employee = "E\"1,\n2";
  const std::string reference = "Ref, \"x\"\ny";
  const std::string class_name = "Casa <b>, \"nueva\"\n2";
  {
    const auto c = connect();
    // The loan added next copies its class from P24001; the class name expected in the JSON below
    // depends on that class being VIV.
    c->execute("UPDATE cmp SET nombre = $1 WHERE clase = 'VIV'", std::array<Value, 1>{class_name});
    c->execute(
        "INSERT INTO msp (empleado, n_prestamo, clase, tipo_nomina, f_prestamo, valor, plazo, "
        "amortizacion, pag_interes, i, per_i, calendar) SELECT $1, 'P,\"9', clase, tipo_nomina, "
        "f_prestamo, valor, plazo, amortizacion, pag_interes, i, per_i, calendar FROM msp WHERE "
        "n_prestamo = 'P24001'",
        std::array<Value, 1>{employee});
    // The loan needs a capital balance other than zero to be listed by the outstanding report at
    // the end of the test.
    c->execute("INSERT INTO saldo (n_prestamo, concepto, saldo) VALUES ('P,\"9', 'K100', 500000)");
    c->execute(
        "INSERT INTO lib (empleado, n_prestamo, fecha, codigo, valor, valor_menos, referencia) "
        "VALUES ($1, 'P,\"9', '2024-02-10', 'ABONO', 1000, 0, $2)",
        std::array<Value, 2>{employee, reference});
  }
  // Run after the rows are in, so that the new loan and its movement fall into a posted period of
  // the statement.
  for (const char* command : {"liquidate", "close"}) {
    const auto run = run_tavek({command, "--db", db(), "--period", kFirst});
    ASSERT_EQ(run.status, 0) << run.err;
  }
  const auto csv = run_tavek({"statement", "--db", db(), "--loan", "P,\"9", "--format", "csv"});
  ASSERT_EQ(csv.status, 0) << csv.err;
  const auto lines = parse_csv(csv.out);
  ASSERT_GE(lines.size(), 4U);
  // A comma or line break left unquoted would split a record and give some line a different number
  // of fields.
  for (const auto& line : lines) EXPECT_EQ(line.size(), lines[0].size());
  EXPECT_EQ(lines[1][0], "P,\"9");
  EXPECT_EQ(lines[1][1], employee);
  // Searches by the fourth column, which marks the kind of line; the movement's reference is in
  // the tenth.
  const auto movement =
      std::ranges::find(lines, std::string{"ledger"}, [](const auto& line) { return line.at(3); });
  ASSERT_NE(movement, lines.end());
  EXPECT_EQ(movement->at(9), reference);

  const auto js = run_tavek({"statement", "--db", db(), "--loan", "P,\"9", "--format", "json"});
  ASSERT_EQ(js.status, 0) << js.err;
  const auto s = json::parse(js.out).at("loans").at(0);
  EXPECT_EQ(s.at("empleado"), employee);
  EXPECT_EQ(s.at("class_name"), class_name);
  EXPECT_EQ(s.at("periods").at(0).at("events").at(0).at("referencia"), reference);

  const auto page = run_tavek({"statement", "--db", db(), "--loan", "P,\"9", "--format", "html"});
  ASSERT_EQ(page.status, 0) << page.err;
  // The raw tag may appear nowhere, so the page's own markup can't use it either. The search below
  // stops before the name's line break and leaves open how that is printed.
  EXPECT_EQ(page.out.find("<b>"), std::string::npos);
  EXPECT_NE(page.out.find("Casa &lt;b&gt;, &quot;nueva&quot;"), std::string::npos);

  for (const char* format : {"csv", "json"}) {
    SCOPED_TRACE(format);
    const auto report = run_tavek({"report", "--db", db(), "--outstanding", "--format", format});
    ASSERT_EQ(report.status, 0) << report.err;
    if (std::string_view{format} == "json") {
      const auto all = json::parse(report.out).at("loans");
      const auto found = std::ranges::find(all, json("P,\"9"),
                                           [](const json& row) { return row.at("n_prestamo"); });
      ASSERT_NE(found, all.end());
      EXPECT_EQ(found->at("empleado"), employee);
      continue;
    }
    const auto rows = parse_csv(report.out);
    for (const auto& row : rows) EXPECT_EQ(row.size(), rows[0].size());
    const auto found =
        std::ranges::find(rows, std::string{"P,\"9"}, [](const auto& row) { return row.at(0); });
    ASSERT_NE(found, rows.end());
    EXPECT_EQ(found->at(1), employee);
  }
}

// A balance changed outside the closes is shown as such, and the totals
// still end at the balance now.
TEST_P(FreshDemoTest, ABalanceChangedBetweenClosesIsShownApartFromThePeriods) {
  for (const char* command : {"liquidate", "close"}) {
    const auto run = run_tavek({command, "--db", db(), "--period", kFirst});
    ASSERT_EQ(run.status, 0) << run.err;
  }
  // Done after the close, so no posted period explains the extra 1000.
  connect()->execute(
      "UPDATE saldo SET saldo = saldo + 1000 WHERE n_prestamo = 'P24001' AND concepto = 'K100'");
  const auto run = run_tavek({"statement", "--db", db(), "--loan", "P24001", "--format", "json"});
  ASSERT_EQ(run.status, 0) << run.err;
  const auto s = json::parse(run.out).at("loans").at(0);
  ASSERT_EQ(s.at("periods").size(), 1U);
  EXPECT_EQ(s.at("adjustments").get<double>(), 1000);
  // The closing stays what the close left, and the edit shows only in the balance now: a closing
  // of C gives C + 1000.
  EXPECT_EQ(s.at("balance_now").get<double>(), s.at("closing").get<double>() + 1000);
  EXPECT_EQ(s.at("opening").get<double>() - s.at("total").at("capital").get<double>() +
                s.at("adjustments").get<double>(),
            s.at("balance_now").get<double>());
  // With no format named, the command prints its text form, where the same difference appears with
  // two decimals.
  const auto table = run_tavek({"statement", "--db", db(), "--loan", "P24001"});
  EXPECT_NE(table.out.find("Changed outside the closes: 1000.00"), std::string::npos) << table.out;
}

}  // namespace
}  // namespace sqlhost
