// SPDX-License-Identifier: Apache-2.0
// A test bench for the procedure: one in-memory host bound to the test's
// thread, with its own result queue. Tests position the buffers, call TAVEK
// and read what the call left.
#pragma once

#include <exception>
#include <ostream>
#include <string>
#include <vector>

#include "deduction/procedure.h"
#include "memhost/memory_host.h"

namespace deduction::testing {

struct Entry {
  std::string concept_code;
  double value;
  friend bool operator==(const Entry&, const Entry&) = default;
  friend std::ostream& operator<<(std::ostream& os, const Entry& e) {
    return os << e.concept_code << '=' << e.value;
  }
};

class TestHost {
 public:
  TestHost() {
    memory.attach(thread, queue);
    // Concept codes that most tests use; a test clears them to leave a step out.
    thread.CMP.Cpto_I = "I001";
    thread.CMP.Cpto_K = "K001";
  }

  // One call of the procedure on this host; a failure of the call is rethrown.
  void call() {
    const host::ThreadBinding binding{thread};
    TAVEK();
    if (thread.failure) std::rethrow_exception(thread.failure);
  }

  void trace_on() { set_variable(thread.CMP.Cpto_I.view(), "MSP:TAVEK", "1"); }
  void set_parameter(std::string_view name, std::string_view value) {
    memory.parameters[std::string{name}] = std::string{value};
  }
  void set_variable(std::string_view concept_code, std::string_view name, std::string_view value) {
    memory.concept_variables[std::string{host::trim_right(concept_code)}][std::string{name}] =
        std::string{value};
  }

  std::vector<Entry> entries() const {
    std::vector<Entry> all;
    for (const auto& e : queue.entries()) all.push_back({std::string{e.concept_code()}, e.value()});
    return all;
  }

  // The trace lines written so far, trailing blanks removed.
  std::vector<std::string> trace() const {
    std::vector<std::string> lines;
    for (const auto& line : memory.trace) lines.emplace_back(host::trim_right(line));
    return lines;
  }

  host::ResultQueue queue;
  host::MemoryHost memory;
  host::ThreadHost thread;

  host::MspRecord& MSP = thread.MSP;
  host::CmpRecord& CMP = thread.CMP;
  host::CprRecord& CPR = thread.CPR;
  host::TnmRecord& TNM = thread.TNM;

  // The worked loan with its installment stored, in the normal interest mode
  // over the period 01.03.2024-15.03.2024: on a balance of 800000 at 24% a
  // year, 15 days of 360 give interest 8000 and capital 86560.
  void stored_worked_loan();
};

// A date from year, month and day, for readable fixtures.
inline host::DaySerial date(int y, unsigned m, unsigned d) {
  return host::to_serial(std::chrono::year{y} / std::chrono::month{m} / std::chrono::day{d});
}

inline void TestHost::stored_worked_loan() {
  MSP.Empleado = "E001";
  MSP.N_Prestamo = "P-17";
  MSP.F_Prestamo = date(2023, 1, 15);
  MSP.Valor = 1'000'000;
  MSP.Plazo = 360;
  MSP.Amortizacion = 30;
  MSP.Pag_Interes = "A";
  MSP.I = 24;
  MSP.Per_I = 30;
  MSP.Cuota = 94'560;
  MSP.Calendar = "X";
  CPR = {date(2024, 3, 1), date(2024, 3, 15)};
  TNM = {30, 30, 15};
  set_parameter("MSP:TpCalcInt", "N");
}

}  // namespace deduction::testing
