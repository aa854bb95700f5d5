// SPDX-License-Identifier: Apache-2.0
// The driver through the in-memory host: run parameters, the gates, the
// entries and their order, and the header and driver trace lines.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "deduction/test_host.h"

namespace deduction {
namespace {

using testing::date;
using testing::Entry;
using testing::TestHost;

// A loan with a stored installment of 94560 in the normal interest mode: a
// balance of 800000 at 24% a year over a 15-day period gives interest 8000.
struct Loan {
  // Sets the baseline from which each test states only its changes: one call books interest 8000
  // and the rest of the installment, 94560 - 8000 = 86560, as capital.
  Loan() {
    bench.stored_worked_loan();
    balance(800'000);
  }
  // Replaces the balance of loan P-17 on concept K001, so a later call overrides the constructor's
  // 800000.
  void balance(double value) { bench.memory.balances["P-17"]["K001"] = value; }
  // Adds one movement per call. A positive net shrinks the room left for capital, a negative one
  // widens it. The code must not be blank: ValorFuturo skips a movement that has neither a code
  // nor a reference, and the cap would then not see this row.
  void ledger_row(double net) {
    host::LibRecord row;
    row.FECHA = date(2023, 6, 1);
    row.CODIGO = "PAGO";
    row.VALOR = net;
    bench.memory.ledger.push_back({"E001", "P-17", row});
  }
  void surcharge() {
    bench.CMP.Cpto_Adic = "ADIC";
    bench.CMP.Vlr_Min_Adic = 500'000;
    bench.MSP.Tasa_Adic = 1.2;  // 0.012 x 1000000 x 15 x 30 / 30000 = 180
  }

  TestHost bench;
};

// GoogleTest builds a new fixture object for each test, so every test starts from an untouched
// Loan.
struct DriverTest : ::testing::Test, Loan {};

// The vectors compare position by position, so the order of booking is checked as well as the
// amounts. The interest comes out of the installment; the surcharge of 180 does not, and the
// capital stays 86560.
TEST_F(DriverTest, BooksInterestThenCapitalThenSurcharge) {
  surcharge();
  bench.call();
  EXPECT_EQ(bench.entries(), (std::vector<Entry>{{"I001", 8000}, {"K001", 86560}, {"ADIC", 180}}));
}

TEST_F(DriverTest, CapitalIsCappedByTheLedgerMovements) {
  // 100000 at 1% gives 1000 of interest; 30000 already moved leaves room
  // for 70000 of capital.
  balance(100'000);
  // Without the cap the capital would be 94560 - 1000 = 93560, so the 70000 can only come from the
  // cap. The interest is still taken on the full balance of 100000.
  ledger_row(30'000);
  bench.call();
  EXPECT_EQ(bench.entries(), (std::vector<Entry>{{"I001", 1000}, {"K001", 70000}}));
}

TEST_F(DriverTest, CapAtExactlyTheRoomLeavesTheInstallment) {
  // Room is 800000 - 86560 = 713440: a ledger of exactly that keeps 86560.
  ledger_row(713'440);
  bench.call();
  EXPECT_EQ(bench.entries(), (std::vector<Entry>{{"I001", 8000}, {"K001", 86560}}));
}

// No entry of amount 0 appears for the interest, and with nothing to take off, the whole 94560
// goes to capital, well under the balance of 800000.
TEST_F(DriverTest, ZeroInterestBooksNoInterestAndLeavesTheInstallment) {
  bench.MSP.I = 0;
  bench.call();
  EXPECT_EQ(bench.entries(), (std::vector<Entry>{{"K001", 94560}}));
}

// Without the interest step the balance still caps the capital, so an
// interest-free loan is deducted its installment until its balance is paid.
struct NoInterestCase {
  const char* name;
  const char* cpto_i;
  const char* pay_code;
  double balance;
  double ledger;  // 0: no ledger row
  // An empty list means that no entry is booked at all, not one of amount 0.
  std::vector<Entry> expected;
};

// A pay code or an interest concept that does not count is enough on its own to drop the interest
// step. The capital is then the smaller of the installment and the balance less the ledger: 50000
// - 50000 leaves nothing to book, while 0 - (-20000) leaves 20000.
TEST_F(DriverTest, WithoutTheInterestStepTheBalanceStillCapsTheCapital) {
  const NoInterestCase cases[] = {
      {"blank pay code", "I001", "", 800'000, 0, {{"K001", 94560}}},
      {"lower-case pay code", "I001", "a", 800'000, 0, {{"K001", 94560}}},
      {"lower-case v", "I001", "v", 800'000, 0, {{"K001", 94560}}},
      {"blank interest concept", "", "A", 800'000, 0, {{"K001", 94560}}},
      // A tab sorts before a blank, so it does not sort after the empty text.
      {"interest concept of one tab", "\t", "A", 800'000, 0, {{"K001", 94560}}},
      {"balance below the installment", "", "A", 50'000, 0, {{"K001", 50000}}},
      {"balance covered by the ledger", "", "A", 50'000, 50'000, {}},
      {"nothing owed", "", "A", 0, 0, {}},
      {"a negative movement makes room", "", "A", 0, -20'000, {{"K001", 20000}}},
  };
  for (const auto& c : cases) {
    // A loan of its own for each case, since ledger_row appends and an earlier case's movement
    // would otherwise count in the next one.
    Loan fresh;
    fresh.bench.CMP.Cpto_I = c.cpto_i;
    fresh.bench.MSP.Pag_Interes = c.pay_code;
    fresh.balance(c.balance);
    if (c.ledger != 0) fresh.ledger_row(c.ledger);
    fresh.bench.call();
    EXPECT_EQ(fresh.bench.entries(), c.expected) << c.name;
  }
}

TEST_F(DriverTest, BlankCapitalConceptSkipsTheLedgerAndTheCapital) {
  bench.CMP.Cpto_K = "   ";
  bench.memory.balances["P-17"][""] = 800'000;  // the balance on the blank concept
  bench.call();
  EXPECT_EQ(bench.entries(), (std::vector<Entry>{{"I001", 8000}}));
  // ValorFuturo sends its statement before it reads any row, so an empty list shows that the
  // ledger run was skipped, not merely that it found nothing.
  EXPECT_TRUE(bench.memory.statements.empty());
}

TEST_F(DriverTest, SurchargeNeedsAConceptAndAPositiveRate) {
  // Sets the concept and a positive rate first; only the rate is then cleared, so the missing ADIC
  // entry is due to the rate alone.
  surcharge();
  bench.MSP.Tasa_Adic = 0;
  bench.call();
  EXPECT_EQ(bench.entries(), (std::vector<Entry>{{"I001", 8000}, {"K001", 86560}}));
}

TEST_F(DriverTest, EntriesCarryTheFirstFourCharactersOfTheConcept) {
  bench.CMP.Cpto_K = "K0012345";
  // The balance and the variable below are stored under the whole eight-character code, while the
  // booked entry carries only K001.
  bench.memory.balances["P-17"]["K0012345"] = 800'000;
  bench.set_variable("K0012345", "Msp:VerificaPag", "N");
  bench.call();
  EXPECT_EQ(bench.entries(), (std::vector<Entry>{{"I001", 8000}, {"K001", 86560}}));
}

// A loan whose next installment (15.03.2024 + 30) lies after the period.
struct DueGateCase {
  const char* verifica_pag;
  // True when the due check is expected to run. As this loan is not yet due, that shows as a call
  // without entries.
  bool checks;
};

// Letter case and trailing blanks do not matter, but a leading blank or a second letter makes the
// text something other than S.
TEST_F(DriverTest, DueCheckRunsOnlyForAnS) {
  const DueGateCase cases[] = {{"S", true},  {"s", true}, {"S ", true}, {"SI", false},
                               {"N", false}, {"", false}, {" S", false}};
  for (const auto& c : cases) {
    Loan fresh;
    fresh.bench.MSP.Calendar = "J";
    // In actual days, 15.03.2024 plus 30 days is 14.04.2024.
    fresh.bench.MSP.F_Ult_Dscto = date(2024, 3, 15);
    fresh.bench.set_variable("K001", "Msp:VerificaPag", c.verifica_pag);
    fresh.bench.call();
    EXPECT_EQ(fresh.bench.entries().empty(), c.checks) << '"' << c.verifica_pag << '"';
  }
}

TEST_F(DriverTest, NotDueEndsTheCallAfterT3) {
  bench.MSP.Calendar = "J";
  bench.MSP.F_Ult_Dscto = date(2024, 3, 15);
  bench.set_variable("K001", "Msp:VerificaPag", "S");
  bench.trace_on();
  // With the surcharge set up as well, the empty result shows that the call stops before that step
  // too, not only before interest and capital.
  surcharge();
  bench.call();
  EXPECT_TRUE(bench.entries().empty());
  const auto lines = bench.trace();
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines.back(), " PAGAR# 0");
  EXPECT_EQ(lines[0], "");
}

TEST_F(DriverTest, AMissingInstallmentIsComputedEvenWhenNothingIsDue) {
  // An installment of 0 counts as missing. It is computed and stored ahead of the due check, which
  // is why one store is expected although no entry is booked.
  bench.MSP.Cuota = 0;
  bench.MSP.Calendar = "J";
  bench.MSP.F_Ult_Dscto = date(2024, 3, 15);
  bench.set_variable("K001", "Msp:VerificaPag", "S");
  bench.call();
  EXPECT_TRUE(bench.entries().empty());
  ASSERT_EQ(bench.memory.stores.size(), 1u);
  EXPECT_GT(bench.memory.stores[0].Cuota, 0);
}

struct SwitchCase {
  const char* text;
  bool on;
};

// Only the whole part modulo 256 decides: 257 gives 1, 512 gives 0, -1 gives 255 and 1.9 gives 1.
// Text that is not a plain number gives 0. The twenty nines give 255, because 10^20 is a multiple
// of 256; trace_switch reduces after each digit, so such a length cannot overflow.
TEST_F(DriverTest, TraceSwitchIsTheLowestEightBitsOfAWholeNumber) {
  const SwitchCase cases[] = {
      {"1", true},
      {"0", false},
      {"256", false},
      {"", false},
      {"  ", false},
      {"257", true},
      {"512", false},
      {"-1", true},
      {" 2 ", true},
      {"1.9", true},
      {"0.9", false},
      {"yes", false},
      {"1e3", false},
      {"1 2", false},
      {"No", false},
      {"-256", false},
      {"+3", true},
      {".", false},
      {"99999999999999999999", true},
  };
  for (const auto& c : cases) {
    Loan fresh;
    // The switch is read on the interest concept, here I001, not on the capital concept as the two
    // Msp: variables are.
    fresh.bench.set_variable("I001", "MSP:TAVEK", c.text);
    fresh.bench.call();
    EXPECT_EQ(!fresh.bench.memory.trace.empty(), c.on) << '"' << c.text << '"';
    // Tracing changes no amount.
    EXPECT_EQ(fresh.bench.entries(), (std::vector<Entry>{{"I001", 8000}, {"K001", 86560}}));
  }
}

TEST_F(DriverTest, DriverLinesShowTheStepsInOrder) {
  // The trailing blanks here and in "N " below are kept in the trace, hence the wider gaps in the
  // expected line.
  bench.MSP.Empleado = "E001  ";
  bench.set_variable("K001", "Msp:VerificaPag", "N ");
  bench.set_variable("K001", "Msp:CuotasAtrasadas", "");
  bench.trace_on();
  bench.call();
  const auto lines = bench.trace();
  ASSERT_GE(lines.size(), 2u);
  // Read from the raw records, because bench.trace() gives the lines without their padding: the
  // header is a full record of 1500 blanks.
  EXPECT_EQ(bench.memory.trace[0], std::string(1500, ' '));
  EXPECT_EQ(lines[1],
            "-------EMPLEADO E001   N_PRESTAMO P-17 CUOTA 94560 Msp:VerificaPag N  CMP:Cpto_K "
            "concepto capital K001 Msp:CuotasAtrasadas");
  // Finds a whole line at any position, since other steps write lines of their own between these.
  auto has = [&](const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  };
  EXPECT_TRUE(has("ANTES DE CalcularInt CuotaK$ 94560 CMP:Cpto_I I001 MSP:Pag_Interes A"));
  EXPECT_TRUE(has("despues DE CalcularInt CuotaK$ 94560 CMP:Cpto_K K001 VlrInt$ 8000"));
  EXPECT_TRUE(has("quitando intereses a la cuota CuotaK$ 86560 CMP:Cpto_K K001 VlrInt$ 8000"));
  // VlrFut$ is 0 because the loan has no movements, so the cap leaves 86560 as it is.
  EXPECT_EQ(lines.back(), " Despues de valor futuro CuotaK$ 86560 SldTtl$ 800000 VlrFut$ 0");
}

// A table library that keeps no trace lines: told of each line all the same,
// and given a record the procedure did not fill.
class LinesNotKept final : public host::TableLibrary {
 public:
  // Keeps a reference only, so the wrapped library must outlive this object. Everything but the
  // trace lines is passed on to it, which keeps the ledger and the stores working as usual.
  explicit LinesNotKept(host::TableLibrary& inner) : inner_{inner} {}
  int told = 0;
  bool filled = false;

  void put_msp(const host::MspRecord& record) override { inner_.put_msp(record); }
  void add_rru(const host::RruRecord& record) override {
    ++told;
    // Stays true once any record differs from a freshly constructed one, so a single filled line
    // among many is enough to fail the test.
    filled = filled || record.line() != host::RruRecord{}.line();
  }
  bool keeps_trace_lines() const override { return false; }
  void send_lib_sql(std::string_view statement) override { inner_.send_lib_sql(statement); }
  bool next_lib(host::LibRecord& buffer) override { return inner_.next_lib(buffer); }
  std::string error() const override { return inner_.error(); }
  std::string file_error() const override { return inner_.file_error(); }

 private:
  host::TableLibrary& inner_;
};

TEST_F(DriverTest, AHostThatKeepsNoLinesIsToldOfEachAndGetsTheSameEntries) {
  bench.set_variable("K001", "Msp:VerificaPag", "N");
  bench.trace_on();
  bench.call();
  const auto kept_lines = bench.memory.trace.size();
  const auto entries = bench.entries();
  // Makes sure the first run really traced; otherwise the count compared below could match at 0.
  ASSERT_GT(kept_lines, 2u);

  Loan untraced;
  untraced.bench.set_variable("K001", "Msp:VerificaPag", "N");
  untraced.bench.trace_on();
  LinesNotKept lines{untraced.bench.memory};
  // Must be in place before the call, so that every trace line goes to the counter instead of the
  // memory host.
  untraced.bench.thread.tables = &lines;
  untraced.bench.call();
  EXPECT_EQ(static_cast<std::size_t>(lines.told), kept_lines);
  EXPECT_FALSE(lines.filled);
  EXPECT_EQ(untraced.bench.entries(), entries);
}

// The helper library is asked for the six run parameters in order, with the
// arguments the host's library expects.
class RecordingHelpers final : public host::ForwardingHelpers {
 public:
  using ForwardingHelpers::ForwardingHelpers;
  std::vector<std::string> calls;

  std::string LEERVSV(std::string_view name, std::uint8_t option, std::string_view description,
                      std::string_view value_type, std::string_view default_value) override {
    calls.push_back(fmt_call(
        "LEERVSV", {name, std::to_string(option), description, value_type, default_value}));
    // The call is only noted; the answer still comes from the wrapped helpers, so the procedure
    // runs as it would without the recorder.
    return ForwardingHelpers::LEERVSV(name, option, description, value_type, default_value);
  }
  std::string VARCPTGEN(std::string_view concept_code, std::string_view create,
                        std::string_view ask, std::string_view variable,
                        std::uint8_t option) override {
    calls.push_back(
        fmt_call("VARCPTGEN", {concept_code, create, ask, variable, std::to_string(option)}));
    return ForwardingHelpers::VARCPTGEN(concept_code, create, ask, variable, option);
  }

 private:
  // Joins the name and arguments with bars; an empty argument shows as two bars in a row, as in
  // "VARCPTGEN||No". The text is copied because some views point at std::to_string temporaries
  // that end with the calling expression.
  static std::string fmt_call(std::string_view name, std::initializer_list<std::string_view> args) {
    std::string call{name};
    for (const auto arg : args) (call += '|') += arg;
    return call;
  }
};

TEST_F(DriverTest, ReadsTheSixRunParametersInOrder) {
  RecordingHelpers helpers{bench.memory};
  bench.thread.helpers = &helpers;
  bench.CMP.Cpto_I = "";  // a blank code is passed as it is
  bench.call();
  // The first general variables are asked for on the interest concept, blank here, and the last
  // two on K001. The texts are compared letter for letter, spelling included.
  const std::vector<std::string> expected = {
      "LEERVSV|MSP:TpCalcInt|0|Tipo de Calculo De Interses N-Normal , D-Dias|Afanumerica|N",
      "VARCPTGEN||No|No|MSP:TipInt|0",
      "VARCPTGEN||No|No|MSP:NPer|0",
      "VARCPTGEN||No|No|MSP:TAVEK|0",
      "VARCPTGEN|K001|No|No|Msp:VerificaPag|0",
      "VARCPTGEN|K001|No|No|Msp:CuotasAtrasadas|0",
  };
  EXPECT_EQ(helpers.calls, expected);
}

TEST(Procedure, WithoutABoundHostDoesNothing) {
  // Unbinds explicitly, so the result does not depend on what this thread was bound to before.
  host::bind_thread_host(nullptr);
  TAVEK();  // returns without touching anything
  SUCCEED();
}

}  // namespace
}  // namespace deduction
