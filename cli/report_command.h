// `tavek report --db DB --period P --by concept|class|employee|loan`: the
// totals of a liquidated period's stored entries, with a total row.
#pragma once

#include <iosfwd>
#include <string>

#include "sqlhost/stored_entries.h"

namespace cli {

enum class ReportFormat { kTable, kCsv, kJson };

struct ReportOptions {
  std::string db;
  std::string period;
  sqlhost::TotalsBy by = sqlhost::TotalsBy::kConcept;
  ReportFormat format = ReportFormat::kTable;
  int decimals = 2;  // of the amounts in the table; csv and json carry them exactly
};

// The totals as the format shows them.
std::string render_totals(const sqlhost::Totals& totals, std::string_view period,
                          ReportFormat format, int decimals);

// Returns 0; 1 for a database that cannot be read or a report that cannot be
// written; 6 for a period that does not exist.
int run_report(const ReportOptions& options, std::ostream& out, std::ostream& err);

}  // namespace cli
