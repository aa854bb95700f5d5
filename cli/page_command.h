// `tavek page --db D --period P --html FILE`: the page of a liquidated
// period, from the entries it stored, to look at in a browser
// (report_page/page.h).
#pragma once

#include <cstddef>
#include <functional>
#include <iosfwd>
#include <string>

#include "report_page/page.h"

namespace cli {

struct PageOptions {
  std::string db;
  std::string period;
  std::string html;  // the page's file; `-`: standard output
  // The loans, first in loan order, that get their details: a chart is a
  // few kilobytes, and a page of ten thousand charts would be too heavy to
  // open. The others show their entries alone.
  std::size_t details_limit = kDetailsLimit;

  static constexpr std::size_t kDetailsLimit = 1000;
};

// Gives a loan of the page its explanation and its chart, where they can be
// made; leaves the loan as it is otherwise.
using LoanDetails = std::function<void(report_page::Loan& loan)>;

// Writes the page of `options.period` to `options.html`, with `details`
// (when set) asked about the first `options.details_limit` loans; a fault
// goes to `err` and leaves the file that was there. A one-line summary goes
// to `err` too. Returns the exit status.
//
// `tavek page` passes no `details`: a loan's explanation and chart need the
// loan run from the database as the period's run would run it, traced, and
// projected over the periods after it.
int run_page(const PageOptions& options, std::ostream& out, std::ostream& err,
             const LoanDetails& details = {});

}  // namespace cli
