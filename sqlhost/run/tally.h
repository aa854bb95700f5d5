// SPDX-License-Identifier: Apache-2.0
// The run's counts and concept totals, loan by loan, for its summary.
#pragma once

#include <map>
#include <set>
#include <string>

#include "blocks.h"
#include "period/period.h"
#include "sqlhost/liquidation.h"

namespace sqlhost {

class RunTally {
 public:
  explicit RunTally(const Period& period) : skipped_(period.skipped) {
    summary_.period = period.id;
    summary_.ended = period.ended;
  }

  // One loan liquidated: its results, and its class.
  void add(const LoanJob& job);

  const LiquidationSummary& summary() const { return summary_; }

  // The summary with its concept totals, each naming the concepts of the
  // payroll's classes booked under its entry code where they are several.
  LiquidationSummary finish() &&;

 private:
  LiquidationSummary summary_;
  const std::map<std::string, std::string, std::less<>>& skipped_;  // the period's, with reasons
  std::map<std::string, ConceptTotal> concepts_;
  // The classes of the loans seen, and their concept codes by the entry
  // code each is booked under: every class of the payroll once every loan
  // is added.
  std::set<std::string, std::less<>> classes_;
  std::map<std::string, std::set<std::string>, std::less<>> concepts_by_entry_code_;
};

}  // namespace sqlhost
