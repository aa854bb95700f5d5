// SPDX-License-Identifier: Apache-2.0
#include "tally.h"

#include <initializer_list>
#include <string_view>

#include "host/text.h"
#include "sqlhost/schema.h"

namespace sqlhost {

// Folds one loan at a time into a running summary: counts go straight into it, while amounts add
// up in a map by concept code. add() also notes which concepts each new class books under an entry
// code. finish() matches the two maps and moves the summary out, so it comes last.
void RunTally::add(const LoanJob& job) {
  const auto& result = job.result;
  // Two different codes with one entry code make a set of two, which finish() lists; the same code
  // from two classes stays a set of one.
  if (!classes_.contains(job.clase)) {
    classes_.insert(job.clase);
    for (const auto code :
         {job.cmp.Cpto_K.view(), job.cmp.Cpto_I.view(), job.cmp.Cpto_Adic.view()}) {
      const auto trimmed = host::trim_right(code);
      if (!trimmed.empty())
        concepts_by_entry_code_[std::string{entry_code(trimmed)}].emplace(trimmed);
    }
  }
  auto& summary = summary_;
  ++summary.loans;
  if (result.call.not_due) ++summary.not_due;
  if (result.call.skipped) {
    const auto number = std::string{host::trim_right(result.loan.N_Prestamo.view())};
    const auto found = skipped_.find(number);
    summary.skipped.emplace_back(number, found == skipped_.end() ? std::string{} : found->second);
  }
  summary.entries += result.entries.size();
  summary.stored += result.call.stores.size();
  summary.trace_lines += result.call.trace_lines;
  // Counts just the stops the run continued past.
  for (const auto& stop : result.call.ledger_stops) summary.ledger_errors += stop.went_on ? 1 : 0;
  for (const auto& entry : result.entries) {
    auto& total = concepts_[std::string{entry.concept_code()}];
    total.concept_code = entry.concept_code();
    ++total.entries;
    total.total += entry.value();
  }
}

LiquidationSummary RunTally::finish() && {
  for (auto& [code, total_of_concept] : concepts_) {
    // Classes that the import did not check may book two concepts as one.
    if (const auto found = concepts_by_entry_code_.find(host::trim_right(code));
        found != concepts_by_entry_code_.end() && found->second.size() > 1)
      total_of_concept.concept_codes.assign(found->second.begin(), found->second.end());
    summary_.concepts.push_back(total_of_concept);
  }
  return std::move(summary_);
}

}  // namespace sqlhost
