// SPDX-License-Identifier: Apache-2.0
// `tavek journal --db DB --period P`: a closed period's entries as
// double-entry lines on the accounts of the account map, to the cent, for
// the books.
#pragma once

#include <iosfwd>
#include <string>

#include "sqlhost/journal.h"

namespace cli {

enum class JournalFormat {
  kCsv,            // every column of a line
  kJson,           // the lines and their sums
  kAccountingCsv,  // date, account, debit, credit, description, reference
};

struct JournalCommandOptions {
  std::string db;
  std::string period;
  JournalFormat format = JournalFormat::kCsv;
  sqlhost::JournalBy by = sqlhost::JournalBy::kEntry;
  bool draft = false;
  std::string out;  // empty or `-`: standard output
};

// Returns 0; 1 for a database that cannot be read, or lines that could not
// be written; 6 for a period that does not exist, a concept with no account,
// an amount that cannot be booked or an --out that would destroy a file; 9
// for a period never liquidated, or not closed without --draft.
int run_journal(const JournalCommandOptions& options, std::ostream& out, std::ostream& err);

}  // namespace cli
