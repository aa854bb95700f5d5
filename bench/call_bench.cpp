// SPDX-License-Identifier: Apache-2.0
// One call of the procedure for the worked loan of the driver (an
// installment of 94560 stored, pay code "A", a balance of 800000 at 24% a
// year over a 15-day period: interest 8000, capital 86560, no ledger row),
// made two ways against hosts that answer at once from fixed data:
//
// - CppHost: a host::ThreadHost bound to the thread, TAVEK called directly;
// - CInterface: tavek_run of libtavek.so with a table of C callbacks.
//
// The C interface's own cost is the difference: converting the records and
// texts at the boundary and handing the entries over.
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <tavek/tavek.h>

#include <chrono>
#include <cstring>
#include <stdexcept>
#include <string>

#include "deduction/procedure.h"
#include "host/commercial_calendar.h"
#include "host/sql_literal.h"
#include "host/thread_host.h"

namespace {

constexpr host::DaySerial kLoanDate = 738535;                          // 2023-01-15
constexpr host::DaySerial kPeriodStart = 738946, kPeriodEnd = 738960;  // 2024-03-01 to 15

// The worked loan's host in C++: every answer fixed, no ledger row.
class FixedHost final : public host::TableLibrary,
                        public host::HelperLibrary,
                        public host::Runtime {
 public:
  void put_msp(const host::MspRecord&) override {}
  void add_rru(const host::RruRecord&) override {}
  void send_lib_sql(std::string_view) override {}
  bool next_lib(host::LibRecord&) override { return false; }
  std::string error() const override { return {}; }
  std::string file_error() const override { return {}; }
  std::string LEERVSV(std::string_view, std::uint8_t, std::string_view, std::string_view,
                      std::string_view default_value) override {
    return std::string{default_value};
  }
  std::string VARCPTGEN(std::string_view, std::string_view create, std::string_view,
                        std::string_view, std::uint8_t) override {
    return std::string{create};
  }
  host::Real O_SLDMSP(std::string_view, std::string_view, host::BalanceOptions) override {
    return 800'000;
  }
  host::DaySerial O_FCHCOMERCIAL(host::DaySerial date, host::Long days,
                                 std::string_view operation) override {
    return host::commercial_date(date, days, operation);
  }
  std::string FNSQLFMT(std::string_view value) override { return host::sql_literal(value); }
  host::StopAnswer stop(std::string_view) override { return host::StopAnswer::kContinue; }
  void set_clipboard(std::string_view) override {}
};

// The worked loan on the C++ host, positioned for each call as a host does.
struct CppCall {
  FixedHost services;
  host::ResultQueue queue;
  host::ThreadHost thread;
  host::MspRecord loan;
  std::size_t entries = 0;

  CppCall() {
    thread.tables = &services;
    thread.helpers = &services;
    thread.runtime = &services;
    thread.queue = &queue;
    loan.Empleado = "E001";
    loan.N_Prestamo = "P-17";
    loan.F_Prestamo = kLoanDate;
    loan.Valor = 1'000'000;
    loan.Plazo = 360;
    loan.Amortizacion = 30;
    loan.Pag_Interes = "A";
    loan.I = 24;
    loan.Per_I = 30;
    loan.Cuota = 94'560;
    loan.Calendar = "X";
    thread.CMP.Cpto_I = "I001";
    thread.CMP.Cpto_K = "K001";
    thread.CPR = {kPeriodStart, kPeriodEnd};
    thread.TNM = {30, 30, 15};
  }
  // The procedure and its binding: this program's own, linked from the
  // static core, or those of libtavek.so.
  void (*procedure)() = &TAVEK;
  void (*bind)(void*) = &TAVEK_BindThread;

  void operator()() {
    bind(&thread);
    thread.MSP = loan;
    procedure();
    bind(nullptr);
    entries += queue.take(&thread).size();
  }
  bool ran(benchmark::IterationCount calls) const {
    return static_cast<benchmark::IterationCount>(entries) == 2 * calls && !thread.failure;
  }
};

// The C++ host interface of libtavek.so (TAVEK@F, TAVEK_BindThread@F), which
// the program has loaded for tavek_run.
void use_module(CppCall& call) {
  void* module = dlopen("libtavek.so.2", RTLD_NOW | RTLD_NOLOAD);
  if (module == nullptr) throw std::runtime_error("libtavek.so.2 is not loaded");
  call.procedure = reinterpret_cast<void (*)()>(dlvsym(module, "TAVEK", "F"));
  call.bind = reinterpret_cast<void (*)(void*)>(dlvsym(module, "TAVEK_BindThread", "F"));
  dlclose(module);  // still loaded: the program links it
  if (call.procedure == nullptr || call.bind == nullptr)
    throw std::runtime_error("libtavek.so.2 exports no TAVEK@F");
}

void BM_CppHostStatic(benchmark::State& state) {
  CppCall call;
  for (auto _ : state) call();
  if (!call.ran(state.iterations())) state.SkipWithError("the call did not append the entries");
}

void BM_CppHost(benchmark::State& state) {
  CppCall call;
  use_module(call);
  for (auto _ : state) call();
  if (!call.ran(state.iterations())) state.SkipWithError("the call did not append the entries");
}

// The same host as C callbacks.
struct Appended {
  int entries = 0;
};

tavek_host fixed_c_host(Appended& appended) {
  tavek_host h;
  std::memset(&h, 0, sizeof h);
  h.size = sizeof h;
  h.abi_version = TAVEK_ABI_VERSION;
  h.user = &appended;
  // No value of their own: the texts stay the defaults they come in holding.
  h.run_parameter = [](void*, const char*, unsigned char, const char*, const char*, const char*,
                       tavek_text*) { return 0; };
  h.concept_variable = [](void*, const char*, const char*, const char*, const char*, unsigned char,
                          tavek_text*) { return 0; };
  h.balance = [](void*, const char*, const char*, unsigned char, unsigned char, unsigned char,
                 double* balance) {
    *balance = 800'000;
    return 0;
  };
  h.ledger = [](void*, const char*, tavek_ledger_row_fn, void*, tavek_ledger_failure*) {
    return 0;
  };
  h.store_loan = [](void*, const tavek_msp*) { return 0; };
  h.append_entries = [](void* user, const tavek_entry*, std::size_t count) {
    static_cast<Appended*>(user)->entries += static_cast<int>(count);
    return 0;
  };
  return h;
}

// The worked loan through tavek_run.
struct CCall {
  Appended appended;
  tavek_host table = fixed_c_host(appended);
  tavek_loan positioned;

  CCall() {
    std::memset(&positioned, 0, sizeof positioned);
    auto& msp = positioned.MSP;
    std::strcpy(msp.Empleado, "E001");
    std::strcpy(msp.N_Prestamo, "P-17");
    msp.F_Prestamo = kLoanDate;
    msp.Valor = 1'000'000;
    msp.Plazo = 360;
    msp.Amortizacion = 30;
    msp.Pag_Interes = 'A';
    msp.I = 24;
    msp.Per_I = 30;
    msp.Cuota = 94'560;
    std::strcpy(msp.Calendar, "X");
    std::strcpy(positioned.CMP.Cpto_I, "I001");
    std::strcpy(positioned.CMP.Cpto_K, "K001");
    positioned.CPR = {kPeriodStart, kPeriodEnd};
    positioned.TNM = {30, 30, 15};
  }
  void operator()() {
    tavek_loan loan = positioned;
    benchmark::DoNotOptimize(tavek_run(&table, &loan, nullptr, 0));
  }
  bool ran(benchmark::IterationCount calls) const {
    return static_cast<benchmark::IterationCount>(appended.entries) == 2 * calls;
  }
};

void BM_CInterface(benchmark::State& state) {
  CCall call;
  for (auto _ : state) call();
  if (!call.ran(state.iterations())) state.SkipWithError("the call did not append the entries");
}

// Both ways in turn, so that a machine busy with other work weighs on both
// alike: the counters give each way's mean time of a call and the ratio of
// the C interface's to the C++ host's. The argument is the round: that many
// calls one way, then as many the other. A host calls one way only, call
// after call, as rounds of 64 do; rounds of 1 also make each way run
// after the other has pushed its code and data out of the caches.
void BM_CInterfaceOverCppHost(benchmark::State& state) {
  CppCall cpp;
  use_module(cpp);
  CCall c;
  const auto round = state.range(0);
  using Clock = std::chrono::steady_clock;
  Clock::duration cpp_time{}, c_time{};
  for (auto _ : state) {
    const auto t0 = Clock::now();
    for (auto i = round; i > 0; --i) cpp();
    const auto t1 = Clock::now();
    for (auto i = round; i > 0; --i) c();
    const auto t2 = Clock::now();
    cpp_time += t1 - t0;
    c_time += t2 - t1;
  }
  const auto calls = state.iterations() * round;
  if (!cpp.ran(calls) || !c.ran(calls)) state.SkipWithError("a call did not append the entries");
  const auto ns = [&](Clock::duration d) {
    return std::chrono::duration<double, std::nano>(d).count() / static_cast<double>(calls);
  };
  state.counters["cpp_ns"] = ns(cpp_time);
  state.counters["c_ns"] = ns(c_time);
  state.counters["ratio"] = ns(c_time) / ns(cpp_time);
}

BENCHMARK(BM_CppHostStatic);
BENCHMARK(BM_CppHost);
BENCHMARK(BM_CInterface);
BENCHMARK(BM_CInterfaceOverCppHost)->Arg(64)->Arg(1);

}  // namespace

BENCHMARK_MAIN();
