#include "tally.h"

#include "host/text.h"

namespace sqlhost {

void RunTally::add(const LoanResult& result) {
  auto& summary = summary_;
  ++summary.loans;
  if (result.call.not_due) ++summary.not_due;
  summary.entries += result.entries.size();
  summary.stored += result.call.stores.size();
  summary.trace_lines += result.call.trace_lines;
  for (const auto& stop : result.call.ledger_stops) summary.ledger_errors += stop.went_on ? 1 : 0;
  for (const auto& entry : result.entries) {
    auto& total = concepts_[std::string{entry.concept_code()}];
    total.concept_code = entry.concept_code();
    ++total.entries;
    total.total += entry.value();
  }
}

LiquidationSummary RunTally::finish(
    const std::map<std::string, std::set<std::string>>& concepts_by_entry_code) && {
  for (auto& [code, total_of_concept] : concepts_) {
    // Classes that the import did not check may book two concepts as one.
    if (const auto found = concepts_by_entry_code.find(std::string{host::trim_right(code)});
        found != concepts_by_entry_code.end() && found->second.size() > 1)
      total_of_concept.concept_codes.assign(found->second.begin(), found->second.end());
    summary_.concepts.push_back(total_of_concept);
  }
  return std::move(summary_);
}

}  // namespace sqlhost
