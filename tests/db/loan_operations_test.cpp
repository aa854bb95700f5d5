// SPDX-License-Identifier: Apache-2.0
// A loan's life changed by the clerk's hand, end to end on both engines:
// a balance written off and a write-off undone, a period skipped, and what
// the runs and the closes then do with the loan. Each refusal is checked
// for its message, its exit status and a database left as it was, its
// record of commands included.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <array>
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

// Drives the command-line program through loan operations, payroll runs and closes, then judges
// the result from tables, printed output and exit status. Small builders such as write_off, skip,
// change and settle_in return argument lists, so the same command can be expected to succeed
// through ok or be handed to a check lambda that expects a refusal. The steps of a test share
// nothing but the database, so their order matters: an operation on a period comes before its
// liquidate, close follows liquidate, and a later period is added before it is named. The last
// test plays one year on both engines and compares the entries and balances.
constexpr const char* kMonthly = "2024-02-MEN";

// Adds shortcuts for commands and queries to ClerkTest, which supplies tavek, scalar, state and
// connect. The tests are value-parameterized, so they run only through the instantiations below.
class LoanOperationsTest : public ClerkTest {
 protected:
  // For steps that must succeed before a test can go on. The ASSERT returns from this helper and
  // not from the calling test: a failed step is reported with its error text, but the test's next
  // lines still run, so later failures may be mere consequences of the first.
  void ok(std::vector<std::string> args) {
    const auto done = tavek(std::move(args));
    ASSERT_EQ(done.status, 0) << done.err;
  }
  // Gives the balance as text, which tests either compare as it is or pass through std::stod. The
  // query names no concept, so it relies on the loan having a single saldo row.
  std::string balance(const std::string& loan) {
    return scalar(fmt::format("SELECT saldo FROM saldo WHERE n_prestamo = '{}'", loan));
  }
  // Counts over all periods. A result of "0" therefore says that no run so far has left an entry
  // for the loan, and a later count other than "0" points to a newer run.
  std::string entries(const std::string& loan) {
    return scalar(fmt::format("SELECT count(*) FROM liquidacion WHERE n_prestamo = '{}'", loan));
  }
  // The loan's records of commands, oldest first.
  nlohmann::json history(const std::string& loan) {
    // A function that returns a value cannot use ASSERT macros, so a failure is recorded and
    // parsing goes on; output that is not JSON then makes parse throw, which ends the test.
    const auto shown = tavek({"history", "--loan", loan, "--format", "json"});
    EXPECT_EQ(shown.status, 0) << shown.err;
    return nlohmann::json::parse(shown.out);
  }
};

// Two instantiations instead of one with both values: the names start with Sqlite/ or Pg/, so a
// test filter can pick one engine.
INSTANTIATE_TEST_SUITE_P(Sqlite, LoanOperationsTest, ::testing::Values(Engine::kSqlite),
                         testing::EngineName{});
INSTANTIATE_TEST_SUITE_P(Pg, LoanOperationsTest, ::testing::Values(Engine::kPostgres),
                         testing::EngineName{});

// The date is fixed inside February 2024, the month of kMonthly; a case that needs another date
// spells its arguments out. The two command words must stay in front, because the year test on
// both engines inserts --db right after them.
std::vector<std::string> write_off(const std::string& loan, std::string reason = "left the firm") {
  return {"loan",   "settle",     "--loan",   loan,  "--write-off",
          "--date", "2024-02-10", "--reason", reason};
}

// Takes P24001 through a whole run and close while it is written off, then through the next
// month's run after it is reactivated, so both the absence and the return of its deductions are
// seen.
TEST_P(LoanOperationsTest, AWriteOffLeavesTheRunsKeepsItsAmountAndReactivatingPutsItBack) {
  const auto before = balance("P24001");
  // With an opening balance of zero, the checks for 0 after the write-off would pass even if
  // nothing had been written off.
  ASSERT_NE(before, "0.0");
  const auto done = tavek(write_off("P24001"));
  ASSERT_EQ(done.status, 0) << done.err;
  EXPECT_NE(done.out.find("Wrote off loan P24001 on 2024-02-10"), std::string::npos) << done.out;
  EXPECT_EQ(std::stod(balance("P24001")), 0.0);
  EXPECT_EQ(scalar("SELECT estado FROM prestamo_estado WHERE n_prestamo = 'P24001'"), "castigado");
  // Once saldo reads 0, the amount survives in prestamo_cancelacion. It must equal the former
  // balance, which is also what reactivating has to bring back.
  EXPECT_EQ(std::stod(scalar("SELECT valor FROM prestamo_cancelacion WHERE n_prestamo = 'P24001'")),
            std::stod(before));
  const auto run = tavek({"liquidate", "--period", kMonthly});
  ASSERT_EQ(run.status, 0) << run.err;
  // The run's tally goes to standard error and counts the ended loan apart: it is neither among
  // the 23 loans nor among the 4 not due.
  EXPECT_NE(run.err.find("23 loans, 4 not due, 1 ended and left out, "), std::string::npos)
      << run.err;
  EXPECT_EQ(entries("P24001"), "0");
  const auto periods = tavek({"periods"});
  EXPECT_NE(periods.out.find(": 23 loans, 1 ended, "), std::string::npos) << periods.out;
  ok({"close", "--period", kMonthly});
  // The close must not touch the balance either: with no entry booked for the loan there is
  // nothing to post, and the balance is still 0 after it.
  EXPECT_EQ(std::stod(balance("P24001")), 0.0);

  ok({"loan", "reactivate", "--loan", "P24001"});
  // Compared as text against the value read at the start, so the restored balance has to be the
  // same number and not merely a close one.
  EXPECT_EQ(balance("P24001"), before);
  EXPECT_EQ(scalar("SELECT count(*) FROM prestamo_estado WHERE n_prestamo = 'P24001'"), "0");
  // The write-off is kept, marked undone.
  EXPECT_EQ(scalar("SELECT anulada FROM prestamo_cancelacion WHERE n_prestamo = 'P24001'"), "1");
  // February is closed by now, so the loan can be seen to be deducted again only in a new period,
  // which must be added before it can be liquidated.
  ok({"periods", "--add-next", "MEN"});
  ok({"liquidate", "--period", "2024-03-MEN"});
  EXPECT_NE(entries("P24001"), "0");

  const auto rows = history("P24001");
  // Two records, although periods were also run, closed and added in between: those commands leave
  // no record under the loan.
  ASSERT_EQ(rows.size(), 2u) << rows.dump();
  EXPECT_EQ(rows[0].at("command"), "loan settle");
  EXPECT_EQ(rows[0].at("options").at("reason"), "left the firm");
  // A changed field is keyed by its name, here saldo with the loan's concept, and holds the values
  // before and after. The second record mirrors the first: what was "before" in the write-off is
  // "after" in the reactivation.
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
  // No command in this test brings a loan to the paid-off state, so its state row is inserted
  // directly.
  connect()->execute(
      "INSERT INTO prestamo_estado (n_prestamo, estado, fecha, registrado) "
      "VALUES ('P24003', 'pagado', '2024-01-31', '2024-01-31T10:00:00Z')");
  // The text in what labels a failure in the trace. The message is searched for within the error
  // output, so a case may give just the part that tells its refusal from the others.
  struct Case {
    const char* what;
    std::vector<std::string> args;
    const char* message;
  };
  // The cases are picked so that one rule stands in the way at a time. P24012 has no balance row
  // while P24005 has one that owes nothing, and the messages differ; a reason of two blanks counts
  // as no reason.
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
      {"no way of settling", {"loan", "settle", "--loan", "P24010"}, "say how the loan is settled"},
      {"reactivating an active loan",
       {"loan", "reactivate", "--loan", "P24001"},
       "loan P24001 is active, not written off, and has no settlement planned"},
      {"reactivating a loan paid off",
       {"loan", "reactivate", "--loan", "P24003"},
       "loan P24003 is paid off, not written off"},
  };
  const auto check = [&](const Case& c) {
    SCOPED_TRACE(c.what);
    // Taken anew for each case, after the setup commands, so a refusal is compared with the
    // database as it stood just before it and one case cannot hide the writes of another.
    const auto before = state();
    const auto refused = tavek(c.args);
    EXPECT_EQ(refused.status, 6) << refused.err;
    EXPECT_NE(refused.err.find(c.message), std::string::npos) << refused.err;
    // The line breaks on both sides require the sentence to stand on a line of its own, after the
    // message that explains the refusal.
    EXPECT_NE(refused.err.find("\nnothing was written\n"), std::string::npos) << refused.err;
    EXPECT_EQ(refused.out, "");
    EXPECT_EQ(state(), before);
  };
  for (const auto& c : cases) check(c);
  // A period that ran the loan and is not closed deducts from the balance
  // being written off: it is closed first.
  ok({"liquidate", "--period", kMonthly});
  // P24001 could be written off before the run. Between liquidate and close it cannot, and the
  // same command succeeds after the close below, which shows that the open period was the obstacle
  // and not the loan.
  check({"a period liquidated and not closed", write_off("P24001"),
         "period 2024-02-MEN was liquidated with loan P24001 and is not closed: close it first"});
  ok({"close", "--period", kMonthly});
  ok(write_off("P24001"));
}

// Options in more, such as --reason, go after the fixed arguments. Left out, the skip is recorded
// with no reason given.
std::vector<std::string> skip(const std::string& loan, const std::string& period,
                              std::vector<std::string> more = {}) {
  std::vector<std::string> args{"loan", "skip", "--loan", loan, "--period", period};
  args.insert(args.end(), more.begin(), more.end());
  return args;
}

// The expected interest is taken from a dry run before the skip exists; the skip, the run, the
// close and a reopen are then measured against it.
TEST_P(LoanOperationsTest, ASkippedPeriodBooksNoEntryAndItsCloseAddsItsInterestToTheBalance) {
  // What the run would book for P24001 without the skip: interest I100.
  const auto dry = tavek({"liquidate", "--period", kMonthly, "--dry-run", "--format", "csv"});
  ASSERT_EQ(dry.status, 0) << dry.err;
  // The start of the CSV row for the employee, the loan and the interest concept. The amount
  // follows it directly, so std::stod can read from the end of the mark and stops by itself at the
  // first character that is not part of the number.
  const std::string mark = "E0101,P24001,I100,";
  const auto at = dry.out.find(mark);
  ASSERT_NE(at, std::string::npos) << dry.out;
  const double interest = std::stod(dry.out.substr(at + mark.size()));
  // Interest of zero would let the balance check after the close pass even if the close added
  // nothing.
  ASSERT_GT(interest, 0);
  const double before = std::stod(balance("P24001"));
  // Kept from before the skip, because the close must leave this date alone while it moves the
  // interest date.
  const auto deducted = scalar("SELECT f_ult_dscto FROM msp WHERE n_prestamo = 'P24001'");

  ok(skip("P24001", kMonthly, {"--reason", "unpaid leave"}));
  // The command still works the entries out for a skipped loan and says in a note on standard
  // error that the run will not book them.
  const auto explained = tavek({"explain", "--period", kMonthly, "--loan", "P24001"});
  ASSERT_EQ(explained.status, 0) << explained.err;
  EXPECT_NE(explained.err.find("note: loan P24001 is skipped in period 2024-02-MEN (unpaid "
                               "leave): the run books none of these entries"),
            std::string::npos)
      << explained.err;
  const auto checked = tavek({"check", "--period", kMonthly});
  EXPECT_NE(checked.err.find("  loan P24001 skipped (unpaid leave): its run books it no entry\n"),
            std::string::npos)
      << checked.err;
  const auto run = tavek({"liquidate", "--period", kMonthly});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.err.find("loan P24001 skipped (unpaid leave): no entry"), std::string::npos)
      << run.err;
  EXPECT_EQ(entries("P24001"), "0");
  // The other loans are deducted as usual.
  EXPECT_NE(entries("P24002"), "0");
  // The close counts only the balances a capital entry lowered.
  const auto closed = tavek({"close", "--period", kMonthly});
  ASSERT_EQ(closed.status, 0) << closed.err;
  EXPECT_NE(closed.out.find("18 balances lowered by its capital entry"), std::string::npos)
      << closed.out;
  // The interest is added, no capital taken off; the interest date moves
  // and the installment's stays.
  EXPECT_EQ(std::stod(balance("P24001")), before + interest);
  // The interest date moves to the last day of the skipped period, 29 February in the leap year
  // 2024, so that month's interest, already in the balance, is not charged again in March.
  EXPECT_EQ(scalar("SELECT f_ult_int FROM msp WHERE n_prestamo = 'P24001'"), "2024-02-29");
  EXPECT_EQ(scalar("SELECT f_ult_dscto FROM msp WHERE n_prestamo = 'P24001'"), deducted);

  // A reopen takes the interest back out.
  ok({"reopen", "--period", kMonthly});
  // Adding an amount to a double and subtracting it again need not give back the same bits, so
  // this asks for the former balance itself and not for one that is nearly equal.
  EXPECT_EQ(std::stod(balance("P24001")), before);
  // February is closed again before March is run, since the March interest is to be counted on the
  // balance that includes February's.
  ok({"close", "--period", kMonthly});

  // The next period deducts the loan again, its interest counted from the
  // end of the skipped one on the larger balance.
  ok({"periods", "--add-next", "MEN"});
  ok({"liquidate", "--period", "2024-03-MEN"});
  EXPECT_NE(entries("P24001"), "0");

  const auto rows = history("P24001");
  // One record, the skip. The run, both closes and the reopen changed the balance but are not
  // records of the loan's commands.
  ASSERT_EQ(rows.size(), 1u) << rows.dump();
  EXPECT_EQ(rows[0].at("command"), "loan skip");
  EXPECT_EQ(rows[0].at("period"), kMonthly);
  EXPECT_EQ(rows[0].at("changes").at("prestamo_salto.2024-02-MEN").at("after"), "unpaid leave");
}

// After the unskip the loan must be deducted in the same period as if it had never been skipped,
// yet the record keeps both commands.
TEST_P(LoanOperationsTest, UnskipTakesTheSkipBackBeforeTheRun) {
  ok(skip("P24001", kMonthly));
  ok({"loan", "unskip", "--loan", "P24001", "--period", kMonthly});
  EXPECT_EQ(scalar("SELECT count(*) FROM prestamo_salto"), "0");
  ok({"liquidate", "--period", kMonthly});
  EXPECT_NE(entries("P24001"), "0");
  const auto rows = history("P24001");
  ASSERT_EQ(rows.size(), 2u) << rows.dump();
  EXPECT_EQ(rows[1].at("command"), "loan unskip");
  // A removed row shows as a JSON null under "after", which is how the record tells a removal from
  // a change of value.
  EXPECT_TRUE(rows[1].at("changes").at("prestamo_salto.2024-02-MEN").at("after").is_null());
}

TEST_P(LoanOperationsTest, SkipAndUnskipRefuseWhatCannotBeDoneWithNothingWritten) {
  // P24010 stays skipped through the whole test: it serves the case of a second skip and, later,
  // the unskips tried once the period is liquidated and then closed.
  ok(skip("P24010", kMonthly));
  ok(write_off("P24002"));
  struct Case {
    const char* what;
    std::vector<std::string> args;
    const char* message;
  };
  const auto unskip = [](const std::string& loan, const std::string& period) {
    return std::vector<std::string>{"loan", "unskip", "--loan", loan, "--period", period};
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
  // These run while the period is still open, so the loan, the period or the reason is what is
  // refused. The reason of 256 bytes is one over the limit of 255, and 2024-02-Q2 has to exist, or
  // its case would get the message for an unknown period.
  const Case cases[] = {
      {"a loan that does not exist", skip("P99999", kMonthly), "there is no loan \"P99999\""},
      {"a loan that has ended", skip("P24002", kMonthly), "loan P24002 is written off"},
      {"a period that does not exist", skip("P24001", "2031-01-MEN"),
       "the period \"2031-01-MEN\" does not exist"},
      {"a period of another payroll type", skip("P24001", "2024-02-Q2"),
       "period 2024-02-Q2 is of payroll type QUI, and loan P24001 is deducted on payroll type "
       "MEN"},
      {"a loan skipped already", skip("P24010", kMonthly),
       "loan P24010 is skipped in period 2024-02-MEN already"},
      {"a reason too long", skip("P24001", kMonthly, {"--reason", std::string(256, 'r')}),
       "the reason is 256 bytes long; at most 255 fit"},
      {"unskipping a loan not skipped", unskip("P24001", kMonthly),
       "loan P24001 is not skipped in period 2024-02-MEN"},
  };
  for (const auto& c : cases) check(c);
  // Once the period is liquidated with the loan, its entries stand as
  // they were worked out; once closed, they are posted.
  ok({"liquidate", "--period", kMonthly});
  check({"a period liquidated with the loan", skip("P24001", kMonthly),
         "period 2024-02-MEN was liquidated with loan P24001: its entries were worked out as "
         "they stand, so nothing can be skipped in it until it is closed"});
  // P24010 was skipped in this run and has no entry in it, yet the unskip is refused as for a loan
  // that was deducted: the run has already acted on the skip.
  check({"unskipping in a period liquidated", unskip("P24010", kMonthly),
         "period 2024-02-MEN was liquidated with loan P24010"});
  ok({"close", "--period", kMonthly});
  check({"a period closed", skip("P24001", kMonthly),
         "period 2024-02-MEN is closed: what it deducted is posted, and nothing can be skipped"});
  check({"unskipping in a period closed", unskip("P24010", kMonthly),
         "period 2024-02-MEN is closed"});
}

// A new loan of the personal class on the monthly payroll: 1 200 000 at 12 %
// over a year of monthly installments, dated at the end of January 2024.
const std::vector<std::string> kNewLoan{
    "loan",    "add", "--employee", "E0300",      "--loan",     "P25001", "--class", "LIN",
    "--type",  "MEN", "--amount",   "1200000",    "--rate",     "12",     "--term",  "360",
    "--every", "30",  "--date",     "2024-01-31", "--calendar", "C"};

// Works on P25001, so kNewLoan must have been added first. An empty list gives a command that
// names no change at all, which one of the refusals needs.
std::vector<std::string> change(std::vector<std::string> more) {
  std::vector<std::string> args{"loan", "change", "--loan", "P25001"};
  args.insert(args.end(), more.begin(), more.end());
  return args;
}

TEST_P(LoanOperationsTest, NewTermsSetTheInstallmentThatPaysTheBalanceOffOverTheTerm) {
  ok(kNewLoan);
  const auto schedule = [&] {
    const auto shown = tavek({"schedule", "--loan", "P25001", "--format", "json"});
    EXPECT_EQ(shown.status, 0) << shown.err;
    return nlohmann::json::parse(shown.out);
  };
  // Reads the installment stored on the loan, not the one in a schedule row, so the test sees what
  // the change wrote.
  const auto cuota = [&] {
    return std::stod(scalar("SELECT cuota FROM msp WHERE n_prestamo = 'P25001'"));
  };
  // A rate alone keeps the end: twelve installments, the last in 2025-01-MEN.
  ok(change({"--rate", "18"}));
  EXPECT_EQ(std::stod(scalar("SELECT i FROM msp WHERE n_prestamo = 'P25001'")), 18.0);
  auto periods = schedule();
  // A term of 360 days with an installment every 30 makes 360 / 30 = 12 installments. The loan is
  // dated at the end of January, so the first falls in 2024-02 and the twelfth in 2025-01.
  ASSERT_EQ(periods.size(), 12u) << periods.dump();
  EXPECT_EQ(periods.back().at("periodo"), "2025-01-MEN");
  EXPECT_EQ(periods.back().at("balance"), 0.0);
  const double at_18 = cuota();
  // The schedule's installment less a unit does not pay the loan off.
  EXPECT_GT(at_18, 106619.0);

  // A longer term spreads the balance over its installments.
  ok(change({"--term", "720"}));
  periods = schedule();
  // 720 / 30 = 24 installments. No period has been run yet, so the first is still 2024-02 and the
  // last 2026-01. The rate stays at 18, so the smaller installment below comes from the term
  // alone.
  ASSERT_EQ(periods.size(), 24u) << periods.dump();
  EXPECT_EQ(periods.back().at("periodo"), "2026-01-MEN");
  EXPECT_EQ(periods.back().at("balance"), 0.0);
  EXPECT_LT(cuota(), at_18);

  // An installment given is taken as it is.
  ok(change({"--installment", "70000", "--from", kMonthly}));
  EXPECT_EQ(cuota(), 70000.0);
  // The run deducts the new installment.
  ok({"liquidate", "--period", kMonthly});
  // Interest and capital entries together make up the installment, so their sum over the single
  // period run so far must be the amount given.
  EXPECT_EQ(std::stod(scalar("SELECT sum(valor) FROM liquidacion WHERE n_prestamo = 'P25001'")),
            70000.0);

  const auto rows = history("P25001");
  // The first record is the loan's creation, so the three changes are rows 1 to 3. In
  // prestamo_cambio, checked last, the creation leaves no row and the count is 3.
  ASSERT_EQ(rows.size(), 4u) << rows.dump();
  EXPECT_EQ(rows[1].at("command"), "loan change");
  EXPECT_EQ(rows[1].at("period"), kMonthly);
  EXPECT_EQ(rows[1].at("changes").at("msp.i").at("before"), 12.0);
  EXPECT_EQ(rows[1].at("changes").at("msp.i").at("after"), 18.0);
  EXPECT_EQ(rows[1].at("changes").at("msp.cuota").at("after"), at_18);
  EXPECT_EQ(rows[2].at("changes").at("msp.plazo").at("before"), 360);
  EXPECT_EQ(rows[2].at("changes").at("msp.plazo").at("after"), 720);
  EXPECT_EQ(rows[3].at("changes").at("msp.cuota").at("after"), 70000.0);
  EXPECT_EQ(scalar("SELECT count(*) FROM prestamo_cambio WHERE n_prestamo = 'P25001'"), "3");
}

TEST_P(LoanOperationsTest, ChangeRefusesWhatCannotBeDoneWithNothingWritten) {
  ok(kNewLoan);
  ok(write_off("P24002"));
  struct Case {
    const char* what;
    std::vector<std::string> args;
    const char* message;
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
  // One bad value at a time, on a loan that could otherwise be changed. The class VIV exists,
  // unlike XYZ, and is refused for its capital concept: a change of class must leave the loan's
  // capital where it is kept.
  const Case cases[] = {
      {"a loan that does not exist",
       {"loan", "change", "--loan", "P99999", "--rate", "5"},
       "there is no loan \"P99999\""},
      {"a loan that has ended",
       {"loan", "change", "--loan", "P24002", "--rate", "5"},
       "loan P24002 is written off: its terms are not changed"},
      {"nothing to change", change({}), "say what changes"},
      {"a rate below 0", change({"--rate", "-1"}), "the rate -1 must be a number, 0 or above"},
      {"an installment of 0", change({"--installment", "0"}),
       "the installment 0 must be a number above 0"},
      {"a term of 0", change({"--term", "0"}), "the term 0 must be a number of days above 0"},
      {"a class that does not exist", change({"--class", "XYZ"}),
       "there is no loan class \"XYZ\" (table cmp)"},
      {"a class of another capital concept", change({"--class", "VIV"}), "keeps its capital on"},
      {"a period that does not exist", change({"--rate", "5", "--from", "2031-01-MEN"}),
       "the period \"2031-01-MEN\" does not exist"},
      {"a period of another payroll type", change({"--rate", "5", "--from", "2024-02-Q2"}),
       "period 2024-02-Q2 is of payroll type QUI"},
  };
  for (const auto& c : cases) check(c);
  // March has to exist before it is named. Without it the next case would be refused as a period
  // that does not exist, and the rule about the next period to be closed would go untested.
  ok({"periods", "--add-next", "MEN"});
  check({"a period after the next one", change({"--rate", "5", "--from", "2024-03-MEN"}),
         "new terms take effect from the next period of payroll type MEN to be closed, "
         "2024-02-MEN, not from 2024-03-MEN"});
  ok({"liquidate", "--period", kMonthly});
  check({"a period liquidated with the loan", change({"--rate", "5"}),
         "period 2024-02-MEN was liquidated with loan P25001 on its present terms: close it "
         "first"});
}

TEST_P(LoanOperationsTest, TheScheduleShowsASkippedPeriodAndTheLaterEndAsTheRunsThenGo) {
  ok(kNewLoan);
  ok({"periods", "--add-next", "MEN"});
  ok(skip("P25001", "2024-03-MEN"));
  const auto shown = tavek({"schedule", "--loan", "P25001", "--format", "json"});
  ASSERT_EQ(shown.status, 0) << shown.err;
  const auto periods = nlohmann::json::parse(shown.out);
  // Twelve installments, the skipped period, and a last small one for the
  // interest the skip added to the balance: it ends two periods later.
  ASSERT_EQ(periods.size(), 14u) << periods.dump();
  EXPECT_EQ(periods.back().at("periodo"), "2025-03-MEN");
  EXPECT_EQ(periods.back().at("balance"), 0.0);
  // Row 0 is February, so the skipped March is row 1. Nothing is due in it, and its balance is
  // above February's because the interest is added and no capital comes off.
  const auto& skipped = periods.at(1);
  EXPECT_EQ(skipped.at("periodo"), "2024-03-MEN");
  EXPECT_EQ(skipped.at("due"), 0.0);
  EXPECT_GT(skipped.at("balance").get<double>(), periods.at(0).at("balance").get<double>());

  // The runs and closes give what the schedule said, to the bit.
  for (const auto& [index, period] :
       {std::pair{std::size_t{0}, kMonthly}, std::pair{std::size_t{1}, "2024-03-MEN"}}) {
    // The periods go in order, because March's interest is worked out on the balance that
    // February's close leaves behind.
    ok({"liquidate", "--period", period});
    ok({"close", "--period", period});
    EXPECT_EQ(std::stod(balance("P25001")), periods.at(index).at("balance").get<double>())
        << period;
  }
  EXPECT_EQ(scalar("SELECT count(*) FROM liquidacion WHERE n_prestamo = 'P25001' AND periodo = "
                   "'2024-03-MEN'"),
            "0");
}

// Plans a settlement for a period's run. Unlike write_off, which empties the balance at once, it
// leaves the balance as it is until that period is closed.
std::vector<std::string> settle_in(const std::string& loan, const std::string& period) {
  return {"loan", "settle", "--loan", loan, "--in", period};
}

TEST_P(LoanOperationsTest, ASettlementDeductsTheWholeBalanceInItsPeriodAndEndsTheLoanAtTheClose) {
  ok(kNewLoan);
  ok({"periods", "--add-next", "MEN"});
  ok(settle_in("P25001", "2024-03-MEN"));
  const auto shown = tavek({"schedule", "--loan", "P25001", "--format", "json"});
  ASSERT_EQ(shown.status, 0) << shown.err;
  const auto periods = nlohmann::json::parse(shown.out);
  // February keeps its ordinary installment and March takes all that is left, so the schedule
  // shrinks from twelve rows to two.
  ASSERT_EQ(periods.size(), 2u) << periods.dump();
  EXPECT_EQ(periods.back().at("periodo"), "2024-03-MEN");
  EXPECT_EQ(periods.back().at("balance"), 0.0);

  ok({"liquidate", "--period", kMonthly});
  ok({"close", "--period", kMonthly});
  // Read after February's close and before March's run: this is the amount March has to take as
  // capital, and what the loan must owe again after the reopen.
  const double owed = std::stod(balance("P25001"));
  ok({"liquidate", "--period", "2024-03-MEN"});
  // The whole balance as capital, besides the period's interest, as the
  // schedule said.
  EXPECT_EQ(std::stod(scalar("SELECT valor FROM liquidacion WHERE n_prestamo = 'P25001' AND "
                             "periodo = '2024-03-MEN' AND concepto = 'K300'")),
            owed);
  EXPECT_EQ(std::stod(scalar("SELECT sum(valor) FROM liquidacion WHERE n_prestamo = 'P25001' AND "
                             "periodo = '2024-03-MEN'")),
            periods.back().at("due").get<double>());
  // The loan keeps its own installment.
  EXPECT_LT(std::stod(scalar("SELECT cuota FROM msp WHERE n_prestamo = 'P25001'")), owed);
  ok({"close", "--period", "2024-03-MEN"});
  EXPECT_EQ(std::stod(balance("P25001")), 0.0);
  // The close of the settlement's period writes this state, which differs from the "castigado"
  // that a write-off leaves.
  EXPECT_EQ(scalar("SELECT estado FROM prestamo_estado WHERE n_prestamo = 'P25001'"), "liquidado");

  // A reopen makes it active again, owing what it owed.
  ok({"reopen", "--period", "2024-03-MEN"});
  // An active loan has no row in prestamo_estado, so the reopen must remove the row and not just
  // change its value.
  EXPECT_EQ(scalar("SELECT count(*) FROM prestamo_estado WHERE n_prestamo = 'P25001'"), "0");
  EXPECT_EQ(std::stod(balance("P25001")), owed);
  ok({"close", "--period", "2024-03-MEN"});

  // Settled, the runs take it no more.
  ok({"periods", "--add-next", "MEN"});
  ok({"liquidate", "--period", "2024-04-MEN"});
  EXPECT_EQ(scalar("SELECT count(*) FROM liquidacion WHERE n_prestamo = 'P25001' AND periodo = "
                   "'2024-04-MEN'"),
            "0");
  // Both tables are checked because the lack of an entry is not enough: a skipped loan has no
  // entry in liquidacion either, but its period still has a posting in contabilizacion. A settled
  // loan must have neither.
  EXPECT_EQ(scalar("SELECT count(*) FROM contabilizacion WHERE n_prestamo = 'P25001' AND periodo "
                   "= '2024-04-MEN'"),
            "0");
}

TEST_P(LoanOperationsTest, APlannedSettlementIsUndoneBeforeItsRunAndRefusedWhereItCannotBe) {
  ok(kNewLoan);
  ok(settle_in("P25001", kMonthly));
  const auto check = [&](const char* what, const std::vector<std::string>& args,
                         const char* message) {
    SCOPED_TRACE(what);
    const auto before = state();
    const auto refused = tavek(args);
    EXPECT_EQ(refused.status, 6) << refused.err;
    EXPECT_NE(refused.err.find(message), std::string::npos) << refused.err;
    EXPECT_EQ(state(), before);
  };
  check("a settlement planned already", settle_in("P25001", kMonthly),
        "loan P25001 is to be settled in period 2024-02-MEN already");
  // A skip and a settlement exclude each other in one period. The last check of this test tries
  // them the other way round, with the skip in place first.
  check("a skip where the loan is to be settled", skip("P25001", kMonthly),
        "loan P25001 is to be settled in period 2024-02-MEN: its whole balance is deducted there");
  // The command that undoes a write-off also cancels a settlement still to come. The row in
  // prestamo_cancelacion stays and is marked as undone.
  ok({"loan", "reactivate", "--loan", "P25001"});
  EXPECT_EQ(scalar("SELECT anulada FROM prestamo_cancelacion WHERE n_prestamo = 'P25001'"), "1");
  ok({"liquidate", "--period", kMonthly});
  // Undone, the run deducts the installment.
  EXPECT_LT(std::stod(scalar("SELECT sum(valor) FROM liquidacion WHERE n_prestamo = 'P25001'")),
            200000.0);
  check("a period liquidated with the loan", settle_in("P25001", kMonthly),
        "period 2024-02-MEN was liquidated with loan P25001");
  ok({"close", "--period", kMonthly});
  check("a period closed", settle_in("P25001", kMonthly), "period 2024-02-MEN is closed");
  ok({"periods", "--add-next", "MEN"});
  ok(skip("P25001", "2024-03-MEN"));
  check("a period skipped", settle_in("P25001", "2024-03-MEN"),
        "loan P25001 is skipped in period 2024-03-MEN");
}

TEST_P(LoanOperationsTest, WhatIfGivesTheScheduleTheOperationsWouldGiveAndWritesNothing) {
  ok(kNewLoan);
  ok({"periods", "--add-next", "MEN"});
  // The schedule is returned as CSV text, so two schedules can be compared whole, amounts
  // included, with one string comparison.
  const auto schedule = [&](std::vector<std::string> more) {
    std::vector<std::string> args{"schedule", "--loan", "P25001", "--format", "csv"};
    args.insert(args.end(), more.begin(), more.end());
    const auto shown = tavek(args);
    EXPECT_EQ(shown.status, 0) << shown.err;
    return shown.out;
  };
  const auto before = state();
  const auto tried = schedule(
      {"--what-if", "pay=300000", "--what-if", "skip=2024-03-MEN", "--what-if", "rate=18"});
  // A trial must leave the whole database alone, so the state is compared before the real
  // operations below change it.
  EXPECT_EQ(state(), before);
  // Guards the final comparison: if the trial options were accepted but ignored, the output would
  // equal the plain schedule.
  EXPECT_NE(tried, schedule({}));
  // The same operations, recorded.
  ok({"loan", "pay", "--loan", "P25001", "--amount", "300000", "--date", "2024-02-05"});
  ok(skip("P25001", "2024-03-MEN"));
  // A rate tried keeps the installment (0 until the first run computes
  // it); loan change --rate would set one, so the rate is written here.
  connect()->execute("UPDATE msp SET i = 18 WHERE n_prestamo = 'P25001'");
  // The recorded operations must give the tried schedule character for character, so a trial and
  // the real thing cannot drift apart in any row or amount.
  EXPECT_EQ(schedule({}), tried);

  // The payment recorded above leaves 1 200 000 - 300 000 = 900 000 owed, so pay=2000000 exceeds
  // the balance. The others are a value that is not a number, a rate below 0, an unknown name and
  // an option with no equals sign.
  for (const auto& [operation, message] : std::vector<std::pair<std::string, std::string>>{
           {"pay=2000000", "a payment is above 0 and at most the balance"},
           {"pay=abc", "\"abc\" is not a number"},
           {"rate=-1", "a rate is 0 or above"},
           {"later=5", "what is tried is pay, skip, settle, rate or installment"},
           {"skip", "is not NAME=VALUE"}}) {
    SCOPED_TRACE(operation);
    const auto refused = tavek({"schedule", "--loan", "P25001", "--what-if", operation});
    EXPECT_EQ(refused.status, 6) << refused.err;
    EXPECT_NE(refused.err.find(message), std::string::npos) << refused.err;
  }
}

// A year of the demo payroll's monthly type with a loan serviced by hand:
// added for February, a payment keeping the installment in March, a skip in
// April, a payment keeping the end in May, a rate change in June, a
// settlement in September's run, and another loan written off in October.
// The schedule made after each operation predicts every later period's
// entries and balance to the bit, against the real liquidations and closes.
// The year's operations by the period they are made in, before its run.
std::map<std::string, std::vector<std::vector<std::string>>> year_of_operations() {
  // Commands under one period are run in the order listed. The payments on P25001 come to 100 000
  // + 50 000 = 150 000, a total the next test repeats as a literal, so the two must change
  // together.
  return {
      {"2024-03-MEN",
       {{"loan", "pay", "--loan", "P25001", "--amount", "100000", "--date", "2024-03-05"}}},
      {"2024-04-MEN", {skip("P25001", "2024-04-MEN", {"--reason", "unpaid leave"})}},
      {"2024-05-MEN",
       {{"loan", "pay", "--loan", "P25001", "--amount", "50000", "--date", "2024-05-10", "--then",
         "lower-installment"}}},
      {"2024-06-MEN", {change({"--rate", "18"})}},
      {"2024-09-MEN", {settle_in("P25001", "2024-09-MEN")}},
      {"2024-10-MEN", {write_off("P24010")}},
  };
}

TEST_P(LoanOperationsTest, AYearOfOperationsGoesAsEachScheduleSaid) {
  ok(kNewLoan);
  const auto operations = year_of_operations();
  std::map<std::string, nlohmann::json> predicted;
  // The sums for the final reckoning. Payments start at their full year's total, while capital is
  // collected month by month and the capitalised interest is read in April.
  double capital = 0, payments = 150000, capitalised = 0;
  std::string period = kMonthly;
  for (int month = 2; month <= 12; ++month) {
    SCOPED_TRACE(period);
    // Operations come before the new schedule, so that it takes them into account, and before the
    // run, since a liquidated period refuses most of them.
    if (const auto found = operations.find(period); found != operations.end()) {
      for (const auto& operation : found->second) ok(operation);
    }
    // February has no operation but needs a first prediction. In October the operation is on
    // another loan, and the schedule of the settled P25001 must still be given without an error.
    if (month == 2 || operations.contains(period)) {
      const auto shown = tavek({"schedule", "--loan", "P25001", "--format", "json"});
      ASSERT_EQ(shown.status, 0) << shown.err;
      // Rows of a new schedule replace older predictions for the same periods and leave other
      // periods untouched. Old rows from before the settlement therefore remain for October
      // onwards, but predictions are compared no further than September.
      for (const auto& row : nlohmann::json::parse(shown.out))
        predicted[row.at("periodo").get<std::string>()] = row;
    }
    ok({"liquidate", "--period", period});
    ok({"close", "--period", period});
    const auto sum = [&](const std::string& concept_code) {
      const auto value = scalar(fmt::format(
          "SELECT sum(valor) FROM liquidacion WHERE n_prestamo = 'P25001' AND periodo = '{}' AND "
          "concepto = '{}'",
          period, concept_code));
      // The sum over no rows reads as "none" here. That happens in April, when the skipped loan
      // has no entries, and counts as 0.
      return value == "none" ? 0.0 : std::stod(value);
    };
    if (month <= 9) {
      ASSERT_TRUE(predicted.contains(period));
      const auto& row = predicted.at(period);
      // What is due in a period is its interest and capital together. The comparison is exact, so
      // the prediction and the run have to arrive at the same doubles.
      EXPECT_EQ(sum("I300") + sum("K300"), row.at("due").get<double>());
      EXPECT_EQ(sum("K300"), row.at("capital").get<double>());
      EXPECT_EQ(std::stod(balance("P25001")), row.at("balance").get<double>());
      capital += sum("K300");
    } else {
      // Settled in September, the runs take it no more.
      EXPECT_EQ(scalar(fmt::format("SELECT count(*) FROM contabilizacion WHERE n_prestamo = "
                                   "'P25001' AND periodo = '{}'",
                                   period)),
                "0");
    }
    if (period == "2024-04-MEN") {
      // Nothing is deducted in the skipped April, so the rise between the posted balances before
      // and after is just the interest added to the loan.
      capitalised = std::stod(scalar(
          "SELECT saldo_despues - saldo_antes FROM contabilizacion WHERE n_prestamo = 'P25001' "
          "AND periodo = '2024-04-MEN'"));
      EXPECT_GT(capitalised, 0);
    }
    if (month < 12) {
      ok({"periods", "--add-next", "MEN"});
      // The month is padded to two digits to match the period names: after month 2 comes
      // 2024-03-MEN. December adds no further period.
      period = fmt::format("2024-{:02}-MEN", month + 1);
    }
  }
  EXPECT_EQ(scalar("SELECT estado FROM prestamo_estado WHERE n_prestamo = 'P25001'"), "liquidado");
  EXPECT_EQ(scalar("SELECT estado FROM prestamo_estado WHERE n_prestamo = 'P24010'"), "castigado");
  // Nothing but the closes and the operations moved the balance.
  EXPECT_EQ(std::stod(balance("P25001")), 0.0);
  // The loan must come out even: the amount lent, less capital deducted and payments, plus the
  // interest added in April. Near 0 this macro tolerates next to nothing, so the sums have to
  // cancel practically exactly.
  EXPECT_DOUBLE_EQ(1200000 - capital - payments + capitalised, 0.0);
  // Every operation is in the record, with its values before and after.
  std::vector<std::string> recorded;
  for (const auto& row : history("P25001")) recorded.push_back(row.at("command"));
  // Six commands in the order they were made. The write-off in October belongs to P24010 and so
  // does not appear in this loan's history.
  EXPECT_EQ(recorded, (std::vector<std::string>{"loan add", "loan pay", "loan skip", "loan pay",
                                                "loan change", "loan settle"}));
}

// The same year on SQLite and on PostgreSQL, instantiated under Pg/ only
// (it needs the cluster): every period's entries are the same to the bit,
// every operation is in the record with its values before and after, and
// every loan's balance is its opening balance less its posted capital
// entries, its payments and its write-off, plus a skipped period's
// interest, with no other difference.
class BothEnginesYearTest : public ::testing::TestWithParam<int> {};
// The value 0 is not read by the test, which opens both engines by itself.
INSTANTIATE_TEST_SUITE_P(Pg, BothEnginesYearTest, ::testing::Values(0));

// The period's entries, each amount as the shortest text that reads back
// as the same double: equal texts are equal bits.
std::string entries_of(Connection& db, const std::string& period) {
  std::string text;
  // The fixed order matters as much as the amounts: the rows are joined into one text, and without
  // ORDER BY two engines may return the same rows in different orders.
  auto rows = db.query(
      "SELECT n_prestamo, orden, concepto, valor, empleado FROM liquidacion WHERE periodo = $1 "
      "ORDER BY n_prestamo, orden",
      std::array<Value, 1>{period});
  while (rows->next())
    text += fmt::format("{} {} {} {} {}\n", rows->text(0), rows->integer(1), rows->text(2),
                        rows->real(3), rows->text(4));
  return text;
}

// Each loan's balance on its class's capital concept.
std::map<std::string, double> capital_balances(Connection& db) {
  // The join leaves out balances on other concepts, so the map holds the capital balance under the
  // loan's number. Both concepts are trimmed, so trailing blanks in either column do not prevent a
  // match.
  std::map<std::string, double> balances;
  auto rows = db.query(
      "SELECT s.n_prestamo, s.saldo FROM saldo s JOIN msp m ON m.n_prestamo = s.n_prestamo JOIN "
      "cmp c ON c.clase = m.clase WHERE RTRIM(s.concepto) = RTRIM(c.cpto_k)");
  while (rows->next()) balances[rows->text(0)] = rows->real(1);
  return balances;
}

// A sum by loan of what `sql` gives, one loan and one amount a row.
std::map<std::string, double> sums(Connection& db, const std::string& sql) {
  // An amount starts from 0 when its loan is first seen. Null amounts are passed over, and a loan
  // without an amount has no key at all, which the reader of the map has to allow for.
  std::map<std::string, double> by_loan;
  auto rows = db.query(sql);
  while (rows->next())
    if (!rows->is_null(1)) by_loan[rows->text(0)] += rows->real(1);
  return by_loan;
}

TEST_P(BothEnginesYearTest, GiveTheSameEntriesAndEveryBalanceIsAccountedFor) {
  // Without a PostgreSQL cluster there is nothing to compare, so the test is reported as skipped
  // and not as passed.
  if (!testing::pg_cluster_uri()) GTEST_SKIP() << "TAVEK_TEST_PG_URI is not set";
  const testing::TestDatabase sqlite{Engine::kSqlite};
  const testing::TestDatabase pg{Engine::kPostgres};
  const auto operations = year_of_operations();
  std::map<std::string, std::map<std::string, std::string>> entries;  // engine, period
  for (const auto* database : {&sqlite, &pg}) {
    const std::string engine = database == &sqlite ? "sqlite" : "pg";
    SCOPED_TRACE(engine);
    const auto tavek = [&](std::vector<std::string> args) {
      // The option goes after the command words: at position 2 for "loan pay", which has two, and
      // at position 1 for "close", which has one.
      args.insert(args.begin() + (args.front() == "loan" ? 2 : 1), {"--db", database->db()});
      const auto done = run_tavek(args);
      EXPECT_EQ(done.status, 0) << done.err;
      return done;
    };
    ASSERT_EQ(run_tavek({"init", "--db", database->db(), "--demo"}).status, 0);
    // Read before the first command, so it holds the demo's own loans. P25001 is not among them,
    // which is why its opening balance is given as a literal further down.
    const auto opening = capital_balances(*database->open());
    tavek(kNewLoan);
    std::string period = kMonthly;
    for (int month = 2; month <= 12; ++month) {
      if (const auto found = operations.find(period); found != operations.end())
        for (const auto& operation : found->second) tavek(operation);
      // The output file is discarded, because the entries are compared from the database.
      tavek({"liquidate", "--period", period, "--out", "/dev/null"});
      tavek({"close", "--period", period});
      entries[engine][period] = entries_of(*database->open(), period);
      if (month < 12) {
        tavek({"periods", "--add-next", "MEN"});
        period = fmt::format("2024-{:02}-MEN", month + 1);
      }
    }
    // The lambda above records a failed command without stopping the year. Stopping here keeps a
    // year that went wrong from being reckoned up and burying the first error under many others.
    if (HasFailure()) return;

    const auto db = database->open();
    // Joining cierre limits the sum to closed periods, since an entry lowers the balance only when
    // it is posted. An entry's concept is matched with the first four characters of the class's
    // capital concept.
    const auto capital =
        sums(*db,
             "SELECT l.n_prestamo, l.valor FROM liquidacion l JOIN msp m ON m.n_prestamo = "
             "l.n_prestamo JOIN cmp c ON c.clase = m.clase JOIN cierre z ON z.periodo = l.periodo "
             "WHERE RTRIM(l.concepto) = SUBSTR(RTRIM(c.cpto_k), 1, 4)");
    const auto payments = sums(*db, "SELECT n_prestamo, valor FROM prestamo_pago");
    // A settlement also has a row in this table, but its amount is already among the capital
    // entries and would be subtracted twice. A write-off that was undone no longer lowers the
    // balance and is left out as well.
    const auto written_off = sums(*db,
                                  "SELECT n_prestamo, valor FROM prestamo_cancelacion WHERE "
                                  "modo = 'write-off' AND anulada = 0");
    // The join with prestamo_salto keeps just the postings of skipped periods, where the balance
    // changed by the interest added and not by a deduction.
    const auto capitalised =
        sums(*db,
             "SELECT p.n_prestamo, p.saldo_despues - p.saldo_antes FROM contabilizacion p JOIN "
             "prestamo_salto s ON s.n_prestamo = p.n_prestamo AND s.periodo = p.periodo");
    // A loan with no payment, write-off or skip is missing from the sums, and that means 0. The
    // lookup also leaves the maps unchanged, which operator[] would not.
    const auto at = [](const std::map<std::string, double>& of, const std::string& loan) {
      const auto found = of.find(loan);
      return found == of.end() ? 0.0 : found->second;
    };
    auto final_balances = capital_balances(*db);
    ASSERT_TRUE(final_balances.contains("P25001"));
    // These two make sure that the skip and the write-off really took part, as a term that is 0
    // everywhere would prove nothing in the sum below.
    EXPECT_GT(at(capitalised, "P25001"), 0);
    EXPECT_GT(at(written_off, "P24010"), 0);
    std::size_t moved = 0;
    for (const auto& [loan, after] : final_balances) {
      // For P25001 this reads 1 200 000 less its capital entries, less 150 000 in payments, less
      // no write-off, plus April's interest, and must give its final balance of 0.
      const double opening_balance = loan == "P25001" ? 1200000 : at(opening, loan);
      moved += after != opening_balance;
      // The sums here add the amounts in another order than the closes did, so rounding may differ
      // slightly and a small tolerance is allowed. Exact equality is required further down, where
      // the engines' entries are compared.
      EXPECT_NEAR(opening_balance - at(capital, loan) - at(payments, loan) - at(written_off, loan) +
                      at(capitalised, loan),
                  after, 1e-6)
          << loan;
    }
    // If the closes had changed nothing, the equation would hold for idle loans all the same, so
    // more than ten balances must differ from their opening.
    EXPECT_GT(moved, 10U) << "a year of closes lowers most balances";

    // Every operation, with each field it changed before and after.
    const auto shown = tavek({"history", "--loan", "P25001", "--format", "json"});
    std::vector<std::string> recorded;
    for (const auto& row : nlohmann::json::parse(shown.out)) {
      recorded.push_back(row.at("command"));
      // An operation that recorded no changes would slip through the loop below, which would then
      // have nothing to look at.
      ASSERT_FALSE(row.at("changes").empty()) << row.dump();
      for (const auto& [field, change] : row.at("changes").items())
        EXPECT_TRUE(change.contains("before") && change.contains("after"))
            << row.at("command") << " " << field << ": " << change.dump();
    }
    EXPECT_EQ(recorded, (std::vector<std::string>{"loan add", "loan pay", "loan skip", "loan pay",
                                                  "loan change", "loan settle"}));
  }
  for (const auto& [period, text] : entries.at("sqlite")) {
    // Two empty texts would be equal, so each period must have entries before the engines'
    // agreement on it means anything.
    EXPECT_FALSE(text.empty()) << period;
    EXPECT_EQ(text, entries.at("pg").at(period)) << period;
  }
}

}  // namespace
}  // namespace sqlhost
