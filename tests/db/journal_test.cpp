// SPDX-License-Identifier: Apache-2.0
// A period taken to the books and the payslips, end to end on both engines:
// `tavek journal` over a year of closed months of the demo payroll, against
// the stored entries and the balances; its refusals; `tavek entries` as
// payslip lines against the entries; and names that quoting must carry.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "import/csv.h"
#include "sqlhost/test_support.h"

namespace sqlhost {
namespace {

using testing::run_tavek;
using testing::RunResult;

constexpr const char* kFebruary = "2024-02-MEN";

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in{path, std::ios::binary};
  return {std::istreambuf_iterator<char>{in}, {}};
}

void write_file(const std::filesystem::path& path, std::string_view text) {
  std::ofstream{path, std::ios::binary} << text;
}

// The records of a CSV text, its header first.
std::vector<std::vector<std::string>> csv_records(const std::string& text) {
  std::istringstream in{text};
  CsvReader reader{in};
  std::vector<std::vector<std::string>> records;
  while (auto record = reader.next()) records.push_back(std::move(record->fields));
  return records;
}

// "1234.50" as cents, exactly; -1 for what is not an amount to the cent.
std::int64_t cents_of(const std::string& amount) {
  static const std::regex kAmount{"(\\d+)\\.(\\d\\d)"};
  std::smatch parts;
  if (!std::regex_match(amount, parts, kAmount)) return -1;
  return std::stoll(parts[1]) * 100 + std::stoll(parts[2]);
}

std::int64_t cents_of(double amount) { return std::llround(amount * 100); }

// A journal's lines as its csv gives them: columns by name.
struct JournalCsv {
  std::vector<std::map<std::string, std::string>> lines;
  std::int64_t debits = 0, credits = 0;
  std::map<std::string, std::int64_t> credited;  // by account
  std::map<std::string, std::int64_t> debited;
};

JournalCsv parse_journal(const std::string& text) {
  const auto records = csv_records(text);
  EXPECT_FALSE(records.empty());
  JournalCsv journal;
  if (records.empty()) return journal;
  const auto& header = records.front();
  for (std::size_t r = 1; r < records.size(); ++r) {
    EXPECT_EQ(records[r].size(), header.size()) << "record " << r;
    std::map<std::string, std::string> line;
    for (std::size_t c = 0; c < header.size() && c < records[r].size(); ++c)
      line[header[c]] = records[r][c];
    const auto debit = cents_of(line["debit"]);
    const auto credit = cents_of(line["credit"]);
    EXPECT_GE(debit, 0) << line["debit"];
    EXPECT_GE(credit, 0) << line["credit"];
    // A line is on one side.
    EXPECT_TRUE(debit == 0 || credit == 0) << line["debit"] << " " << line["credit"];
    journal.debits += debit;
    journal.credits += credit;
    journal.debited[line["account"]] += debit;
    journal.credited[line["account"]] += credit;
    journal.lines.push_back(std::move(line));
  }
  return journal;
}

class JournalTest : public testing::DemoPayrollTest {
 protected:
  RunResult tavek(std::vector<std::string> args) const {
    args.insert(args.begin() + 1, {"--db", db()});
    return run_tavek(args);
  }
  void ok(std::vector<std::string> args) const {
    const auto run = tavek(args);
    ASSERT_EQ(run.status, 0) << args.front() << ": " << run.err;
  }
  std::string journal(std::string_view period, std::vector<std::string> more = {}) const {
    std::vector<std::string> args{"journal", "--period", std::string{period}};
    args.insert(args.end(), more.begin(), more.end());
    const auto run = tavek(args);
    EXPECT_EQ(run.status, 0) << run.err;
    return run.out;
  }
  std::string add_next_month() const {
    const auto run = tavek({"periods", "--add-next", "MEN"});
    EXPECT_EQ(run.status, 0) << run.err;
    std::smatch code;
    const std::regex added{"Added period (\\S+) of payroll type MEN"};
    EXPECT_TRUE(std::regex_search(run.out, code, added)) << run.out;
    return code[1];
  }
  // The capital entries of the period, in cents, by the account the
  // account map credits their concept to.
  std::map<std::string, std::int64_t> capital_by_account(std::string_view period) const {
    const auto c = connect();
    const std::array<Value, 1> params{std::string{period}};
    auto rows = c->query(
        "SELECT cc.cuenta_credito, l.valor FROM liquidacion l JOIN msp ON msp.n_prestamo = "
        "l.n_prestamo JOIN cmp ON cmp.clase = msp.clase JOIN cuenta_concepto cc ON cc.concepto = "
        "cmp.cpto_k WHERE l.periodo = $1 AND l.concepto = cmp.cpto_k",
        params);
    std::map<std::string, std::int64_t> capital;
    while (rows->next()) capital[rows->text(0)] += cents_of(rows->real(1));
    return capital;
  }
  // The accounts the account map credits the classes' capital to.
  std::vector<std::string> loan_accounts() const {
    auto rows = connect()->query(
        "SELECT DISTINCT cc.cuenta_credito FROM cmp JOIN cuenta_concepto cc ON cc.concepto = "
        "cmp.cpto_k");
    std::vector<std::string> accounts;
    while (rows->next()) accounts.push_back(rows->text(0));
    return accounts;
  }
  std::string last_day(std::string_view period) const {
    const std::array<Value, 1> params{std::string{period}};
    auto rows = connect()->query("SELECT f_fin FROM cpr WHERE periodo = $1", params);
    EXPECT_TRUE(rows->next());
    return rows->text(0);
  }
  // The monthly loans' balances on their capital concepts, in cents.
  std::int64_t monthly_balances() const {
    auto rows = connect()->query(
        "SELECT saldo.saldo FROM saldo JOIN msp ON msp.n_prestamo = saldo.n_prestamo JOIN cmp ON "
        "cmp.clase = msp.clase WHERE msp.tipo_nomina = 'MEN' AND saldo.concepto = cmp.cpto_k");
    std::int64_t total = 0;
    while (rows->next()) total += cents_of(rows->real(0));
    return total;
  }
};

INSTANTIATE_TEST_SUITE_P(Sqlite, JournalTest, ::testing::Values(Engine::kSqlite),
                         testing::EngineName{});
INSTANTIATE_TEST_SUITE_P(Pg, JournalTest, ::testing::Values(Engine::kPostgres),
                         testing::EngineName{});

TEST_P(JournalTest, AYearOfClosedMonthsBalancesToTheCentAndCreditsTheLoansTheirCapital) {
  const auto balances_before = monthly_balances();
  const auto accounts = loan_accounts();
  ASSERT_EQ(accounts.size(), 5U);
  std::int64_t capital_of_year = 0;
  auto period = std::string{kFebruary};
  for (int month = 0; month < 12; ++month) {
    SCOPED_TRACE(period);
    ok({"liquidate", "--period", period, "--out", file("entries.csv").string()});
    ok({"close", "--period", period});
    const auto capital = capital_by_account(period);
    ASSERT_FALSE(capital.empty());
    const auto date = last_day(period);
    for (const auto by : {"entry", "employee", "account"}) {
      SCOPED_TRACE(by);
      const auto lines = parse_journal(journal(period, {"--by", by}));
      EXPECT_EQ(lines.debits, lines.credits);
      EXPECT_GT(lines.debits, 0);
      // The loans' accounts are credited their capital, and only that.
      for (const auto& account : accounts) {
        const auto booked = capital.find(account);
        const auto credited = lines.credited.find(account);
        EXPECT_EQ(credited == lines.credited.end() ? 0 : credited->second,
                  booked == capital.end() ? 0 : booked->second)
            << account;
        EXPECT_FALSE(lines.debited.contains(account) && lines.debited.at(account) != 0) << account;
        if (std::string_view{by} == "account" && credited != lines.credited.end())
          capital_of_year += credited->second;
      }
      for (const auto& line : lines.lines) {
        EXPECT_EQ(line.at("date"), date);
        EXPECT_EQ(line.at("reference"), period);
        EXPECT_NE(line.at("description").find(fmt::format("period {}", period)), std::string::npos);
      }
    }
    // The same sums as data, checked by the program itself.
    const auto json = nlohmann::json::parse(journal(period, {"--format", "json"}));
    EXPECT_EQ(json.at("debits"), json.at("credits"));
    EXPECT_EQ(json.at("draft"), false);
    std::int64_t debits = 0;
    for (const auto& line : json.at("lines")) debits += cents_of(line.at("debit").get<double>());
    EXPECT_EQ(debits, cents_of(json.at("debits").get<double>()));
    if (month < 11) period = add_next_month();
  }
  // The year's credits to the loans are the fall of their balances.
  EXPECT_EQ(capital_of_year, balances_before - monthly_balances());
}

TEST_P(JournalTest, APeriodIsRefusedUntilClosedAndEveryConceptHasAnAccountWithNothingWritten) {
  struct Refusal {
    const char* what;
    const char* sql;  // run first, when not empty
    const char* period;
    int status;
    const char* message;
  };
  const Refusal refusals[] = {
      {"a period that does not exist", "", "2031-01-MEN", 6, "does not exist"},
      {"a period never liquidated", "", "2024-02-Q2", 9,
       "period 2024-02-Q2 has not been liquidated"},
      {"a period liquidated, not closed", "", kFebruary, 9,
       "period 2024-02-MEN is not closed: its entries may still change; close it first, or ask "
       "for --draft"},
      {"a concept with no account", "DELETE FROM cuenta_concepto WHERE concepto = 'K200'",
       kFebruary, 6, "concept K200 has entries in period 2024-02-MEN and no account"},
      {"two of them", "DELETE FROM cuenta_concepto WHERE concepto IN ('I300', 'S500')", kFebruary,
       6, "concepts I300, K200, S500 have entries in period 2024-02-MEN and no account"},
  };
  // An account for a code an entry could not tell from another's is refused
  // at the import, as a class's is.
  write_file(file("accounts.csv"), "concepto,cuenta_debito,cuenta_credito\nK2009,250505,1\n");
  const auto shared = tavek({"import", "cuenta_concepto", file("accounts.csv").string()});
  EXPECT_EQ(shared.status, 6);
  EXPECT_NE(shared.err.find("concept K2009 would be booked as K200"), std::string::npos)
      << shared.err;
  ok({"liquidate", "--period", kFebruary, "--out", file("entries.csv").string()});
  // A draft of the open period is a journal like any other.
  const auto draft = nlohmann::json::parse(journal(kFebruary, {"--draft", "--format", "json"}));
  EXPECT_EQ(draft.at("draft"), true);
  EXPECT_EQ(draft.at("debits"), draft.at("credits"));
  const auto out = file("journal.csv");
  for (const auto& r : refusals) {
    SCOPED_TRACE(r.what);
    if (std::string_view{r.what} == "a concept with no account")
      ok({"close", "--period", kFebruary});
    if (*r.sql != '\0') connect()->execute(r.sql);
    write_file(out, "what was there\n");
    const auto run = tavek({"journal", "--period", r.period, "--out", out.string()});
    EXPECT_EQ(run.status, r.status) << run.err;
    EXPECT_NE(run.err.find(r.message), std::string::npos) << run.err;
    EXPECT_EQ(read_file(out), "what was there\n");
    const auto shown = tavek({"journal", "--period", r.period, "--draft"});
    if (r.status == 9 && std::string_view{r.period} == kFebruary) {
      EXPECT_EQ(shown.status, 0) << shown.err;
    } else {
      EXPECT_EQ(shown.status, r.status);
      EXPECT_EQ(shown.out, "");
    }
  }
  // check names them too.
  const auto check = tavek({"check", "--period", kFebruary});
  for (const auto* code : {"I300", "K200", "S500"}) {
    EXPECT_NE(check.out.find(fmt::format("warning: cuenta_concepto {} concepto: the concept has "
                                         "entries in period 2024-02-MEN and no account",
                                         code)),
              std::string::npos)
        << check.out;
  }
}

TEST_P(JournalTest, PayslipLinesAreTheEntriesInTheirOrderInEveryFormat) {
  ok({"liquidate", "--period", kFebruary, "--out", file("entries.csv").string()});
  ok({"close", "--period", kFebruary});
  const auto entries =
      csv_records(tavek({"entries", "--period", kFebruary, "--format", "csv"}).out);
  const auto payslip =
      csv_records(tavek({"entries", "--period", kFebruary, "--format", "payslip-csv"}).out);
  ASSERT_EQ(payslip.size(), entries.size());
  ASSERT_GT(entries.size(), 30U);
  EXPECT_EQ(payslip[0],
            (std::vector<std::string>{"empleado", "n_prestamo", "concepto", "nombre", "kind",
                                      "valor", "balance_after", "installment", "installments"}));
  // The loans' roles of their concepts and their balances now, posted.
  std::map<std::string, std::map<std::string, std::string>> roles;
  std::map<std::string, std::string> balances;
  {
    auto rows = connect()->query(
        "SELECT msp.n_prestamo, cmp.cpto_i, cmp.cpto_k, cmp.cpto_adic, saldo.saldo FROM msp JOIN "
        "cmp ON cmp.clase = msp.clase LEFT JOIN saldo ON saldo.n_prestamo = msp.n_prestamo AND "
        "saldo.concepto = cmp.cpto_k");
    while (rows->next()) {
      auto& of_loan = roles[rows->text(0)];
      of_loan[rows->text(1)] = "interest";
      of_loan[rows->text(2)] = "capital";
      of_loan[rows->text(3)] = "surcharge";
      if (!rows->is_null(4)) balances[rows->text(0)] = fmt::format("{}", rows->real(4));
    }
  }
  for (std::size_t r = 1; r < entries.size(); ++r) {
    SCOPED_TRACE(r);
    const auto& e = entries[r];
    const auto& p = payslip[r];
    ASSERT_EQ(p.size(), 9U);
    // empleado, n_prestamo, concepto and valor, as the entries have them.
    EXPECT_EQ((std::array{p[0], p[1], p[2], p[5]}), (std::array{e[0], e[1], e[2], e[3]}));
    EXPECT_EQ(p[4], roles.at(e[1]).at(e[2]));
    EXPECT_FALSE(p[3].empty());
    EXPECT_EQ(p[6], balances.at(e[1]));
    EXPECT_FALSE(p[7].empty());
    EXPECT_FALSE(p[8].empty());
  }
  EXPECT_EQ((std::array{payslip[1][1], payslip[1][7], payslip[1][8]}),
            (std::array<std::string, 3>{"P24001", "1", "120"}));
  // JSON Lines: the same, line for line with the entries' own.
  std::istringstream jsonl{tavek({"entries", "--period", kFebruary, "--format", "jsonl"}).out};
  std::istringstream payslip_jsonl{
      tavek({"entries", "--period", kFebruary, "--format", "payslip-jsonl"}).out};
  const auto json =
      nlohmann::json::parse(tavek({"entries", "--period", kFebruary, "--format", "json"}).out);
  ASSERT_EQ(json.size(), entries.size() - 1);
  std::size_t lines = 0;
  for (std::string entry_line, payslip_line; std::getline(jsonl, entry_line);) {
    ASSERT_TRUE(std::getline(payslip_jsonl, payslip_line));
    const auto entry = nlohmann::json::parse(entry_line);
    const auto line = nlohmann::json::parse(payslip_line);
    EXPECT_EQ(json.at(lines), entry);
    for (const auto* key : {"empleado", "n_prestamo", "concepto", "valor"})
      EXPECT_EQ(line.at(key), entry.at(key)) << key;
    EXPECT_EQ(line.at("kind"), payslip[lines + 1][4]);
    ++lines;
  }
  EXPECT_EQ(lines, entries.size() - 1);
  std::string more;
  EXPECT_FALSE(std::getline(payslip_jsonl, more));
}

TEST_P(JournalTest, NamesWithQuotesDelimitersLineBreaksAndAccentsComeBackAsTheyWere) {
  // The housing class's capital concept and its accounts renamed.
  const std::string concept_code = "K\"1,";
  const std::string credit = "13,65\"05\nbis";
  const std::string debit = "N\u00f3mina; por pagar";
  const std::string name = "Capital \"casa\",\nvivienda \u00f1and\u00fa";
  {
    const auto c = connect();
    const std::array<Value, 1> code{concept_code};
    c->execute("UPDATE cmp SET cpto_k = $1 WHERE clase = 'VIV'", code);
    c->execute("UPDATE saldo SET concepto = $1 WHERE concepto = 'K100'", code);
    c->execute("DELETE FROM cuenta_concepto WHERE concepto = 'K100'");
  }
  // The account imported as any table is, every field quoted as CSV quotes.
  const auto quoted = [](const std::string& field) {
    return "\"" + std::regex_replace(field, std::regex{"\""}, "\"\"") + "\"";
  };
  write_file(file("accounts.csv"),
             fmt::format("concepto,nombre,cuenta_debito,cuenta_credito\n{},{},{},{}\n",
                         quoted(concept_code), quoted(name), quoted(debit), quoted(credit)));
  ok({"import", "cuenta_concepto", file("accounts.csv").string()});
  ok({"liquidate", "--period", kFebruary, "--out", file("entries.csv").string()});
  ok({"close", "--period", kFebruary});
  for (const auto* format : {"csv", "accounting-csv"}) {
    SCOPED_TRACE(format);
    const auto lines = parse_journal(journal(kFebruary, {"--format", format, "--by", "employee"}));
    EXPECT_EQ(lines.debits, lines.credits);
    ASSERT_GT(lines.credited.count(credit), 0U);
    EXPECT_GT(lines.credited.at(credit), 0);
    EXPECT_GT(lines.debited.at(debit), 0);
    std::size_t named = 0;
    for (const auto& line : lines.lines) {
      if (line.at("description").find(fmt::format("{} capital", concept_code)) != std::string::npos)
        ++named;
    }
    EXPECT_GT(named, 0U);
  }
  const auto json = nlohmann::json::parse(journal(kFebruary, {"--format", "json"}));
  std::size_t credited = 0;
  for (const auto& line : json.at("lines")) {
    if (line.at("concept") != concept_code) continue;
    EXPECT_TRUE(line.at("account") == credit || line.at("account") == debit) << line;
    credited += line.at("account") == credit ? 1 : 0;
  }
  EXPECT_GT(credited, 0U);
  const auto payslip =
      csv_records(tavek({"entries", "--period", kFebruary, "--format", "payslip-csv"}).out);
  std::istringstream jsonl{
      tavek({"entries", "--period", kFebruary, "--format", "payslip-jsonl"}).out};
  std::size_t found = 0;
  for (std::size_t r = 1; r < payslip.size(); ++r) {
    std::string json_line;
    ASSERT_TRUE(std::getline(jsonl, json_line));
    const auto line = nlohmann::json::parse(json_line);
    ASSERT_EQ(payslip[r].size(), 9U);
    EXPECT_EQ(line.at("concepto"), payslip[r][2]);
    if (payslip[r][2] != concept_code) continue;
    ++found;
    EXPECT_EQ(payslip[r][3], name);
    EXPECT_EQ(payslip[r][4], "capital");
    EXPECT_EQ(line.at("nombre"), name);
  }
  EXPECT_GT(found, 0U);
}

}  // namespace
}  // namespace sqlhost
