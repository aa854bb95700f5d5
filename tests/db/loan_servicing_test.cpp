// SPDX-License-Identifier: Apache-2.0
// A loan serviced by the clerk's hand, end to end on both engines: `tavek
// loan` and its subcommands, the loans that have ended leaving the runs,
// and the record of who did what (`tavek history`). Each refusal is checked
// for its message, its exit status and a database left as it was, its
// record of commands included.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "clerk_test.h"
#include "sqlhost/test_support.h"

namespace sqlhost {
namespace {

using testing::run_tavek;
using testing::RunResult;

// The period that most tests here liquidate and close. Tests that add a period or look at the next
// one count on it being the newest MEN period at the start: `periods --add-next MEN` has to yield
// 2024-03-MEN.
constexpr const char* kMonthly = "2024-02-MEN";

// Adds to the clerk's fixture two helpers that read the record of commands back through `tavek
// history` itself, so the tests check what a user would see of it and not the raw table.
class LoanServicingTest : public ClerkTest {
 protected:
  // `more` takes the filters, such as --period or --loan. A failed command is reported with
  // EXPECT, because ASSERT cannot be used in a function that returns a value; the parse then
  // throws if the output is not JSON, which also ends the test.
  nlohmann::json history(std::vector<std::string> more = {}) {
    std::vector<std::string> args{"history", "--format", "json"};
    args.insert(args.end(), more.begin(), more.end());
    const auto shown = tavek(args);
    EXPECT_EQ(shown.status, 0) << shown.err;
    return nlohmann::json::parse(shown.out);
  }
  // Reduces the rows to their command names in the order given, so that one comparison checks how
  // many commands were recorded, which ones and in what sequence.
  std::vector<std::string> commands(const nlohmann::json& rows) {
    std::vector<std::string> all;
    for (const auto& row : rows) all.push_back(row.at("command").get<std::string>());
    return all;
  }
};

// Each test runs once on each engine. Where the engines rightly differ, as in how a number turns
// into text, the test asks GetParam() which one it is on.
INSTANTIATE_TEST_SUITE_P(Sqlite, LoanServicingTest, ::testing::Values(Engine::kSqlite),
                         testing::EngineName{});
INSTANTIATE_TEST_SUITE_P(Pg, LoanServicingTest, ::testing::Values(Engine::kPostgres),
                         testing::EngineName{});

// The four steps build on one another. There is one liquidation for two closes, so the second
// close also shows that a reopened period keeps its run and can be closed without another.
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
  // The period is closed already by the last step, and closing it twice has an exit status of its
  // own, 9. The equal snapshots show that neither the data nor the record moved.
  const auto refused = tavek({"close", "--period", kMonthly});
  EXPECT_EQ(refused.status, 9) << refused.err;
  EXPECT_EQ(state(), before);
  // Nor does one that writes nothing.
  ASSERT_EQ(tavek({"liquidate", "--period", "2024-02-Q2", "--dry-run"}).status, 0);
  // A schedule is a calculation on the loan and a dry run stops short of writing, so both succeed
  // and still leave the snapshot equal.
  ASSERT_EQ(tavek({"schedule", "--loan", "P24001", "--periods", "2"}).status, 0);
  EXPECT_EQ(state(), before);

  // The rows come oldest first, which the indexes below depend on: 0 is the liquidation, 1 the
  // first close, 2 the reopening and 3 the second close.
  const auto period = history({"--period", kMonthly});
  EXPECT_EQ(commands(period), (std::vector<std::string>{"liquidate", "close", "reopen", "close"}));
  for (const auto& row : period) {
    EXPECT_EQ(row.at("period"), kMonthly);
    EXPECT_FALSE(row.at("user").get<std::string>().empty());
    // Compares two truths: the database user must be empty on SQLite, which has no user accounts,
    // and filled in on Postgres. The `user` above it is required on both.
    EXPECT_EQ(row.at("db_user").get<std::string>().empty(), GetParam() == Engine::kSqlite);
    EXPECT_EQ(row.at("options").at("period"), kMonthly);
  }
  // The counts follow from the loans the test database starts with: 24 in the run and in the
  // reopening, and 19 balances moved by the close. A loan added to that data, or taken from it,
  // changes them.
  EXPECT_EQ(period[0].at("changes").at("loans"), 24);
  EXPECT_EQ(period[1].at("changes").at("balances_moved"), 19);
  EXPECT_EQ(period[2].at("changes").at("loans"), 24);
  // The loan filter finds commands that were given a loan. P24001 was part of the liquidation
  // above, yet a command for a whole period is not listed under the loans it touched.
  EXPECT_TRUE(history({"--loan", "P24001"}).empty());
  // A period added is recorded with it.
  ASSERT_EQ(tavek({"periods", "--add-next", "MEN"}).status, 0);
  const auto added = history({"--period", "2024-03-MEN"});
  ASSERT_EQ(commands(added), std::vector<std::string>{"periods --add-next"});
  // The added row carries the end date worked out for the new period, so the record tells what was
  // created and not just that something was.
  EXPECT_EQ(added[0].at("changes").at("f_fin"), "2024-03-31");

  const auto csv = tavek({"history", "--format", "csv", "--period", kMonthly});
  ASSERT_EQ(csv.status, 0) << csv.err;
  EXPECT_TRUE(csv.out.starts_with("id,at,who,command,loan,period,options,changes\n")) << csv.out;
  const auto table = tavek({"history", "--period", kMonthly});
  ASSERT_EQ(table.status, 0) << table.err;
  // The spaces on both sides make this match a padded column of the table and not the word inside
  // some longer text.
  EXPECT_NE(table.out.find("  reopen  "), std::string::npos) << table.out;
  // The two filters exclude each other, so giving both is a usage error with status 2 and not an
  // empty answer.
  const auto both = tavek({"history", "--period", kMonthly, "--loan", "P24001"});
  EXPECT_EQ(both.status, 2) << both.err;
}

// Sets two orders of writing against each other. Period commands commit first and record
// afterwards, so a failed record gives status 3 with the work kept. A loan command does both in
// one transaction, so the same failure gives status 1 and undoes the payment.
TEST_P(LoanServicingTest, ARecordThatCannotBeAddedAfterTheCommitLeavesTheWorkDoneAndSaysSo) {
  // The record's table gone (a role that may not add to it would do the
  // same): the run is committed before its record is tried.
  connect()->execute("DROP TABLE auditoria");
  const auto run = tavek({"liquidate", "--period", kMonthly, "--out", file("entries").string()});
  EXPECT_EQ(run.status, 3) << run.err;
  EXPECT_NE(run.err.find("tavek liquidate: its work is committed, but the audit record of it "
                         "could not be added: "),
            std::string::npos)
      << run.err;
  EXPECT_NE(run.err.find("period 2024-02-MEN was written to the database all the same"),
            std::string::npos)
      << run.err;
  // The row of the run is what proves the commit; the message alone would not.
  EXPECT_EQ(scalar("SELECT count(*) FROM liquidacion_corrida"), "1");
  // This close needs the liquidation made just above, so its success also shows that the run is
  // usable without its record.
  const auto closed = tavek({"close", "--period", kMonthly});
  EXPECT_EQ(closed.status, 3) << closed.err;
  EXPECT_NE(closed.out.find("Closed period 2024-02-MEN"), std::string::npos) << closed.out;
  EXPECT_NE(closed.err.find("period 2024-02-MEN was closed all the same"), std::string::npos)
      << closed.err;
  EXPECT_EQ(scalar("SELECT count(*) FROM cierre"), "1");
  // A loan command records in its own transaction: without its record it
  // writes nothing.
  const auto paid =
      tavek({"loan", "pay", "--loan", "P24010", "--amount", "5", "--date", "2024-03-01"});
  // The payment itself is a valid one, since P24010 owes 800000. What stops it is the missing
  // table, and the count of 0 below shows the payment row went back with it.
  EXPECT_EQ(paid.status, 1) << paid.err;
  EXPECT_NE(paid.err.find("nothing was written"), std::string::npos) << paid.err;
  EXPECT_EQ(scalar("SELECT count(*) FROM prestamo_pago"), "0");
}

// Opens the database with a password in its address, then looks for that password both in what
// history prints and in the whole stored state.
TEST_P(LoanServicingTest, TheRecordKeepsNoPasswordOfTheDatabase) {
  if (GetParam() == Engine::kSqlite) GTEST_SKIP() << "an SQLite file has no password";
  // The test cluster trusts its users: any password is taken, and must be
  // kept nowhere.
  const auto with_password = db() + "&password=s3cret-word";
  // Calls run_tavek and passes --db itself, because the address has to be the one with the
  // password. Appending it with an ampersand relies on db() already holding a query part on
  // Postgres.
  const auto done = run_tavek({"liquidate", "--db", with_password, "--period", kMonthly});
  ASSERT_EQ(done.status, 0) << done.err;
  const auto all = run_tavek({"history", "--db", with_password, "--format", "csv"});
  ASSERT_EQ(all.status, 0) << all.err;
  // Makes sure the command was recorded at all; without this the searches below would pass on an
  // empty history.
  EXPECT_NE(all.out.find("liquidate"), std::string::npos) << all.out;
  // Searches for the first part of the password only, so a copy that was cut short or had its
  // hyphen escaped is found too.
  EXPECT_EQ(all.out.find("s3cret"), std::string::npos) << all.out;
  EXPECT_EQ(state().find("s3cret"), std::string::npos);
}

// Writes the ended state straight into the table, so the test depends on how the runs and the
// close read that state and not on the command that normally sets it.
TEST_P(LoanServicingTest, ALoanThatHasEndedIsHandedToNoProcedureAndItsPeriodStillCloses) {
  // P24001 books interest and capital in the period; recorded as paid off,
  // the run leaves it out and the close does not take it for a loan added.
  connect()->execute(
      "INSERT INTO prestamo_estado (n_prestamo, estado, fecha, registrado) "
      "VALUES ('P24001', 'pagado', '2024-01-31', '2024-01-31T10:00:00Z')");
  // Kept as text and compared with the same query after the close, so no number format of either
  // engine gets in the way.
  const auto balance = scalar("SELECT saldo FROM saldo WHERE n_prestamo = 'P24001'");
  const auto run = tavek({"liquidate", "--period", kMonthly, "--format", "csv"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out.find("P24001"), std::string::npos) << run.out;
  EXPECT_EQ(scalar("SELECT count(*) FROM liquidacion WHERE n_prestamo = 'P24001'"), "0");
  EXPECT_EQ(scalar("SELECT count(*) FROM contabilizacion WHERE n_prestamo = 'P24001'"), "0");
  // One less than the 24 loans of a full run: the ended loan is missing from the count as well as
  // from the entries.
  EXPECT_EQ(scalar("SELECT prestamos FROM liquidacion_corrida"), "23");
  const auto closed = tavek({"close", "--period", kMonthly});
  ASSERT_EQ(closed.status, 0) << closed.err;
  EXPECT_EQ(scalar("SELECT saldo FROM saldo WHERE n_prestamo = 'P24001'"), balance);
}

// A new loan of the personal class on the monthly payroll: 1 000 000 at 24 %
// over a year of monthly installments, dated in January 2024; `changed`
// gives an option another value, or adds it, and an empty value leaves it
// out.
std::vector<std::string> new_loan(
    const std::vector<std::pair<std::string, std::string>>& changed = {}) {
  // With a term of 360 days and an installment every 30 days, the loan has 12 installments. No
  // --pay-interest or --calendar is given, so tests that use the list unchanged also exercise
  // those defaults.
  std::vector<std::pair<std::string, std::string>> options{
      {"--employee", "E0300"}, {"--loan", "P25001"},    {"--class", "LIN"},
      {"--type", "MEN"},       {"--amount", "1000000"}, {"--rate", "24"},
      {"--term", "360"},       {"--every", "30"},       {"--date", "2024-01-15"}};
  for (const auto& [name, value] : changed) {
    // The projection compares just the option's name. A known name has its value replaced in
    // place, and a new name goes to the end, so a test can change one thing and keep the rest
    // valid.
    const auto found =
        std::ranges::find(options, name, &std::pair<std::string, std::string>::first);
    if (found != options.end())
      found->second = value;
    else
      options.emplace_back(name, value);
  }
  std::vector<std::string> args{"loan", "add"};
  for (const auto& [name, value] : options) {
    // Empty values are dropped after the merge, name and value together. So {"--type", ""} yields
    // a command without --type, and this helper cannot pass an option with an empty value.
    if (value.empty()) continue;
    args.push_back(name);
    args.push_back(value);
  }
  return args;
}

// Follows one loan from the command's summary through its stored rows to the first run, then does
// the same more briefly for a file of two loans.
TEST_P(LoanServicingTest, AddWritesTheLoanWithItsBalanceAndTellsTheInstallmentTheRunThenStores) {
  const auto added = tavek(new_loan());
  ASSERT_EQ(added.status, 0) << added.err;
  EXPECT_NE(added.out.find("Added loan P25001 of employee E0300: class LIN, payroll type MEN"),
            std::string::npos)
      << added.out;
  EXPECT_NE(added.out.find("Schedule: 12 installments, 2024-02-MEN to 2025-01-MEN, total interest"),
            std::string::npos)
      << added.out;
  // At 2 % a month over 12 installments, 1000000 × 0.02 / (1 - 1.02^-12) is about 94559.60, which
  // becomes 94560. The summary has to reach the figure before any run has stored it.
  EXPECT_NE(added.out.find("Installment: 94560.00, the one the procedure computes and stores"),
            std::string::npos)
      << added.out;
  // The installment is stored as 0 until a run computes it, and interest is paid under code A when
  // none is given. SQLite writes the real number 0 as 0.0 when it joins it to text, Postgres as 0,
  // hence the two expectations.
  EXPECT_EQ(scalar("SELECT pag_interes || '/' || per_i || '/' || cuota || '/' || f_prestamo FROM "
                   "msp WHERE n_prestamo = 'P25001'"),
            GetParam() == Engine::kSqlite ? "A/30/0.0/2024-01-15" : "A/30/0/2024-01-15");
  // Looks the row up by its amount and reads back its concept, so one query checks that the whole
  // sum stands as balance and that it stands on K300.
  EXPECT_EQ(scalar("SELECT concepto FROM saldo WHERE n_prestamo = 'P25001' AND saldo = 1000000"),
            "K300");
  // The installment the summary gave is the one the first run stores.
  ASSERT_EQ(tavek({"liquidate", "--period", kMonthly}).status, 0);
  EXPECT_EQ(scalar("SELECT cuota FROM msp WHERE n_prestamo = 'P25001'"),
            GetParam() == Engine::kSqlite ? "94560.0" : "94560");

  // The liquidation has changed this loan's installment by now, but it was not given the loan by
  // name, so `loan add` is the one entry expected.
  const auto recorded = history({"--loan", "P25001"});
  ASSERT_EQ(commands(recorded), std::vector<std::string>{"loan add"});
  // A null `before` means there was no such row, which tells a balance that was created from one
  // that was changed from 0.
  EXPECT_EQ(recorded[0].at("changes").at("saldo.K300"),
            (nlohmann::json{{"before", nullptr}, {"after", 1000000.0}}));
  EXPECT_EQ(recorded[0].at("changes").at("msp.cuota").at("after"), 0.0);

  // From a file, every loan or none; each recorded on its own.
  const auto csv = file("new.csv");
  // The first loan leaves pay-interest empty and has a rate of 0, and the second sets V, so both
  // the default and a given code go through the file's path.
  std::ofstream{csv} << "employee,loan,class,amount,rate,term,every,type,date,pay-interest\n"
                        "E0301,P25002,CAL,500000,0,180,30,MEN,2024-01-31,\n"
                        "E0302,P25003,VIV,50000000,12,3600,30,MEN,2024-01-31,V\n";
  const auto from_file = tavek({"loan", "add", "--from-csv", csv.string()});
  ASSERT_EQ(from_file.status, 0) << from_file.err;
  EXPECT_NE(from_file.out.find("Added loan P25003"), std::string::npos) << from_file.out;
  EXPECT_EQ(scalar("SELECT pag_interes FROM msp WHERE n_prestamo = 'P25003'"), "V");
  EXPECT_EQ(scalar("SELECT count(*) FROM saldo WHERE n_prestamo IN ('P25002', 'P25003')"), "2");
  const auto last = history();
  // The loans are recorded in the order of the file and the newest entry comes last, so the last
  // two rows belong to P25002 and P25003. This must hold before they are reached by index.
  ASSERT_GE(last.size(), 2U);
  EXPECT_EQ(last[last.size() - 2].at("loan"), "P25002");
  EXPECT_EQ(last[last.size() - 1].at("options").at("line"), 3);
}

// Each case changes one thing in an otherwise valid loan or file, so the message it expects can
// come from that one thing.
TEST_P(LoanServicingTest, AddRefusesWhatImportAndCheckWouldWithNothingWritten) {
  // The stream is a temporary that is closed at the end of its statement, so the text is on disk
  // before the path is handed to a command.
  const auto csv = [&](std::string_view name, std::string_view text) {
    const auto path = file(name);
    std::ofstream{path} << text;
    return path.string();
  };
  // `what` names the case in a failure's trace, and `message` is a part of the expected error,
  // which leaves out the temporary directory in front of a file's name.
  struct Case {
    const char* what;
    std::vector<std::string> args;
    const char* message;
  };
  const Case cases[] = {
      {"an unknown class", new_loan({{"--class", "XX"}}), "there is no class \"XX\" (table cmp)"},
      {"a loan number in use", new_loan({{"--loan", "P24001"}}),
       "loan P24001: the loan number is in use (table msp)"},
      {"no term and no installment", new_loan({{"--term", "0"}}),
       "no installment and no term after the grace (term 0, grace 0)"},
      {"a grace as long as the term", new_loan({{"--grace", "360"}}),
       "no installment and no term after the grace (term 360, grace 360)"},
      {"an unknown payroll type", new_loan({{"--type", "ZZZ"}}),
       "there is no payroll type \"ZZZ\" (table tnm)"},
      {"a class on two payroll types", new_loan({{"--type", ""}}),
       "the loans of class LIN are on payroll types MEN, QUI: give --type"},
      {"a calendar the run reads otherwise", new_loan({{"--calendar", "j"}}),
       "the calendar \"j\" is not J (actual days), C (the period's days) or blank"},
      {"a pay code the run reads as none", new_loan({{"--pay-interest", "a"}}),
       "the pay code \"a\" is not A, V or blank"},
      {"nothing lent", new_loan({{"--amount", "0"}}), "the amount 0 must be above 0"},
      {"a negative rate", new_loan({{"--rate", "-1"}}), "the rate -1 must be 0 or more"},
      {"a date that is none", new_loan({{"--date", "2024-02-30"}}),
       "--date \"2024-02-30\" is not a date YYYY-MM-DD"},
      {"a file's later loan refused",
       {"loan", "add", "--from-csv",
        csv("later.csv",
            "employee,loan,class,amount,rate,term,every,type\n"
            "E0301,P25002,CAL,500000,0,180,30,MEN\nE0302,P25003,NONE,500000,0,180,30,MEN\n")},
       "later.csv: line 3: loan P25003: there is no class \"NONE\""},
      {"a file's two loans with one number",
       {"loan", "add", "--from-csv",
        csv("twice.csv",
            "employee,loan,class,amount,rate,term,every,type\n"
            "E0301,P25002,CAL,500000,0,180,30,MEN\nE0302,P25002,CAL,500000,0,180,30,MEN\n")},
       "line 3: loan P25002: the loan number is in use"},
      {"a file without a required column",
       {"loan", "add", "--from-csv",
        csv("short.csv", "employee,loan,class,amount,rate,term\nE1,P9,CAL,1,0,180\n")},
       "short.csv: line 1: the column every is required"},
      {"a file's number that is none",
       {"loan", "add", "--from-csv",
        csv("words.csv", "employee,loan,class,amount,rate,term,every\nE1,P9,CAL,lots,0,180,30\n")},
       "line 2: loan P9: amount \"lots\" is not a number"},
      {"a file that is not there",
       {"loan", "add", "--from-csv", file("missing.csv").string()},
       "missing.csv: No such file or directory"},
  };
  // Taken once for all cases: as every refusal must leave the state as it was, each case starts
  // from the same database as the first.
  const auto before = state();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto refused = tavek(c.args);
    EXPECT_EQ(refused.status, 6) << refused.err;
    EXPECT_NE(refused.err.find(c.message), std::string::npos) << refused.err;
    EXPECT_NE(refused.err.find("nothing was written"), std::string::npos) << refused.err;
    EXPECT_EQ(refused.out, "");
    EXPECT_EQ(state(), before);
  }
  // A loan named by options takes them all.
  const auto usage = tavek(new_loan({{"--every", ""}}));
  EXPECT_EQ(usage.status, 2) << usage.err;
  EXPECT_NE(usage.err.find("tavek loan add: --every (or --from-csv) is required"),
            std::string::npos)
      << usage.err;
  EXPECT_EQ(state(), before);
}

TEST_P(LoanServicingTest, ShowTellsTheLoanAsPostedAndWhereItsScheduleHeads) {
  ASSERT_EQ(tavek({"liquidate", "--period", kMonthly}).status, 0);
  ASSERT_EQ(tavek({"close", "--period", kMonthly}).status, 0);
  // Taken after the run and the close, and compared at the very end, so all the `loan show` and
  // `schedule` calls between are proved to write nothing, not even a record.
  const auto before = state();
  const auto shown = tavek({"loan", "show", "--loan", "P24001", "--format", "json"});
  ASSERT_EQ(shown.status, 0) << shown.err;
  const auto loan = nlohmann::json::parse(shown.out);
  EXPECT_EQ(loan.at("state"), "active");
  // The opening balance of 28000000 less the 297822 of capital posted in February. That capital
  // and the 368844 of interest together make the installment of 666666.
  EXPECT_EQ(loan.at("balance"), 27702178.0);
  EXPECT_EQ(loan.at("installment"), 666666.0);
  EXPECT_EQ(loan.at("installments_deducted"), 1);
  // What lies ahead is what the schedule says of the next period.
  const auto next = tavek({"schedule", "--loan", "P24001", "--periods", "1", "--format", "json"});
  ASSERT_EQ(next.status, 0) << next.err;
  const auto first = nlohmann::json::parse(next.out).at(0);
  EXPECT_EQ(loan.at("next_due"),
            (nlohmann::json{{"period", "2024-03-MEN"}, {"date", "2024-03-31"}}));
  EXPECT_EQ(loan.at("payoff").at("period"), "2024-03-MEN");
  // Paying off takes the whole balance plus the interest and surcharge of the coming period. That
  // period's capital is not added, since it is already part of the balance.
  EXPECT_EQ(loan.at("payoff").at("amount").get<double>(),
            27702178.0 + first.at("interest").get<double>() + first.at("surcharge").get<double>());
  ASSERT_EQ(loan.at("history").size(), 1U);
  EXPECT_EQ(loan.at("history")[0], (nlohmann::json{{"date", "2024-02-29"},
                                                   {"what", "posted"},
                                                   {"period", kMonthly},
                                                   {"amount", 666666.0},
                                                   {"balance", 27702178.0},
                                                   {"detail", "I100 368844.00, K100 297822.00"}}));
  const auto table = tavek({"loan", "show", "--loan", "P24001"});
  ASSERT_EQ(table.status, 0) << table.err;
  EXPECT_NE(table.out.find("  Installments: 1 deducted, 61 left\n"), std::string::npos)
      << table.out;
  const auto csv = tavek({"loan", "show", "--loan", "P24001", "--format", "csv"});
  // The detail holds a comma between its two entries, so it must be quoted to stay one column.
  EXPECT_EQ(csv.out,
            "date,what,period,amount,balance,detail\n"
            "2024-02-29,posted,2024-02-MEN,666666.00,27702178.00,\"I100 368844.00, K100 "
            "297822.00\"\n");
  // A loan with no balance row has no schedule, and says why.
  const auto no_balance = tavek({"loan", "show", "--loan", "P24012"});
  // A missing balance is something to tell about the loan, not a failure of the command, so the
  // status stays 0.
  ASSERT_EQ(no_balance.status, 0) << no_balance.err;
  EXPECT_NE(no_balance.out.find("Schedule:     no balance row on its capital concept K300"),
            std::string::npos)
      << no_balance.out;
  const auto unknown = tavek({"loan", "show", "--loan", "P99999"});
  EXPECT_EQ(unknown.status, 6);
  // Compared whole, unlike the refusals of `add` and `pay`: a command that only reads has no
  // "nothing was written" to add.
  EXPECT_EQ(unknown.err, "tavek loan show: there is no loan \"P99999\" (table msp)\n");
  EXPECT_EQ(state(), before);
}

TEST_P(LoanServicingTest, ShowNamesTheNextPeriodWhenTheLoanSkipsIt) {
  connect()->execute(
      "INSERT INTO prestamo_salto (n_prestamo, periodo, motivo, registrado) "
      "VALUES ('P24001', '2024-02-MEN', 'unpaid leave', '2024-01-20T10:00:00Z')");
  const auto shown = tavek({"loan", "show", "--loan", "P24001"});
  ASSERT_EQ(shown.status, 0) << shown.err;
  EXPECT_NE(shown.out.find("  State:        active, skipped in 2024-02-MEN (unpaid leave)\n"),
            std::string::npos)
      << shown.out;
  // The skip is dated on the first day of the period it concerns, 2024-02-01, and not on the day
  // it was registered, 2024-01-20. It moves no money, so its amount and balance stay empty.
  const auto csv = tavek({"loan", "show", "--loan", "P24001", "--format", "csv"});
  EXPECT_EQ(csv.out,
            "date,what,period,amount,balance,detail\n2024-02-01,skip,2024-02-MEN,,,unpaid leave\n");
}

// The payment comes between a liquidation and its close, so the stored entries rest on a balance
// that no longer holds. The close must notice this and refuse until the period is liquidated
// again.
TEST_P(LoanServicingTest, PayLowersTheBalanceAtOnceAndAPeriodLiquidatedBeforeIsStaleUntilRunAgain) {
  ASSERT_EQ(tavek({"liquidate", "--period", kMonthly}).status, 0);
  // Counted after the liquidation and before the payment, so that a later difference could come
  // from the payment alone.
  const auto ledger = scalar("SELECT count(*) FROM lib");
  const auto paid = tavek({"loan", "pay", "--loan", "P24001", "--amount", "1000000", "--date",
                           "2024-02-20", "--reference", "RC-1"});
  ASSERT_EQ(paid.status, 0) << paid.err;
  EXPECT_NE(paid.out.find("Recorded payment 1 of loan P24001: 1000000.00 on 2024-02-20 "
                          "(reference RC-1); the balance on K100 falls from 28000000.00 to "
                          "27000000.00.\nThe installment stays at 666666.00"),
            std::string::npos)
      << paid.out;
  EXPECT_NE(paid.out.find("Period 2024-02-MEN was liquidated with the loan's old balance"),
            std::string::npos)
      << paid.out;
  // A payment of the loan, not a ledger movement.
  EXPECT_EQ(scalar("SELECT saldo FROM saldo WHERE n_prestamo = 'P24001'"),
            GetParam() == Engine::kSqlite ? "27000000.0" : "27000000");
  EXPECT_EQ(scalar("SELECT count(*) FROM lib"), ledger);
  // The command gave no --then, so this also fixes the default: the installment stays and the term
  // gets shorter.
  EXPECT_EQ(scalar("SELECT referencia || '/' || despues FROM prestamo_pago"), "RC-1/shorter-term");

  const auto before = state();
  const auto stale = tavek({"close", "--period", kMonthly});
  // Status 10 stands for a run that is out of date, apart from the 9 of a period closed already.
  EXPECT_EQ(stale.status, 10) << stale.err;
  EXPECT_NE(stale.err.find("loan P24001: a payment of 1000000 dated 2024-02-20 was recorded since "
                           "liquidation"),
            std::string::npos)
      << stale.err;
  EXPECT_EQ(state(), before);
  // Run again, the period deducts from the lower balance and closes.
  ASSERT_EQ(tavek({"liquidate", "--period", kMonthly}).status, 0);
  ASSERT_EQ(tavek({"close", "--period", kMonthly}).status, 0);
  // The capital is read from the entry of the second run, as less interest on the lower balance
  // leaves more of the installment for capital. The close must then take exactly that amount from
  // 27000000.
  const auto capital = std::stod(
      scalar("SELECT valor FROM liquidacion WHERE n_prestamo = 'P24001' AND concepto = 'K100'"));
  EXPECT_EQ(std::stod(scalar("SELECT saldo FROM saldo WHERE n_prestamo = 'P24001'")),
            27000000 - capital);

  const auto recorded = history({"--loan", "P24001"});
  ASSERT_EQ(commands(recorded), std::vector<std::string>{"loan pay"});
  // Compared as a whole, so a change that should not be there fails as well as one that is
  // missing. The 1 of `orden` is the number the message gave as "payment 1".
  EXPECT_EQ(recorded[0].at("changes"),
            (nlohmann::json{{"saldo.K100", {{"before", 28000000.0}, {"after", 27000000.0}}},
                            {"prestamo_pago.orden", {{"before", nullptr}, {"after", 1}}}}));
  EXPECT_EQ(recorded[0].at("options").at("then"), "shorter-term");
  const auto shown =
      nlohmann::json::parse(tavek({"loan", "show", "--loan", "P24001", "--format", "json"}).out);
  // The history runs by date: the payment of 20 February stands before the posting of the period,
  // dated 29 February, though the posting was made later too.
  ASSERT_EQ(shown.at("history").size(), 2U);
  EXPECT_EQ(shown.at("history")[0].at("what"), "payment");
  EXPECT_EQ(shown.at("history")[1].at("what"), "posted");
}

TEST_P(LoanServicingTest, APaymentOfTheWholeBalancePaysTheLoanOffAndTheRunsTakeItNoMore) {
  // 800000 is the exact balance of P24010, the largest payment accepted. The choice of a lower
  // installment is accepted although no installment is left to lower.
  const auto paid = tavek({"loan", "pay", "--loan", "P24010", "--amount", "800000", "--date",
                           "2024-02-05", "--then", "lower-installment"});
  ASSERT_EQ(paid.status, 0) << paid.err;
  EXPECT_NE(paid.out.find("The loan is paid off: the runs take it no more."), std::string::npos)
      << paid.out;
  // The end of the loan carries the date of the payment, not the day the command ran.
  EXPECT_EQ(scalar("SELECT estado || ' ' || fecha FROM prestamo_estado"), "pagado 2024-02-05");
  const auto run = tavek({"liquidate", "--period", kMonthly, "--format", "csv"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out.find("P24010"), std::string::npos) << run.out;
  ASSERT_EQ(tavek({"close", "--period", kMonthly}).status, 0);
  const auto shown = tavek({"loan", "show", "--loan", "P24010"});
  EXPECT_NE(shown.out.find("  State:        paid off on 2024-02-05\n"), std::string::npos)
      << shown.out;
  // Even the smallest later payment is refused on the loan's state, before any question of the
  // balance.
  const auto again =
      tavek({"loan", "pay", "--loan", "P24010", "--amount", "1", "--date", "2024-03-05"});
  EXPECT_EQ(again.status, 6);
  EXPECT_NE(again.err.find("loan P24010 is paid off: it takes no payment"), std::string::npos)
      << again.err;
}

// A level loan of six monthly installments from January 2024, run period
// by period through real liquidations and closes with a payment of 300 000
// after its second: how it ends with each choice.
struct LevelEnd {
  // Periods without a capital entry are left out, so the size of the list is the number of
  // installments the loan really took.
  std::vector<std::string> periods;  // those that deducted capital
  double capital = 0;                // its capital entries
  // Starts at -1 so that a balance never read cannot pass for the 0 the test expects.
  double balance = -1;
  double installment = 0;
};

TEST_P(LoanServicingTest, ALevelLoanPaidInPartEndsAtExactlyZeroSoonerOrOnTime) {
  // One such loan for each choice, side by side in the same payroll.
  const std::map<std::string, std::string> loans{{"P25001", "shorter-term"},
                                                 {"P25002", "lower-installment"}};
  std::map<std::string, LevelEnd> ends;
  for (const auto& [number, then] : loans) {
    // 180 days at one installment every 30 makes six. The loans differ in their number alone, so
    // any difference at the end comes from the choice made with the payment.
    const auto added =
        tavek({"loan",    "add", "--employee", "E0400",      "--loan",     number, "--class", "LIN",
               "--type",  "MEN", "--amount",   "1200000",    "--rate",     "12",   "--term",  "180",
               "--every", "30",  "--date",     "2024-01-31", "--calendar", "C"});
    ASSERT_EQ(added.status, 0) << added.err;
  }
  std::string period = kMonthly;
  // Eight months run from February to September 2024, two more than the six installments, so runs
  // and closes are also tried after both loans should have ended.
  for (int month = 0; month < 8; ++month) {
    if (month > 0) {
      const auto next = tavek({"periods", "--add-next", "MEN"});
      ASSERT_EQ(next.status, 0) << next.err;
      // Sorted newest first, so the value read is the period just added. The name comes from the
      // database and is not built here.
      period = scalar("SELECT periodo FROM cpr WHERE tipo_nomina = 'MEN' ORDER BY f_ini DESC");
    }
    const auto run = tavek({"liquidate", "--period", period});
    ASSERT_EQ(run.status, 0) << run.err;
    const auto closed = tavek({"close", "--period", period});
    ASSERT_EQ(closed.status, 0) << closed.err;
    for (const auto& [number, then] : loans) {
      const auto capital = scalar(
          fmt::format("SELECT valor FROM liquidacion WHERE periodo = '{}' AND n_prestamo = '{}' "
                      "AND concepto = 'K300'",
                      period, number));
      // scalar answers "none" where the query finds no entry, which is the normal case once a loan
      // has ended, so the month is passed over and not counted as an installment of 0.
      if (capital != "none") {
        ends[number].periods.push_back(period);
        ends[number].capital += std::stod(capital);
      }
      // Month 1 is 2024-03-MEN, closed just above. The payment falls after the second installment
      // and before April is liquidated, so no run is made stale by it.
      if (month != 1) continue;
      const auto paid = tavek({"loan", "pay", "--loan", number, "--amount", "300000", "--date",
                               "2024-03-10", "--then", then});
      ASSERT_EQ(paid.status, 0) << paid.err;
    }
  }
  for (auto& [number, end] : ends) {
    SCOPED_TRACE(number);
    end.balance =
        std::stod(scalar(fmt::format("SELECT saldo FROM saldo WHERE n_prestamo = '{}'", number)));
    end.installment =
        std::stod(scalar(fmt::format("SELECT cuota FROM msp WHERE n_prestamo = '{}'", number)));
    EXPECT_EQ(end.balance, 0);
    // All that was lent must come back, 300000 by the payment and the other 900000 by the entries.
    // The last installment therefore has to take just what is left, with no residue from rounding.
    EXPECT_EQ(end.capital + 300000, 1200000);
  }
  // Without the payment each would deduct six installments, February to July.
  EXPECT_LT(ends["P25001"].periods.size(), 6U);
  // Asserted before back() is called, which needs a list that is not empty. Keeping the end means
  // six installments still, the last in July as if nothing had been paid early.
  ASSERT_EQ(ends["P25002"].periods.size(), 6U);
  EXPECT_EQ(ends["P25002"].periods.back(), "2024-07-MEN");
  EXPECT_LT(ends["P25002"].installment, ends["P25001"].installment);
}

// The loan added first is due about 20000 of interest a month, 2 % of 1000000, against an
// installment of 100. Adding it is allowed; it is needed for the last case of the table.
TEST_P(LoanServicingTest, PayRefusesWhatCannotBePaidWithNothingWritten) {
  // A loan whose installment never covers its interest: its schedule has no end.
  ASSERT_EQ(tavek({"loan",    "add",        "--employee",    "E0500", "--loan",   "P25009",
                   "--class", "LIN",        "--type",        "MEN",   "--amount", "1000000",
                   "--rate",  "24",         "--term",        "360",   "--every",  "30",
                   "--date",  "2024-01-31", "--installment", "100"})
                .status,
            0);
  struct Case {
    const char* what;
    std::vector<std::string> args;
    const char* message;
  };
  // Gives a payment dated 2024-02-10. The cases about the date write their arguments out in full,
  // since the date is fixed here.
  const auto pay = [](std::string loan, std::string amount, std::vector<std::string> more = {}) {
    std::vector<std::string> args{"loan",     "pay",  "--loan", loan,
                                  "--amount", amount, "--date", "2024-02-10"};
    args.insert(args.end(), more.begin(), more.end());
    return args;
  };
  // Limits are tried one step beyond: 800000.01 against a balance of 800000.00, and a reference of
  // 41 bytes where 40 fit. P25009 is refused for lower-installment because that choice keeps the
  // loan's end date, and its schedule has none.
  const Case cases[] = {
      {"more than the balance", pay("P24010", "800000.01"),
       "the payment of 800000.01 is larger than the balance of loan P24010, 800000.00 on K400: "
       "pay at most the balance"},
      {"nothing", pay("P24010", "0"), "the amount 0 must be a number above 0"},
      {"a negative amount", pay("P24010", "-5"), "the amount -5 must be a number above 0"},
      {"a loan that does not exist", pay("P99999", "5"), "there is no loan \"P99999\" (table msp)"},
      {"a loan with no balance row", pay("P24012", "5"),
       "loan P24012 has no balance on its capital concept K300 (no row in table saldo)"},
      {"a loan that owes nothing", pay("P24005", "5"), "loan P24005 owes nothing"},
      {"a date before the loan's",
       {"loan", "pay", "--loan", "P24010", "--amount", "5", "--date", "2020-01-01"},
       "the payment's date 2020-01-01 is before the loan's, 2021-12-14"},
      {"a date that is none",
       {"loan", "pay", "--loan", "P24010", "--amount", "5", "--date", "10.02.2024"},
       "--date \"10.02.2024\" is not a date YYYY-MM-DD"},
      {"a reference too long", pay("P24010", "5", {"--reference", std::string(41, 'R')}),
       "the reference is 41 bytes long; at most 40 fit"},
      {"an end to keep that never comes", pay("P25009", "5", {"--then", "lower-installment"}),
       "loan P25009's schedule does not pay it off"},
  };
  // Taken after P25009 was added, so that loan belongs to the state each refusal must keep.
  const auto before = state();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto refused = tavek(c.args);
    EXPECT_EQ(refused.status, 6) << refused.err;
    EXPECT_NE(refused.err.find(c.message), std::string::npos) << refused.err;
    // The line breaks on both sides require the notice to stand on a line of its own after the
    // reason.
    EXPECT_NE(refused.err.find("\nnothing was written\n"), std::string::npos) << refused.err;
    EXPECT_EQ(refused.out, "");
    EXPECT_EQ(state(), before);
  }
  // A word that --then does not know is a usage error, status 2, although the loan and the amount
  // would be accepted.
  const auto usage = tavek(pay("P24010", "5", {"--then", "later"}));
  EXPECT_EQ(usage.status, 2) << usage.err;
  EXPECT_NE(usage.err.find("tavek loan pay: --then"), std::string::npos) << usage.err;
  EXPECT_EQ(state(), before);
}

}  // namespace
}  // namespace sqlhost
