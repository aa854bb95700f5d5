// The run's counts and concept totals, loan by loan, for its summary.
#pragma once

#include <map>
#include <set>
#include <string>

#include "sqlhost/liquidation.h"

namespace sqlhost {

class RunTally {
 public:
  explicit RunTally(std::string period) { summary_.period = std::move(period); }

  void add(const LoanResult& result);

  const LiquidationSummary& summary() const { return summary_; }

  // The summary with its concept totals; `concepts_by_entry_code` names the
  // concepts of the payroll's classes booked under each entry code.
  LiquidationSummary finish(
      const std::map<std::string, std::set<std::string>>& concepts_by_entry_code) &&;

 private:
  LiquidationSummary summary_;
  std::map<std::string, ConceptTotal> concepts_;
};

}  // namespace sqlhost
