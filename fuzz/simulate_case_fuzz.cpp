// SPDX-License-Identifier: Apache-2.0
// Any bytes as a `tavek simulate` case file.
//
// The bytes either load as a case or are refused with a one-line error that
// names the field (or says where the JSON is malformed); nothing else may
// escape the reader. A case that loads is run through the procedure as the
// program runs it, and then no entry, stored loan record or loan buffer may
// hold NaN or infinity, no trace line may show one, and the result must
// still be written.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <sstream>
#include <string>
#include <string_view>
#include <type_traits>

#include "case/run_case.h"
#include "case/simulate_case.h"
#include "case/simulate_result.h"
#include "host/record_fields.h"
#include "host/thread_host.h"

namespace {

[[noreturn]] void fault(std::string_view what, std::string_view detail = {}) {
  std::fprintf(stderr, "simulate case fault: %.*s %.*s\n", static_cast<int>(what.size()),
               what.data(), static_cast<int>(detail.size()), detail.data());
  std::abort();
}

constexpr std::string_view kNumberWords[] = {"nan", "inf", "NaN", "Inf"};

bool holds_number_word(std::string_view text) {
  for (const auto word : kNumberWords)
    if (text.find(word) != std::string_view::npos) return true;
  return false;
}

template <class Record>
void check_record(const Record& record, std::string_view what) {
  host::visit_fields(record, [&](std::string_view name, const auto& field) {
    if constexpr (std::is_same_v<std::remove_cvref_t<decltype(field)>, host::Real>) {
      if (!std::isfinite(field)) fault(what, name);
    }
  });
}

// True when a text of the case, which trace lines may echo, reads like a
// number word itself.
bool echoes_number_words(const cases::SimulateCase& c) {
  bool found = false;
  const auto text = [&](std::string_view, const auto& field) {
    using Field = std::remove_cvref_t<decltype(field)>;
    if constexpr (!std::is_same_v<Field, host::Real> && !std::is_same_v<Field, host::Long> &&
                  std::is_convertible_v<const Field&, std::string_view>)
      found = found || holds_number_word(field);
  };
  host::visit_fields(c.MSP, text);
  host::visit_fields(c.CMP, text);
  for (const auto& [name, value] : c.parameters) found = found || holds_number_word(value);
  for (const auto& [code, variables] : c.concept_variables)
    for (const auto& [name, value] : variables) found = found || holds_number_word(value);
  return found;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text{reinterpret_cast<const char*>(data), size};
  cases::SimulateCase the_case;
  try {
    the_case = cases::parse_case(text);
  } catch (const cases::CaseError& e) {
    const std::string_view message = e.what();
    if (message.empty()) fault("a refusal without a message");
    if (message.find('\n') != std::string_view::npos) fault("a refusal of more than one line");
    return 0;
  }

  const auto run = cases::run_case(the_case);
  // The in-memory host serves every call; a call that cannot finish on it is a fault.
  if (run->thread.failure) fault("the call failed:", host::describe_failure(run->thread.failure));

  for (const auto& entry : run->entries)
    if (!std::isfinite(entry.value())) fault("an entry is not finite", entry.concept_code());
  for (const auto& record : run->memory.stores) check_record(record, "a stored loan record holds");
  check_record(run->thread.MSP, "the loan buffer holds");
  if (!echoes_number_words(the_case)) {
    for (const auto& line : run->memory.trace)
      if (holds_number_word(line)) fault("a trace line shows a value that is not finite", line);
  }

  std::ostringstream out;
  cases::write_result(out, cases::simulation_result(run->entries, run->memory, run->thread));
  return 0;
}
