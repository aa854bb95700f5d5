// SPDX-License-Identifier: Apache-2.0
// `tavek entries --db DB --period P`: a liquidated period printed again from
// what its run stored, in the formats of liquidate and byte for byte as the
// run printed it.
#pragma once

#include <iosfwd>
#include <optional>
#include <string>

#include "entry_writer.h"

namespace cli {

// Payslip lines: each entry with its concept's name and kind, the loan's
// balance once the period is posted and the installment deducted, for the
// payroll engine's payslips; in the entries' order.
enum class PayslipFormat { kCsv, kJsonLines };

// The entries as liquidate prints them, or as payslip lines.
struct EntriesFormat {
  EntryFormat entries = EntryFormat::kTable;
  std::optional<PayslipFormat> payslip = {};
};

struct EntriesOptions {
  std::string db;
  std::string period;
  EntriesFormat format;
  std::string out;  // entries file; empty or `-`: standard output
};

// Returns 0; 1 for a database that cannot be read; 3 for entries that could
// not be written where asked; 6 for a period that does not exist or an --out
// that would destroy a file.
int run_entries(const EntriesOptions& options, std::ostream& out, std::ostream& err);

}  // namespace cli
