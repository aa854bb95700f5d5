// SPDX-License-Identifier: Apache-2.0
// `tavek liquidate --db DB --period P`: the loans of a payroll period.
#pragma once

#include <iosfwd>
#include <string>

#include "entry_writer.h"
#include "sqlhost/liquidation.h"

namespace cli {

struct LiquidateOptions {
  std::string db;
  std::string period;
  unsigned threads = 0;  // 0: one per core of the machine
  std::string trace;     // trace file; empty: the trace is not kept
  EntryFormat format = EntryFormat::kTable;
  std::string out;  // entries file; empty or `-`: standard output
  bool dry_run = false;
  sqlhost::LedgerErrorPolicy on_ledger_error = sqlhost::LedgerErrorPolicy::kAsk;
  bool progress = false;   // show a progress line (standard error is a terminal)
  bool can_erase = false;  // the terminal erases a line (TERM is set, and not dumb)
  bool can_ask = false;    // someone can answer a question on the terminal
};

// Why the run may not write its outputs where the options say, or empty: an
// output that is the database or one of its files would destroy it; an --out
// that is a directory would be found out only after the commit; an entries
// file that is also the trace would lose one of the two.
std::string refused_outputs(const LiquidateOptions& options);

// Liquidates a period and writes its entries to `out` (or options.out); the
// progress line, warnings and the summary go to `err`, and a question at a
// failed ledger statement is answered on `in`.
int run_liquidate(const LiquidateOptions& options, std::ostream& out, std::ostream& err,
                  std::istream& in);

}  // namespace cli
