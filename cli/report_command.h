// SPDX-License-Identifier: Apache-2.0
// `tavek report --db DB --period P --by concept|class|employee|loan`: the
// totals of a liquidated period's stored entries, with a total row; with
// `--html FILE`, the period's page to look at in a browser (report_html.h).
#pragma once

#include <cstddef>
#include <iosfwd>
#include <string>

#include "report_html.h"
#include "sqlhost/stored_entries.h"

namespace cli {

enum class ReportFormat { kTable, kCsv, kJson };

struct ReportOptions {
  std::string db;
  std::string period;
  sqlhost::TotalsBy by = sqlhost::TotalsBy::kConcept;
  ReportFormat format = ReportFormat::kTable;
  int decimals = 2;  // of the amounts in the table; csv and json carry them exactly
  // The page's file, when one is asked for; `-`: standard output.
  std::string html = {};
  // The loans, first in loan order, whose explanation and chart go on the page.
  std::size_t details = PageOptions::kDetailsLimit;
  // With a page: whether the totals were asked for too (--by, --format or
  // --decimals given). Without one the totals are always written.
  bool totals_too = false;
  // --outstanding: every loan with a balance (outstanding_command.h), as of
  // the closed period `as_of` when one is given; no --period then.
  bool outstanding = false;
  std::string as_of = {};
};

// The totals as the format shows them.
std::string render_totals(const sqlhost::Totals& totals, std::string_view period,
                          ReportFormat format, int decimals);

// Writes the totals to `out`. With a page, writes the page first, and the
// totals after it only when they were asked for too; a page that cannot be
// written ends the command without them. Returns 0; 1 for a database that
// cannot be read or a report or page that cannot be written; 6 for a period
// that does not exist, a page file that would replace the database or is a
// directory, or a page and totals both on standard output.
int run_report(const ReportOptions& options, std::ostream& out, std::ostream& err);

}  // namespace cli
