// SPDX-License-Identifier: Apache-2.0
// What a call tells its host it did: which entry is which, the due check,
// the interest step, and the fields it filled in the loan buffer only.
#include "host/call_record.h"

#include <gtest/gtest.h>

#include <cctype>
#include <functional>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "deduction/test_host.h"

namespace posting {
namespace {

using deduction::testing::date;
using deduction::testing::TestHost;

// A loan with a stored installment of 94560 in the normal interest mode: a
// balance of 800000 at 24% a year over a 15-day period gives interest 8000
// and capital 86560. Its dates are in the commercial calendar.
struct Loan {
  // The overrides come after stored_worked_loan(), so these two dates hold whatever the worked
  // loan set. The last deduction and last interest dates differ by a day, so a call that mixed
  // them up would report other dates.
  Loan() {
    bench.stored_worked_loan();
    bench.MSP.F_Ult_Dscto = date(2024, 2, 15);
    bench.MSP.F_Ult_Int = date(2024, 2, 14);
    balance("K001", 800'000);
  }
  // Balances are keyed by loan and then by the full concept code, not its first four characters. A
  // second call for the same code replaces the first, which is how a row lowers the 800000 set by
  // the constructor.
  void balance(std::string_view concept_code, double value) {
    bench.memory.balances["P-17"][std::string{concept_code}] = value;
  }
  // The variable is set under the capital concept the record holds at this moment. A row that also
  // changes Cpto_K has to do so first, or the check is switched on for the old concept.
  void check_on() { bench.set_variable(bench.CMP.Cpto_K.view(), "Msp:VerificaPag", "S"); }
  void day_mode() { bench.set_parameter("MSP:TpCalcInt", "D"); }
  void surcharge() {
    bench.CMP.Cpto_Adic = "ADIC";
    bench.CMP.Vlr_Min_Adic = 500'000;
    bench.MSP.Tasa_Adic = 1.2;  // 180 in a 15-day period
  }

  TestHost bench;
};

// Stands for the three entry fields of a call record, so that a row can list what it expects in
// order. entry_of() turns a kind into the record's field and concept_of() into the code expected
// in the queue.
enum class Kind { interest, capital, surcharge };

// One call and what its record must say. The setup changes a fresh Loan before the call, and the
// fields after it are the expected outcome.
struct Case {
  const char* name;
  std::function<void(Loan&)> setup;
  std::vector<Kind> booked;  // the entries the call appends, in order
  host::DueCheck due_check;
  // Stays 0 in the rows where the check is off. A loan that is not due still has a date here,
  // since the check worked one out to decide.
  host::DaySerial next_deduction;
  host::InterestStep interest_step;
  // 0 in the rows where no interest was charged, whether the step was skipped or the day mode
  // found nothing due.
  host::DaySerial interest_to;
  host::CallRecord::BufferOnly buffer_only;
  bool installment_computed;
};

// An empty optional means the call left that field as the loan record had it. The order is last
// deduction, last interest, interest period; the first two share a type, so the compiler cannot
// catch a swap.
host::CallRecord::BufferOnly filled(std::optional<host::DaySerial> F_Ult_Dscto,
                                    std::optional<host::DaySerial> F_Ult_Int,
                                    std::optional<std::int32_t> Per_I) {
  host::CallRecord::BufferOnly fields;
  fields.F_Ult_Dscto = F_Ult_Dscto;
  fields.F_Ult_Int = F_Ult_Int;
  fields.Per_I = Per_I;
  return fields;
}

// Returns a reference into the record passed in, so the result is good only while that record
// lives and is not overwritten by another call.
const host::BookedEntry& entry_of(const host::CallRecord& call, Kind kind) {
  switch (kind) {
    case Kind::interest:
      return call.interest;
    case Kind::capital:
      return call.capital;
    case Kind::surcharge:
      return call.surcharge;
  }
  return call.interest;
}

// Queue entries carry the first four characters of a concept code, so "K0012" is expected as
// "K001". The codes are read from the record after the setup has changed them.
std::string concept_of(const host::CmpRecord& cmp, Kind kind) {
  switch (kind) {
    case Kind::interest:
      return std::string{cmp.Cpto_I.view().substr(0, 4)};
    case Kind::capital:
      return std::string{cmp.Cpto_K.view().substr(0, 4)};
    case Kind::surcharge:
      return std::string{cmp.Cpto_Adic.view().substr(0, 4)};
  }
  return {};
}

// Row names become test names, so they must stay distinct once every character other than a letter
// or digit is an underscore.
const Case kCases[] = {
    {"check off, normal mode: interest, capital and surcharge",
     [](Loan& l) { l.surcharge(); },
     {Kind::interest, Kind::capital, Kind::surcharge},
     host::DueCheck::off,
     0,
     host::InterestStep::normal,
     date(2024, 3, 15),
     {},
     false},
    {"due: the next deduction date is the installment deducted",
     [](Loan& l) { l.check_on(); },
     {Kind::interest, Kind::capital},
     host::DueCheck::due,
     date(2024, 3, 15),  // 15.02 + 30 commercial days, on the period's last day
     host::InterestStep::normal,
     date(2024, 3, 15),
     {},
     false},
    {"due, actual days: the next deduction date counts real days",
     [](Loan& l) {
       l.check_on();
       l.bench.MSP.Calendar = "j";
       // 10.02 plus 30 real days is 11.03, as February has 29 days. From the usual 15.02 the count
       // would end on 16.03, past the period's last day, and the installment would not be due.
       l.bench.MSP.F_Ult_Dscto = date(2024, 2, 10);
     },
     {Kind::interest, Kind::capital},
     host::DueCheck::due,
     date(2024, 3, 11),  // 2024 is a leap year
     host::InterestStep::normal,
     date(2024, 3, 15),
     {},
     false},
    {"not due: nothing booked, nothing charged",
     [](Loan& l) {
       l.check_on();
       // 01.03 plus 30 commercial days is 01.04, after the period. The due check comes before the
       // interest step, so interest is skipped too, though the loan is in the normal mode.
       l.bench.MSP.F_Ult_Dscto = date(2024, 3, 1);
     },
     {},
     host::DueCheck::not_due,
     date(2024, 4, 1),
     host::InterestStep::skipped,
     0,
     {},
     false},
    {"a loan never deducted counts from its loan date, in the buffer only",
     [](Loan& l) {
       l.check_on();
       // With no last deduction the count starts at the loan date: 15.01.2023 plus 30 commercial
       // days is 15.02.2023, long past, so the installment is due.
       l.bench.MSP.F_Ult_Dscto = 0;
     },
     {Kind::interest, Kind::capital},
     host::DueCheck::due,
     date(2023, 2, 15),
     host::InterestStep::normal,
     date(2024, 3, 15),
     filled(date(2023, 1, 15), {}, {}),
     false},
    {"day mode, due: interest up to the cut-off of a period cut by its days",
     [](Loan& l) {
       l.day_mode();
       l.bench.CPR = {date(2024, 1, 16), date(2024, 1, 31)};
       // The usual interest date of 14.02.2024 lies after this January period, so it is moved back
       // to leave days to charge.
       l.bench.MSP.F_Ult_Int = date(2023, 12, 31);
     },
     {Kind::interest, Kind::capital},
     host::DueCheck::off,
     0,
     host::InterestStep::days,
     date(2024, 1, 30),  // 16 days in the period, 15 that count
     {},
     false},
    {"day mode, not due: capital alone, the first entry",
     [](Loan& l) {
       l.day_mode();
       // An interest date inside the period leaves no day-mode interest due. Capital then takes
       // position 0, which shows that a position follows the order of booking and not the kind of
       // entry.
       l.bench.MSP.F_Ult_Int = date(2024, 3, 1);
     },
     {Kind::capital},
     host::DueCheck::off,
     0,
     host::InterestStep::days_not_due,
     0,
     {},
     false},
    {"day mode fills the interest date and period in the buffer only",
     [](Loan& l) {
       l.day_mode();
       // Interest runs from 15.01.2023, about 14 months at 16000 a month. That is far above the
       // installment of 94560, so nothing is left for capital.
       l.bench.MSP.F_Ult_Int = 0;
       l.bench.MSP.Per_I = 0;
     },
     {Kind::interest},  // interest since the loan date takes the whole installment
     host::DueCheck::off,
     0,
     host::InterestStep::days,
     date(2024, 3, 15),
     filled({}, date(2023, 1, 15), 15),
     false},
    {"no interest concept: capital alone, no interest step",
     [](Loan& l) { l.bench.CMP.Cpto_I = ""; },
     {Kind::capital},
     host::DueCheck::off,
     0,
     host::InterestStep::skipped,
     0,
     {},
     false},
    {"no capital concept: interest, then the surcharge second",
     [](Loan& l) {
       l.bench.CMP.Cpto_K = "";
       // The balance is looked up by the capital concept's code, so it is stored again under the
       // code just set; interest needs it to be charged on.
       l.balance("", 800'000);
       l.surcharge();
     },
     {Kind::interest, Kind::surcharge},
     host::DueCheck::off,
     0,
     host::InterestStep::normal,
     date(2024, 3, 15),
     {},
     false},
    {"capital capped by the ledger: the capped amount",
     [](Loan& l) {
       // Interest is 1000, which leaves 93560 of the installment for capital. The ledger's 30000
       // lowers the limit to 100000 - 30000 = 70000, and that is what gets booked.
       l.balance("K001", 100'000);
       host::LibRecord row;
       row.FECHA = date(2023, 6, 1);
       row.CODIGO = "PAGO";
       row.VALOR = 30'000;
       l.bench.memory.ledger.push_back({"E001", "P-17", row});
     },
     {Kind::interest, Kind::capital},  // 1000 and 70000
     host::DueCheck::off,
     0,
     host::InterestStep::normal,
     date(2024, 3, 15),
     {},
     false},
    {"concepts that share their first four characters are told apart",
     [](Loan& l) {
       l.bench.CMP.Cpto_I = "K001";
       l.bench.CMP.Cpto_K = "K0012";
       l.balance("K0012", 800'000);
     },
     {Kind::interest, Kind::capital},
     host::DueCheck::off,
     0,
     host::InterestStep::normal,
     date(2024, 3, 15),
     {},
     false},
    {"an installment computed is stored, and noted",
     [](Loan& l) { l.bench.MSP.Cuota = 0; },
     {Kind::interest, Kind::capital},
     host::DueCheck::off,
     0,
     host::InterestStep::normal,
     date(2024, 3, 15),
     {},
     true},
};

// GoogleTest finds this overload by argument lookup and prints the row's name in place of the
// struct's raw bytes.
void PrintTo(const Case& row, std::ostream* os) { *os << row.name; }

class CallRecordTest : public ::testing::TestWithParam<Case> {};

TEST_P(CallRecordTest, NamesWhatTheCallDid) {
  const Case& c = GetParam();
  Loan loan;
  c.setup(loan);
  auto& bench = loan.bench;
  // Another thread's entry already queued: positions count the call's own.
  bench.queue.append("OTRO", 1, nullptr);
  bench.call();

  const auto& call = bench.thread.call;
  ASSERT_TRUE(call.finished);
  // Takes the entries of this thread and leaves the one queued for another owner. The size is
  // asserted next because the loop indexes both lists by the same number.
  const auto entries = bench.queue.take(&bench.thread);
  ASSERT_EQ(entries.size(), c.booked.size());
  EXPECT_EQ(call.entries, c.booked.size());
  for (std::size_t i = 0; i < c.booked.size(); ++i) {
    const auto& booked = entry_of(call, c.booked[i]);
    SCOPED_TRACE("entry " + std::to_string(i));
    EXPECT_TRUE(booked.booked);
    EXPECT_EQ(booked.position, i);
    EXPECT_EQ(booked.amount, entries[i].value());
    EXPECT_EQ(entries[i].concept_code(), concept_of(bench.CMP, c.booked[i]));
  }
  // The loop above proves that the listed entries are booked. This one proves that no other is:
  // the count must match, and an entry not booked must equal a default one, with no stale position
  // or amount.
  int booked_count = 0;
  for (const auto kind : {Kind::interest, Kind::capital, Kind::surcharge}) {
    const auto& booked = entry_of(call, kind);
    if (!booked.booked) {
      EXPECT_EQ(booked, host::BookedEntry{});
    } else {
      ++booked_count;
    }
  }
  EXPECT_EQ(booked_count, c.booked.size());

  EXPECT_EQ(call.due_check, c.due_check);
  EXPECT_EQ(call.next_deduction, c.next_deduction);
  EXPECT_EQ(call.interest_step, c.interest_step);
  EXPECT_EQ(call.interest_to, c.interest_to);
  EXPECT_EQ(call.buffer_only, c.buffer_only);
  // What the buffer holds and the stored record lacks is what the record names.
  if (c.buffer_only.F_Ult_Dscto) {
    EXPECT_EQ(bench.MSP.F_Ult_Dscto, *c.buffer_only.F_Ult_Dscto);
  }
  if (c.buffer_only.F_Ult_Int) {
    EXPECT_EQ(bench.MSP.F_Ult_Int, *c.buffer_only.F_Ult_Int);
  }
  if (c.buffer_only.Per_I) {
    EXPECT_EQ(bench.MSP.Per_I, *c.buffer_only.Per_I);
  }
  if (c.installment_computed) {
    // Both assertions stop the test before back() or the dereference could touch something empty.
    ASSERT_EQ(bench.memory.stores.size(), 1u);
    ASSERT_TRUE(call.stored_installment.has_value());
    EXPECT_EQ(*call.stored_installment, bench.memory.stores.back().Cuota);
    EXPECT_GT(*call.stored_installment, 0);
  } else {
    EXPECT_FALSE(call.stored_installment.has_value());
  }
}

INSTANTIATE_TEST_SUITE_P(Calls, CallRecordTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& param) {
                           std::string name;
                           for (const char ch : std::string_view{param.param.name})
                             name += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
                           return name;
                         });

TEST(CallRecord, CappedCapitalCarriesTheCappedAmount) {
  // 1000 of interest on 100000, and the 70000 of capital that 30000 already
  // moved leaves room for.
  Loan loan;
  loan.balance("K001", 100'000);
  host::LibRecord row;
  row.FECHA = date(2023, 6, 1);
  row.CODIGO = "PAGO";
  row.VALOR = 30'000;
  loan.bench.memory.ledger.push_back({"E001", "P-17", row});
  loan.bench.call();
  EXPECT_EQ(loan.bench.thread.call.interest.amount, 1000);
  EXPECT_EQ(loan.bench.thread.call.capital.amount, 70000);
}

TEST(CallRecord, SharedCodesAreToldApartByWhatWasBooked) {
  // Interest and capital both reach the queue as "K001".
  Loan loan;
  loan.bench.CMP.Cpto_I = "K001";
  loan.bench.CMP.Cpto_K = "K0012";
  loan.balance("K0012", 800'000);
  loan.bench.call();
  const auto& call = loan.bench.thread.call;
  // The inner parentheses keep the preprocessor from splitting the braced list at its commas into
  // extra macro arguments. Capital is the rest of the installment: 94560 - 8000 = 86560.
  EXPECT_EQ(call.interest, (host::BookedEntry{true, 0, 8000}));
  EXPECT_EQ(call.capital, (host::BookedEntry{true, 1, 86'560}));
}

TEST(CallRecord, EachCallStartsAfresh) {
  Loan loan;
  loan.surcharge();
  loan.bench.call();
  ASSERT_EQ(loan.bench.thread.call.entries, 3);

  // The next loan on the same thread is not due: nothing of the first stays.
  loan.check_on();
  loan.bench.MSP.F_Ult_Dscto = date(2024, 3, 1);
  // The queue is not emptied between the two calls, so the first call's three entries are still
  // there and must not be counted as the second's.
  loan.bench.call();
  host::CallRecord not_due;
  not_due.finished = true;
  not_due.due_check = host::DueCheck::not_due;
  not_due.next_deduction = date(2024, 4, 1);
  // Comparing whole records covers the fields not set above: entries, amounts, interest step and
  // buffer fields must all be back at their defaults.
  EXPECT_EQ(loan.bench.thread.call, not_due);
}

TEST(CallRecord, ACallTheUserEndedIsNotFinished) {
  Loan loan;
  loan.bench.memory.ledger_failure = host::MemoryHost::LedgerFailure{"Error", "caida"};
  loan.bench.memory.stop_answer = host::StopAnswer::kEnd;
  // The call returns here without throwing, so the finished flag is what tells posting that this
  // loan was not liquidated.
  loan.bench.call();
  EXPECT_TRUE(loan.bench.thread.ended_by_user);
  EXPECT_FALSE(loan.bench.thread.call.finished);
}

TEST(CallRecord, ACallThatFailedIsNotFinished) {
  // The balance cannot be read: the call fails half-way, after its header.
  struct FailingBalance final : host::ForwardingHelpers {
    using ForwardingHelpers::ForwardingHelpers;
    host::Real O_SLDMSP(std::string_view, std::string_view, host::BalanceOptions) override {
      throw std::runtime_error("balance unavailable");
    }
  };
  Loan loan;
  FailingBalance failing{loan.bench.memory};
  loan.bench.thread.helpers = &failing;
  EXPECT_THROW(loan.bench.call(), std::runtime_error);
  EXPECT_FALSE(loan.bench.thread.call.finished);
}

}  // namespace
}  // namespace posting
