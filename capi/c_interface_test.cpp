// SPDX-License-Identifier: Apache-2.0
// The C interface against the C++ one: a C host whose callbacks answer from
// an in-memory host gives the same entries, stores, trace, statements and
// loan buffer as that host bound directly; and the interface's own rules
// (failing callbacks, missing ones, texts that do not fit, fields without a
// terminator) hold.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "deduction/loan_fixture.h"
#include "tavek/tavek.h"

namespace deduction::testing {
namespace {

// A text given back the way the interface asks: pointed at, in storage of
// the host's that the next callback overwrites, so that a library that
// kept the pointer would read another text.
int give_text(std::string& storage, std::string text, tavek_text* value) {
  storage = std::move(text);
  *value = {storage.data(), storage.size()};
  return 0;
}

template <std::size_t Bytes>
void set_text(char (&field)[Bytes], std::string_view text) {
  std::memset(field, 0, Bytes);
  if (!text.empty()) std::memcpy(field, text.data(), std::min(text.size(), Bytes - 1));
}

// A C host over a MemoryHost: each callback asks the memory host, and what
// the procedure hands back is kept for the test.
struct CHostOverMemory {
  host::MemoryHost memory;
  std::vector<tavek_entry> entries;
  std::vector<std::size_t> batches;  // entries handed over in each batch
  std::vector<tavek_msp> stores;
  std::string answer;  // the last text given back, overwritten by every callback
  bool fail_balance = false;
  bool fail_entries = false;

  tavek_host table() {
    tavek_host h;
    std::memset(&h, 0, sizeof h);
    h.abi_version = TAVEK_ABI_VERSION;
    h.user = this;
    h.run_parameter = [](void* user, const char* name, unsigned char option,
                         const char* description, const char* value_type, const char* fallback,
                         tavek_text* value) -> int {
      auto& self = *static_cast<CHostOverMemory*>(user);
      if (value->length != std::strlen(fallback) ||
          std::memcmp(value->text, fallback, value->length) != 0)
        return 1;  // the text comes in holding the default
      return give_text(self.answer,
                       self.memory.LEERVSV(name, option, description, value_type, fallback), value);
    };
    h.concept_variable = [](void* user, const char* concept_code, const char* create,
                            const char* ask, const char* variable, unsigned char option,
                            tavek_text* value) -> int {
      auto& self = *static_cast<CHostOverMemory*>(user);
      if (value->length != std::strlen(create) ||
          std::memcmp(value->text, create, value->length) != 0)
        return 1;
      return give_text(self.answer,
                       self.memory.VARCPTGEN(concept_code, create, ask, variable, option), value);
    };
    h.balance = [](void* user, const char* loan, const char* concept_code, unsigned char o1,
                   unsigned char o2, unsigned char o3, double* balance) -> int {
      auto& self = *static_cast<CHostOverMemory*>(user);
      if (self.fail_balance) return -1;
      *balance = self.memory.O_SLDMSP(loan, concept_code, {o1, o2, o3});
      return 0;
    };
    h.ledger = [](void* user, const char* statement, tavek_ledger_row_fn row, void* context,
                  tavek_ledger_failure* failure) -> int {
      auto& self = *static_cast<CHostOverMemory*>(user);
      self.memory.send_lib_sql(statement);
      if (!self.memory.error().empty()) {
        set_text(failure->error, self.memory.error());
        set_text(failure->message, self.memory.file_error());
        return 1;
      }
      host::LibRecord r;
      while (self.memory.next_lib(r)) {
        tavek_lib c;
        std::memset(&c, 0, sizeof c);
        c.FECHA = r.FECHA;
        set_text(c.CODIGO, r.CODIGO);
        c.VALOR = r.VALOR;
        c.VALOR_MENOS = r.VALOR_MENOS;
        set_text(c.REFERENCIA, r.REFERENCIA);
        if (row(context, &c) != 0) return 1;
      }
      return 0;
    };
    h.store_loan = [](void* user, const tavek_msp* loan) -> int {
      auto& self = *static_cast<CHostOverMemory*>(user);
      self.answer = "overwritten";
      self.stores.push_back(*loan);
      return 0;
    };
    h.append_entries = [](void* user, const tavek_entry* batch, std::size_t count) -> int {
      auto& self = *static_cast<CHostOverMemory*>(user);
      if (self.fail_entries) return 1;
      self.entries.insert(self.entries.end(), batch, batch + count);
      self.batches.push_back(count);
      return 0;
    };
    h.append_trace = [](void* user, const char* line, std::size_t length) -> int {
      static_cast<CHostOverMemory*>(user)->memory.trace.emplace_back(line, length);
      return 0;
    };
    h.stop = [](void* user, const char* message) -> tavek_stop_answer {
      auto& self = *static_cast<CHostOverMemory*>(user);
      return self.memory.stop(message) == host::StopAnswer::kEnd ? TAVEK_STOP_END
                                                                 : TAVEK_STOP_CONTINUE;
    };
    h.set_clipboard = [](void* user, const char* text) {
      static_cast<CHostOverMemory*>(user)->memory.set_clipboard(text);
    };
    return h;
  }
};

// The data a memory host serves, copied into another one.
void serve_alike(host::MemoryHost& to, const host::MemoryHost& from) {
  to.parameters = from.parameters;
  to.concept_variables = from.concept_variables;
  to.balances = from.balances;
  to.ledger = from.ledger;
  to.ledger_failure = from.ledger_failure;
  to.stop_answer = from.stop_answer;
}

tavek_loan to_c(const TestHost& t) {
  tavek_loan loan;
  std::memset(&loan, 0, sizeof loan);
  set_text(loan.MSP.Empleado, t.MSP.Empleado);
  set_text(loan.MSP.N_Prestamo, t.MSP.N_Prestamo);
  loan.MSP.F_Prestamo = t.MSP.F_Prestamo;
  loan.MSP.Valor = t.MSP.Valor;
  loan.MSP.Plazo = t.MSP.Plazo;
  loan.MSP.Amortizacion = t.MSP.Amortizacion;
  loan.MSP.Pag_Interes = t.MSP.Pag_Interes.value();
  loan.MSP.I = t.MSP.I;
  loan.MSP.Per_I = t.MSP.Per_I;
  loan.MSP.Per_Gr_K = t.MSP.Per_Gr_K;
  loan.MSP.F_Ult_Dscto = t.MSP.F_Ult_Dscto;
  loan.MSP.F_Ult_Int = t.MSP.F_Ult_Int;
  loan.MSP.Cuota = t.MSP.Cuota;
  loan.MSP.Tasa_Adic = t.MSP.Tasa_Adic;
  set_text(loan.MSP.Calendar, t.MSP.Calendar);
  loan.MSP.I_R = t.MSP.I_R;
  set_text(loan.CMP.Cpto_K, t.CMP.Cpto_K);
  set_text(loan.CMP.Cpto_I, t.CMP.Cpto_I);
  loan.CMP.Vlr_I_Exc = t.CMP.Vlr_I_Exc;
  set_text(loan.CMP.Cpto_Adic, t.CMP.Cpto_Adic);
  loan.CMP.Vlr_Min_Adic = t.CMP.Vlr_Min_Adic;
  loan.CPR = {t.CPR.F_Ini, t.CPR.F_Fin};
  loan.TNM = {t.TNM.Div_Adic, t.TNM.Mult_Adic, t.TNM.Dias_P};
  return loan;
}

std::vector<Entry> entries_of(const std::vector<tavek_entry>& entries) {
  std::vector<Entry> all;
  for (const auto& e : entries)
    all.push_back({std::string{e.Concepto, strnlen(e.Concepto, 4)}, tavek_entry_value(&e)});
  return all;
}

// A loan of the worked figures with every step of the procedure at work:
// an installment to compute and store, ledger movements, a balance, a
// surcharge, the due check and the trace.
struct FullLoan : LoanHost {
  FullLoan() {
    MSP.Pag_Interes = "A";
    MSP.F_Ult_Dscto = date(2024, 2, 15);
    MSP.F_Ult_Int = date(2024, 2, 29);
    MSP.Tasa_Adic = 1.5;
    CMP.Cpto_Adic = "A001";
    CMP.Vlr_Min_Adic = 500000;
    CPR = {date(2024, 3, 1), date(2024, 3, 15)};
    TNM = {.Div_Adic = 30, .Mult_Adic = 15, .Dias_P = 15};
    trace_on();
    set_variable("I001", "MSP:TipInt", "S");
    set_variable("K001", "Msp:VerificaPag", "S");
    set_variable("K001", "Msp:CuotasAtrasadas", "S");
    memory.balances["P-1"]["K001"] = 800000;
    movement(date(2023, 7, 31), 200000, 0, "PRIMA");
    movement(date(2023, 12, 20), 150000, 50000, "PRIMA");
  }
};

struct Variant {
  const char* name;
  std::function<void(FullLoan&)> change;
  friend void PrintTo(const Variant& v, std::ostream* os) { *os << v.name; }
};

class CInterface : public ::testing::TestWithParam<Variant> {};

TEST_P(CInterface, DoesWhatTheCppHostDoes) {
  FullLoan cpp;
  GetParam().change(cpp);
  CHostOverMemory c;
  serve_alike(c.memory, cpp.memory);
  auto loan = to_c(cpp);
  const auto table = c.table();
  char failure[200];
  const auto status = tavek_run(&table, &loan, failure, sizeof failure);
  cpp.call();
  EXPECT_EQ(cpp.thread.ended_by_user, c.memory.stop_answer == host::StopAnswer::kEnd);

  EXPECT_EQ(status, cpp.thread.ended_by_user ? TAVEK_ENDED : TAVEK_OK) << failure;
  EXPECT_EQ(entries_of(c.entries), cpp.entries());
  // All of them in one batch, and no batch when there are none.
  EXPECT_EQ(c.batches, c.entries.empty() ? std::vector<std::size_t>{}
                                         : std::vector<std::size_t>{c.entries.size()});
  EXPECT_EQ(c.memory.trace, cpp.memory.trace);
  EXPECT_EQ(c.memory.statements, cpp.memory.statements);
  EXPECT_EQ(c.memory.stop_messages, cpp.memory.stop_messages);
  EXPECT_EQ(c.memory.clipboard, cpp.memory.clipboard);
  ASSERT_EQ(c.stores.size(), cpp.memory.stores.size());
  for (std::size_t i = 0; i < c.stores.size(); ++i) {
    EXPECT_STREQ(c.stores[i].N_Prestamo, cpp.memory.stores[i].N_Prestamo.c_str());
    EXPECT_EQ(c.stores[i].Cuota, cpp.memory.stores[i].Cuota);
  }
  // The buffer comes back as the call left it.
  EXPECT_EQ(loan.MSP.F_Ult_Dscto, cpp.MSP.F_Ult_Dscto);
  EXPECT_EQ(loan.MSP.F_Ult_Int, cpp.MSP.F_Ult_Int);
  EXPECT_EQ(loan.MSP.Per_I, cpp.MSP.Per_I);
  EXPECT_EQ(loan.MSP.Cuota, cpp.MSP.Cuota);
}

INSTANTIATE_TEST_SUITE_P(
    Loans, CInterface,
    ::testing::Values(
        Variant{"WorkedFigures", [](FullLoan&) {}},
        Variant{"DayMode", [](FullLoan& l) { l.memory.parameters["MSP:TpCalcInt"] = "D"; }},
        Variant{"NoLedgerRows", [](FullLoan& l) { l.memory.ledger.clear(); }},
        Variant{"InstallmentGiven", [](FullLoan& l) { l.MSP.Cuota = 94560; }},
        Variant{"ActualDays", [](FullLoan& l) { l.MSP.Calendar = "J"; }},
        Variant{"LedgerFailsAndTheUserGoesOn",
                [](FullLoan& l) {
                  l.memory.ledger_failure = {{"no such table", "LIB: the table is gone"}};
                }},
        Variant{"LedgerFailsAndTheUserEnds",
                [](FullLoan& l) {
                  l.memory.ledger_failure = {{"no such table", "LIB: the table is gone"}};
                  l.memory.stop_answer = host::StopAnswer::kEnd;
                }}),
    [](const auto& variant) { return std::string{variant.param.name}; });

TEST(CInterfaceCalls, AFailingCallbackFailsTheCallNamingIt) {
  struct Failing {
    const char* name;
    std::function<void(CHostOverMemory&, tavek_host&)> fail;
    const char* reason;
  };
  const Failing cases[] = {
      {"balance", [](CHostOverMemory& c, tavek_host&) { c.fail_balance = true; },
       "the host's balance callback failed (P-1)"},
      {"entries", [](CHostOverMemory& c, tavek_host&) { c.fail_entries = true; },
       "the host's append_entries callback failed"},
      {"a text of some length at no address",
       [](CHostOverMemory&, tavek_host& table) {
         table.concept_variable = [](void*, const char*, const char*, const char*, const char*,
                                     unsigned char, tavek_text* value) -> int {
           *value = {nullptr, 1};
           return 0;
         };
       },
       "the host's concept_variable callback failed (MSP:TipInt)"},
      {"a run parameter refused",
       [](CHostOverMemory&, tavek_host& table) {
         table.run_parameter = [](void*, const char*, unsigned char, const char*, const char*,
                                  const char*, tavek_text*) -> int { return -1; };
       },
       "the host's run_parameter callback failed (MSP:TpCalcInt)"},
  };
  for (const auto& failing : cases) {
    SCOPED_TRACE(failing.name);
    FullLoan loan_host;
    CHostOverMemory c;
    serve_alike(c.memory, loan_host.memory);
    auto table = c.table();
    failing.fail(c, table);
    auto loan = to_c(loan_host);
    char failure[200];
    EXPECT_EQ(tavek_run(&table, &loan, failure, sizeof failure), TAVEK_FAILED);
    EXPECT_STREQ(failure, failing.reason);
  }
  // A short buffer gets the start of the reason, terminated.
  FullLoan loan_host;
  CHostOverMemory c;
  serve_alike(c.memory, loan_host.memory);
  c.fail_balance = true;
  auto loan = to_c(loan_host);
  const auto table = c.table();
  char short_failure[12];
  EXPECT_EQ(tavek_run(&table, &loan, short_failure, sizeof short_failure), TAVEK_FAILED);
  EXPECT_STREQ(short_failure, "the host's ");
}

TEST(CInterfaceCalls, RefusesAnIncompleteOrForeignHost) {
  FullLoan loan_host;
  CHostOverMemory c;
  auto loan = to_c(loan_host);
  char failure[200];
  auto table = c.table();
  table.ledger = nullptr;
  EXPECT_EQ(tavek_run(&table, &loan, failure, sizeof failure), TAVEK_BAD_ARGUMENT);
  EXPECT_STREQ(failure, "the host has no ledger callback");
  table = c.table();
  table.abi_version = TAVEK_ABI_VERSION + 1;
  EXPECT_EQ(tavek_run(&table, &loan, failure, sizeof failure), TAVEK_BAD_ARGUMENT);
  EXPECT_EQ(tavek_run(&table, nullptr, nullptr, 0), TAVEK_BAD_ARGUMENT);
  EXPECT_EQ(tavek_run(nullptr, &loan, failure, sizeof failure), TAVEK_BAD_ARGUMENT);
  EXPECT_TRUE(c.entries.empty());
  EXPECT_EQ(tavek_abi_version(), unsigned{TAVEK_ABI_VERSION});
}

TEST(CInterfaceCalls, LeavesOutTheOptionalCallbacks) {
  FullLoan loan_host;
  loan_host.call();
  const FullLoan fresh;
  CHostOverMemory c;
  serve_alike(c.memory, fresh.memory);
  auto loan = to_c(fresh);
  auto table = c.table();
  table.append_trace = nullptr;
  table.stop = nullptr;
  table.set_clipboard = nullptr;
  EXPECT_EQ(tavek_run(&table, &loan, nullptr, 0), TAVEK_OK);
  EXPECT_EQ(entries_of(c.entries), loan_host.entries());
  EXPECT_TRUE(c.memory.trace.empty());
}

// A text given back is its length's characters, wherever they lie: no
// terminator needed, longer than any buffer the library keeps, or none.
TEST(CInterfaceCalls, TakesATextByItsLength) {
  struct Mode {
    const char* name;
    std::string storage;  // what the host holds
    std::size_t length;   // what it gives of it
    const char* mode;     // the value the procedure reads
  };
  const Mode modes[] = {
      {"cut from a longer text", "DN", 1, "D"},
      {"blanks to the 400th", "D" + std::string(399, ' '), 400, "D"},
      {"empty, at no address", "", 0, ""},
  };
  for (const auto& mode : modes) {
    SCOPED_TRACE(mode.name);
    FullLoan loan_host;
    struct Giving : CHostOverMemory {
      const Mode* mode;
    } c;
    c.mode = &mode;
    serve_alike(c.memory, loan_host.memory);
    auto table = c.table();
    table.run_parameter = [](void* user, const char*, unsigned char, const char*, const char*,
                             const char*, tavek_text* value) -> int {
      const auto& m = *static_cast<Giving*>(user)->mode;
      *value = {m.length == 0 ? nullptr : m.storage.data(), m.length};
      return 0;
    };
    auto loan = to_c(loan_host);
    EXPECT_EQ(tavek_run(&table, &loan, nullptr, 0), TAVEK_OK);
    loan_host.memory.parameters["MSP:TpCalcInt"] = mode.mode;
    loan_host.call();
    EXPECT_EQ(entries_of(c.entries), loan_host.entries());
  }
}

// A host with no values of its own leaves every text as it comes in: the
// defaults, as a host without the parameter or the variable gives them.
TEST(CInterfaceCalls, ATextLeftAsItComesIsTheDefault) {
  LoanHost defaults;  // no run parameters nor concept variables
  auto loan = to_c(defaults);
  defaults.call();
  CHostOverMemory c;
  serve_alike(c.memory, defaults.memory);
  auto table = c.table();
  table.run_parameter = [](void*, const char*, unsigned char, const char*, const char*, const char*,
                           tavek_text*) { return 0; };
  table.concept_variable = [](void*, const char*, const char*, const char*, const char*,
                              unsigned char, tavek_text*) { return 0; };
  table.sql_literal = [](void*, const char*, tavek_text*) { return 0; };
  EXPECT_EQ(tavek_run(&table, &loan, nullptr, 0), TAVEK_OK);
  EXPECT_EQ(entries_of(c.entries), defaults.entries());
  EXPECT_EQ(c.memory.statements, defaults.memory.statements);
}

TEST(CInterfaceCalls, ReadsAFieldWithoutATerminatorToItsCapacity) {
  FullLoan loan_host;
  CHostOverMemory c;
  serve_alike(c.memory, loan_host.memory);
  auto loan = to_c(loan_host);
  std::memset(loan.MSP.Empleado, 'X', sizeof loan.MSP.Empleado);
  const auto table = c.table();
  EXPECT_EQ(tavek_run(&table, &loan, nullptr, 0), TAVEK_OK);
  ASSERT_FALSE(c.memory.statements.empty());
  EXPECT_NE(c.memory.statements[0].find("'" + std::string(20, 'X') + "'"), std::string::npos)
      << c.memory.statements[0];
}

TEST(CInterfaceCalls, DropsWhatAFieldHoldsAfterItsTerminator) {
  FullLoan loan_host;
  CHostOverMemory c;
  serve_alike(c.memory, loan_host.memory);
  auto loan = to_c(loan_host);
  std::memset(loan.MSP.N_Prestamo + 4, 'Z', sizeof loan.MSP.N_Prestamo - 4);  // "P-1\0ZZZ..."
  loan.MSP.Pag_Interes = '\0';                                                // reads as a blank
  const auto table = c.table();
  EXPECT_EQ(tavek_run(&table, &loan, nullptr, 0), TAVEK_OK);
  ASSERT_EQ(c.stores.size(), 1u);
  char expected[sizeof loan.MSP.N_Prestamo] = "P-1";
  EXPECT_EQ(std::memcmp(c.stores[0].N_Prestamo, expected, sizeof expected), 0);
  EXPECT_EQ(c.stores[0].Pag_Interes, ' ');
  EXPECT_EQ(loan.MSP.Pag_Interes, ' ');
}

// Every text field, with its terminator at each place or at none and bytes
// after it that look like terminators to a careless word-wise search (0x01
// after a NUL, 0x80, 0xff): the record holds the text cut at the first NUL
// or at capacity, and NULs after it.
TEST(CInterfaceCalls, SettlesEveryTextFieldWhereverItsTerminatorLies) {
  const auto fill = [](char* field, std::size_t bytes, std::size_t nul) {
    static const unsigned char kBytes[] = {'A', 0x01, 0x80, 0xff, '7'};
    for (std::size_t i = 0; i < bytes; ++i)
      field[i] = static_cast<char>(i == nul ? 0 : kBytes[(i + nul) % sizeof kBytes]);
  };
  const auto settled = [](const char* field, std::size_t bytes, std::size_t nul) {
    std::string expected(field, std::min(nul, bytes - 1));
    expected.resize(bytes, '\0');
    return expected;
  };
  struct Field {
    const char* name;
    std::size_t bytes;
    char* (*of)(tavek_loan&);
    const char* (*stored)(const tavek_msp&);  // or nullptr: read as a concept code
  };
  const Field fields[] = {
      {"Empleado", sizeof tavek_msp::Empleado, [](tavek_loan& l) { return l.MSP.Empleado; },
       [](const tavek_msp& m) { return m.Empleado; }},
      {"N_Prestamo", sizeof tavek_msp::N_Prestamo, [](tavek_loan& l) { return l.MSP.N_Prestamo; },
       [](const tavek_msp& m) { return m.N_Prestamo; }},
      {"Calendar", sizeof tavek_msp::Calendar, [](tavek_loan& l) { return l.MSP.Calendar; },
       [](const tavek_msp& m) { return m.Calendar; }},
      {"Cpto_K", sizeof tavek_cmp::Cpto_K, [](tavek_loan& l) { return l.CMP.Cpto_K; }, nullptr},
      {"Cpto_I", sizeof tavek_cmp::Cpto_I, [](tavek_loan& l) { return l.CMP.Cpto_I; }, nullptr},
  };
  for (const auto& field : fields) {
    for (std::size_t nul = 0; nul <= field.bytes; ++nul) {  // at `bytes`: none
      SCOPED_TRACE(std::string{field.name} + ", terminator at " + std::to_string(nul));
      FullLoan loan_host;
      struct Seeing : CHostOverMemory {
        std::vector<std::string> codes;  // concept codes the variables were asked for
      } c;
      serve_alike(c.memory, loan_host.memory);
      auto table = c.table();
      table.concept_variable = [](void* user, const char* concept_code, const char*, const char*,
                                  const char*, unsigned char, tavek_text*) {
        static_cast<Seeing*>(user)->codes.emplace_back(concept_code);
        return 0;
      };
      auto loan = to_c(loan_host);
      char* bytes = field.of(loan);
      fill(bytes, field.bytes, nul);
      const auto expected = settled(bytes, field.bytes, nul);
      ASSERT_EQ(tavek_run(&table, &loan, nullptr, 0), TAVEK_OK);
      if (field.stored != nullptr) {
        ASSERT_EQ(c.stores.size(), 1u);
        EXPECT_EQ(std::string(field.stored(c.stores[0]), field.bytes), expected);
      } else {
        EXPECT_NE(std::find(c.codes.begin(), c.codes.end(), expected.c_str()), c.codes.end());
      }
    }
  }
}

// A callback may itself run the procedure for another loan on its thread:
// each call keeps its own buffers and entries.
TEST(CInterfaceCalls, ACallInsideACallbackKeepsItsOwnState) {
  static FullLoan alone;
  alone.call();
  struct Nesting : CHostOverMemory {
    std::vector<Entry> inner;
  } outer;
  const FullLoan loan_host;
  serve_alike(outer.memory, loan_host.memory);
  auto table = outer.table();
  table.balance = [](void* user, const char*, const char*, unsigned char, unsigned char,
                     unsigned char, double* balance) -> int {
    auto& self = *static_cast<Nesting*>(user);
    if (self.inner.empty()) {
      CHostOverMemory other;
      serve_alike(other.memory, alone.memory);
      auto loan = to_c(alone);
      const auto other_table = other.table();
      if (tavek_run(&other_table, &loan, nullptr, 0) != TAVEK_OK) return 1;
      self.inner = entries_of(other.entries);
    }
    *balance = 800000;
    return 0;
  };
  auto loan = to_c(loan_host);
  ASSERT_EQ(tavek_run(&table, &loan, nullptr, 0), TAVEK_OK);
  EXPECT_EQ(outer.inner, alone.entries());
  EXPECT_EQ(entries_of(outer.entries), alone.entries());
}

// Many threads calling at once, each with its own loan and host, give each
// the entries of one call alone (run under the thread sanitizer too).
TEST(CInterfaceThreads, CallsOnManyThreadsAtOnce) {
  FullLoan alone;
  alone.call();
  const auto expected = alone.entries();
  ASSERT_FALSE(expected.empty());
  constexpr int kThreads = 8, kCalls = 20;
  std::vector<int> unlike(kThreads, 0);  // calls of each thread that gave other entries
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kCalls; ++i) {
        const FullLoan loan_host;
        CHostOverMemory c;
        serve_alike(c.memory, loan_host.memory);
        auto loan = to_c(loan_host);
        const auto table = c.table();
        if (tavek_run(&table, &loan, nullptr, 0) != TAVEK_OK || entries_of(c.entries) != expected)
          ++unlike[static_cast<std::size_t>(t)];
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(unlike, std::vector<int>(kThreads, 0));
}

}  // namespace
}  // namespace deduction::testing
