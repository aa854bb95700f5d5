// SPDX-License-Identifier: Apache-2.0
// `tavek statement --db DB (--loan N | --employee E) [--from P] [--to P]
// [--format table|csv|json|html] [--out FILE]`: a borrower's statement, one
// loan (or each of the employee's loans) across the periods its payroll
// posted, from what the closes kept (sqlhost/statement.h). Nothing is
// written to the database.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

#include "sqlhost/statement.h"

namespace cli {

enum class StatementFormat { kTable, kCsv, kJson, kHtml };

struct StatementOptions {
  std::string db;
  std::string loan;  // one of loan and employee
  std::string employee;
  std::string from;  // a period code; empty: from the first posted
  std::string to;    // a period code; empty: to the last posted
  StatementFormat format = StatementFormat::kTable;
  std::string out;  // empty or `-`: standard output
};

// The statements as the format shows them.
std::string render_statements(const std::vector<sqlhost::LoanStatement>& statements,
                              StatementFormat format);

// Writes the statements to `out` or to the --out file. Returns 0; 6 for a
// loan, employee or period that is not there or does not fit, a --from
// after --to, or an --out that is the database or one of its files; 1 for
// a database that cannot be read or a statement that cannot be written.
int run_statement(const StatementOptions& options, std::ostream& out, std::ostream& err);

}  // namespace cli
